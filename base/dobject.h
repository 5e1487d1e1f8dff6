// The root class of the library, its critical section and its exceptions.
//
// Everything the counted handles hold derives from DObject; the handles destroy what they hold
// through its virtual destructor. DSection is the lock of files, containers, diagnostics and the
// count-cell pool: it makes its system lock on first use, so a static or zero-filled instance needs
// no set-up call. DExceptFile is the only exception the library throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/sys/thread.h"

namespace zutl {

class DObject {
 public:
  constexpr DObject() = default;
  virtual ~DObject() = default;
};

// A recursive critical section created on first Enter or Leave.
//
// The lazy creation is not itself guarded: the first use of one instance must not race with another
// thread's first use of the same instance.
class DSection : public DObject {
 public:
  constexpr DSection() = default;
  DSection(const DSection&) = delete;
  DSection& operator=(const DSection&) = delete;
  ~DSection() override;

  void Enter() { Lock()->Enter(); }
  void Leave() { Lock()->Leave(); }
  bool IsInitialised() const { return initialised_; }
  // Deletes the system lock, which is made again on next use. It must not be held.
  void Delete();

 private:
  sys::CriticalSection* Lock() {
    if (!initialised_) {
      new (section_) sys::CriticalSection();
      initialised_ = true;
    }
    return std::launder(reinterpret_cast<sys::CriticalSection*>(section_));
  }

  bool initialised_ = false;
  alignas(sys::CriticalSection) unsigned char section_[sizeof(sys::CriticalSection)] = {};
};

// Holds a DSection entered for the life of the guard.
class DSectionLock {
 public:
  explicit DSectionLock(DSection& s) : s_(s) { s_.Enter(); }
  ~DSectionLock() { s_.Leave(); }
  DSectionLock(const DSectionLock&) = delete;
  DSectionLock& operator=(const DSectionLock&) = delete;

 private:
  DSection& s_;
};

// An exception with a byte message of at most 255 characters, always terminated.
class DExcept : public DObject {
 public:
  static constexpr size_t kMessageSize = 256;

  explicit DExcept(const char* text);
  DExcept(const DExcept& other);
  DExcept& operator=(const DExcept& other);

  const char* GetMessage() const { return message_; }

 private:
  char message_[kMessageSize];
};

// Thrown by the file layer; the message is always "DExceptFile" and never names the file.
class DExceptFile : public DExcept {
 public:
  DExceptFile() : DExcept("DExceptFile") {}
};

}  // namespace zutl
