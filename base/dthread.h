// A worker thread started once, and an event whose operations are virtual.
//
// Neither waits on its own: the owner learns through events that its thread has ended before it
// closes the handle or destroys what the thread uses.
#pragma once

#include <cstdint>

#include "base/dobject.h"
#include "base/dstring.h"
#include "base/rcptr.h"
#include "platform/sys/thread.h"

namespace zutl {

// The system thread handle shared through the DThread's counted handle.
struct DThreadHandle {
  sys::Thread* thread = nullptr;
};

class DThread : public DObject {
 public:
  // The routine takes one pointer-sized argument and returns the thread's exit code.
  using Routine = uint32_t (*)(void* argument);

  DThread() = default;
  DThread(const DThread&) = delete;
  DThread& operator=(const DThread&) = delete;
  ~DThread() override;

  // False when already started or when the thread cannot be made.
  bool Start(Routine routine, void* argument);
  // Lets go of the handle without waiting for the thread or stopping it.
  void Close();

  uint32_t GetThreadId() const { return threadId_; }
  bool IsStarted() const { return started_ != 0; }
  // The system thread, for the owner's waits; null when not started.
  sys::Thread* GetHandle() const { return handle_.Get() != nullptr ? handle_->thread : nullptr; }

 private:
  static uint32_t _Trampoline(void* record);

  rcptr<DThreadHandle> handle_;
  uint32_t threadId_ = 0;
  int32_t started_ = 0;
};

class DLockObject : public DObject {};

class DEvent : public DLockObject {
 public:
  DEvent() = default;
  DEvent(const DEvent&) = delete;
  DEvent& operator=(const DEvent&) = delete;
  ~DEvent() override;

  // Closes the handle if there is one; always true.
  virtual bool Close();
  // True when the event is not signalled; testing a signalled auto-reset event resets it.
  virtual bool IsNotSignaled();
  // sys::kWaitObject0 or sys::kWaitTimeout (sys::kWaitFailed without a handle).
  virtual uint32_t Wait(uint32_t milliseconds);
  virtual bool Signal();
  // Fails when a handle exists. Events are never shared by name here: the name and the security
  // attributes are accepted and ignored.
  virtual bool Create(bool initiallySignaled, bool manualReset, const DStrRef& name, void* security);
  virtual bool Set();
  virtual bool Reset();
  // Sets and at once resets the event. Nothing in this system pulses events.
  virtual bool Pulse();

  sys::Event* GetHandle() const { return handle_; }

 private:
  sys::Event* handle_ = nullptr;
};

}  // namespace zutl
