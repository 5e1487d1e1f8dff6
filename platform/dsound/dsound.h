// Sound output: a device, its primary buffer, secondary buffers that play, loop and notify, their
// duplicates, and 3D voices with one listener.
//
// Shaped like the sound interface the sound system was written against: reference-counted
// interfaces with AddRef and Release, result codes, buffer descriptions, two-region locks,
// cursors in bytes, volume and pan in hundredths of a decibel. Everything is mixed in software
// (mixer.cpp); a backend only takes the mix away. Without a usable output device DirectSoundCreate
// fails with DSERR_NODRIVER and leaves its out-pointer null, so the game runs silent.
//
// Behaviour the callers may rely on:
//  - A new secondary buffer holds silence (0x80 for 8-bit data, 0 for 16-bit).
//  - Buffer sizes run from DSBSIZE_MIN to DSBSIZE_MAX bytes and must hold one whole frame; the
//    frames played are the whole frames of the buffer.
//  - Play of a stopped buffer signals at once every notification at the current position (so a
//    buffer started at 0 signals offset 0 on Play); after that an offset is signalled when the
//    play cursor reaches it. DSBPN_OFFSETSTOP is signalled by Stop and by a play-once end.
//  - A play-once buffer that reaches its end stops and its play cursor returns to 0.
//  - Lock copies the region out and Unlock copies back what was written, under the mixer's lock,
//    so the mixer never reads a half-written frame. One lock at a time per buffer.
//  - Duplicates share the sound data (a write through one is heard in all) but play, stop, seek
//    and change volume, pan and frequency independently; they start stopped at 0 with the
//    original's volume, pan and frequency and no notifications.
//  - There are no hardware voices: DSBCAPS_LOCHARDWARE is refused with DSERR_CONTROLUNAVAIL,
//    software and deferred locations are accepted.
//  - Volume DSBVOLUME_MIN is silence; pan attenuates the opposite channel. A control used without
//    its DSBCAPS_CTRL* flag answers DSERR_CONTROLUNAVAIL.
//  - 3D buffers are mono. Distance gives gain min / (min + rolloff * (d - min)) for d between the
//    minimum and maximum distance, and the direction in the listener's frame pans the voice.
//    Cone, velocity and Doppler settings are kept but not heard.
#pragma once

#include <cstdint>

#include "platform/sys/thread.h"
#include "platform/sys/wave_format.h"

namespace ds {

using sys::WAVEFORMATEX;
using HRESULT = int32_t;

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_GENERIC = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DSERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DSERR_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// Cooperative levels.
constexpr uint32_t DSSCL_NORMAL = 1;
constexpr uint32_t DSSCL_PRIORITY = 2;  // needed to set the primary format
constexpr uint32_t DSSCL_EXCLUSIVE = 3;
constexpr uint32_t DSSCL_WRITEPRIMARY = 4;

// Buffer capabilities (DSBUFFERDESC::dwFlags).
constexpr uint32_t DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr uint32_t DSBCAPS_STATIC = 0x00000002;
constexpr uint32_t DSBCAPS_LOCHARDWARE = 0x00000004;
constexpr uint32_t DSBCAPS_LOCSOFTWARE = 0x00000008;
constexpr uint32_t DSBCAPS_CTRL3D = 0x00000010;
constexpr uint32_t DSBCAPS_CTRLFREQUENCY = 0x00000020;
constexpr uint32_t DSBCAPS_CTRLPAN = 0x00000040;
constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x00000080;
constexpr uint32_t DSBCAPS_CTRLPOSITIONNOTIFY = 0x00000100;
constexpr uint32_t DSBCAPS_STICKYFOCUS = 0x00004000;
constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x00008000;
constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;
constexpr uint32_t DSBCAPS_MUTE3DATMAXDISTANCE = 0x00020000;
constexpr uint32_t DSBCAPS_LOCDEFER = 0x00040000;

// Lock, play and status flags.
constexpr uint32_t DSBLOCK_FROMWRITECURSOR = 0x1;
constexpr uint32_t DSBLOCK_ENTIREBUFFER = 0x2;
constexpr uint32_t DSBPLAY_LOOPING = 0x1;
constexpr uint32_t DSBPLAY_TERMINATEBY_TIME = 0x8;
constexpr uint32_t DSBPLAY_TERMINATEBY_PRIORITY = 0x20;
constexpr uint32_t DSBSTATUS_PLAYING = 0x1;
constexpr uint32_t DSBSTATUS_BUFFERLOST = 0x2;
constexpr uint32_t DSBSTATUS_LOOPING = 0x4;

constexpr uint32_t DSBSIZE_MIN = 4;
constexpr uint32_t DSBSIZE_MAX = 0x0FFFFFFF;
constexpr uint32_t DSBFREQUENCY_ORIGINAL = 0;
constexpr uint32_t DSBFREQUENCY_MIN = 100;
constexpr uint32_t DSBFREQUENCY_MAX = 200000;
constexpr int32_t DSBVOLUME_MIN = -10000;
constexpr int32_t DSBVOLUME_MAX = 0;
constexpr int32_t DSBPAN_LEFT = -10000;
constexpr int32_t DSBPAN_CENTER = 0;
constexpr int32_t DSBPAN_RIGHT = 10000;
constexpr uint32_t DSBPN_OFFSETSTOP = 0xFFFFFFFFu;

// 3D settings: applied at once, or held until the listener commits them.
constexpr uint32_t DS3D_IMMEDIATE = 0;
constexpr uint32_t DS3D_DEFERRED = 1;
constexpr uint32_t DS3DMODE_NORMAL = 0;
constexpr uint32_t DS3DMODE_HEADRELATIVE = 1;
constexpr uint32_t DS3DMODE_DISABLE = 2;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// 3D algorithms a buffer may ask for; every one mixes the same way here.
constexpr GUID DS3DALG_DEFAULT = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID DS3DALG_NO_VIRTUALIZATION = {0x56454C01u, 0x5344, 0x3344, {1, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID DS3DALG_HRTF_FULL = {0x56454C01u, 0x5344, 0x3344, {2, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID DS3DALG_HRTF_LIGHT = {0x56454C01u, 0x5344, 0x3344, {3, 0, 0, 0, 0, 0, 0, 0}};

// A buffer to create. dwSize is 36 (the record as callers store it) or sizeof(DSBUFFERDESC).
struct DSBUFFERDESC {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint32_t dwBufferBytes;     // 0 for the primary buffer
  uint32_t dwReserved;
  const WAVEFORMATEX* lpwfxFormat;  // null for the primary buffer
  GUID guid3DAlgorithm;
};

struct DSBCAPS {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint32_t dwBufferBytes;
  uint32_t dwUnlockTransferRate;
  uint32_t dwPlayCpuOverhead;
};

struct DSBPOSITIONNOTIFY {
  uint32_t dwOffset;  // byte offset in the buffer, or DSBPN_OFFSETSTOP
  sys::Event* hEventNotify;
};

struct D3DVECTOR {
  float x, y, z;
};

class IDirectSoundBuffer;
class IDirectSoundNotify;
class IDirectSound3DBuffer;
class IDirectSound3DListener;

// Every interface counts its references; Release returns the count left and frees at 0.
class IUnknown {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

class IDirectSound : public IUnknown {
 public:
  // The window is only recorded; DSSCL_PRIORITY or higher allows the primary format to change.
  virtual HRESULT SetCooperativeLevel(void* window, uint32_t level) = 0;
  // The primary buffer (DSBCAPS_PRIMARYBUFFER, no size, no format; asking again gives the same
  // object) or a secondary buffer of silence.
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out) = 0;
  // A new secondary buffer over the same sound data.
  virtual HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** out) = 0;
};

class IDirectSoundBuffer : public IUnknown {
 public:
  virtual HRESULT GetCaps(DSBCAPS* caps) = 0;
  // Copies up to size bytes of the format (18 and the extra bytes); written may be null.
  virtual HRESULT GetFormat(WAVEFORMATEX* format, uint32_t size, uint32_t* written) = 0;
  // Primary buffer only: the output format of the mix (PCM, 1 or 2 channels, 8 or 16 bits).
  virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;
  // Gives bytes from offset as one region, or two when the range wraps past the end (the second
  // from offset 0; omitted when ptr2 is null). Pointers are valid until Unlock.
  virtual HRESULT Lock(uint32_t offset, uint32_t bytes, void** ptr1, uint32_t* bytes1, void** ptr2,
                       uint32_t* bytes2, uint32_t flags) = 0;
  // Stores bytes1 and bytes2 bytes of the two regions given by Lock.
  virtual HRESULT Unlock(void* ptr1, uint32_t bytes1, void* ptr2, uint32_t bytes2) = 0;
  // Starts at the play cursor, once or looping (DSBPLAY_LOOPING). On a playing buffer only the
  // looping choice changes.
  virtual HRESULT Play(uint32_t reserved, uint32_t priority, uint32_t flags) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetStatus(uint32_t* status) = 0;
  // The play cursor, and the write cursor, the first byte the mixer has not yet committed to
  // (ahead of the play cursor by one backend period while playing). Either may be null.
  virtual HRESULT GetCurrentPosition(uint32_t* play, uint32_t* write) = 0;
  virtual HRESULT SetCurrentPosition(uint32_t position) = 0;
  // Hundredths of a decibel, DSBVOLUME_MIN to DSBVOLUME_MAX.
  virtual HRESULT SetVolume(int32_t volume) = 0;
  virtual HRESULT GetVolume(int32_t* volume) = 0;
  // Hundredths of a decibel of attenuation of the other channel, DSBPAN_LEFT to DSBPAN_RIGHT.
  virtual HRESULT SetPan(int32_t pan) = 0;
  virtual HRESULT GetPan(int32_t* pan) = 0;
  // Frames per second, DSBFREQUENCY_MIN to DSBFREQUENCY_MAX, or 0 for the format's own rate.
  virtual HRESULT SetFrequency(uint32_t frequency) = 0;
  virtual HRESULT GetFrequency(uint32_t* frequency) = 0;
  // Buffers are never lost here; always DS_OK.
  virtual HRESULT Restore() = 0;

  // The buffer's other interfaces (each adds a reference to the buffer): notifications need
  // DSBCAPS_CTRLPOSITIONNOTIFY, a 3D voice DSBCAPS_CTRL3D, the listener a primary buffer made
  // with DSBCAPS_CTRL3D. DSERR_NOINTERFACE otherwise.
  virtual HRESULT QueryNotify(IDirectSoundNotify** out) = 0;
  virtual HRESULT Query3DBuffer(IDirectSound3DBuffer** out) = 0;
  virtual HRESULT Query3DListener(IDirectSound3DListener** out) = 0;
};

class IDirectSoundNotify : public IUnknown {
 public:
  // Replaces the buffer's notifications (count 0 clears them); the buffer must be stopped.
  virtual HRESULT SetNotificationPositions(uint32_t count, const DSBPOSITIONNOTIFY* positions) = 0;
};

class IDirectSound3DBuffer : public IUnknown {
 public:
  virtual HRESULT SetPosition(float x, float y, float z, uint32_t apply) = 0;
  virtual HRESULT GetPosition(D3DVECTOR* out) = 0;
  virtual HRESULT SetVelocity(float x, float y, float z, uint32_t apply) = 0;
  virtual HRESULT GetVelocity(D3DVECTOR* out) = 0;
  virtual HRESULT SetConeAngles(uint32_t inside, uint32_t outside, uint32_t apply) = 0;
  virtual HRESULT SetConeOrientation(float x, float y, float z, uint32_t apply) = 0;
  virtual HRESULT SetConeOutsideVolume(int32_t volume, uint32_t apply) = 0;
  virtual HRESULT SetMinDistance(float distance, uint32_t apply) = 0;
  virtual HRESULT SetMaxDistance(float distance, uint32_t apply) = 0;
  virtual HRESULT SetMode(uint32_t mode, uint32_t apply) = 0;
  virtual HRESULT GetMode(uint32_t* mode) = 0;
};

class IDirectSound3DListener : public IUnknown {
 public:
  virtual HRESULT SetPosition(float x, float y, float z, uint32_t apply) = 0;
  virtual HRESULT GetPosition(D3DVECTOR* out) = 0;
  virtual HRESULT SetVelocity(float x, float y, float z, uint32_t apply) = 0;
  // Front and top vectors; the listener's right is top x front (left-handed, +z ahead).
  virtual HRESULT SetOrientation(float fx, float fy, float fz, float tx, float ty, float tz,
                                 uint32_t apply) = 0;
  virtual HRESULT SetDistanceFactor(float factor, uint32_t apply) = 0;
  virtual HRESULT SetRolloffFactor(float factor, uint32_t apply) = 0;
  virtual HRESULT SetDopplerFactor(float factor, uint32_t apply) = 0;
  // Applies every deferred setting of the listener and of the device's 3D buffers.
  virtual HRESULT CommitDeferredSettings() = 0;
};

// Called for each output device: the default first, with a null GUID. Return false to stop.
using LPDSENUMCALLBACKA = bool (*)(const GUID* guid, const char* description, const char* module,
                                   void* context);

// Opens the output device (null GUID: the default). DSERR_NODRIVER, *out null, when the chosen
// backend has no usable device.
HRESULT DirectSoundCreate(const GUID* device, IDirectSound** out);
// Lists the output devices of the chosen backend; DSERR_NODRIVER when it has none.
HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, void* context);

// Chooses the backend of the next DirectSoundCreate and DirectSoundEnumerateA: "sdl" (the
// default: the system's audio output) or "capture" (no device; the caller pulls the mix, see
// dsound_capture.h). False for an unknown name.
bool SelectBackend(const char* name);

}  // namespace ds
