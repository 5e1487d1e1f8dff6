// Thread start-up through a heap record, and the event wrapper.
#include "base/dthread.h"

#include <atomic>

namespace zutl {

namespace {

struct StartRecord {
  DThread::Routine routine;
  void* argument;
};

std::atomic<uint32_t> gNextThreadId{1};

}  // namespace

DThread::~DThread() { Close(); }

uint32_t DThread::_Trampoline(void* p) {
  auto* record = static_cast<StartRecord*>(p);
  Routine routine = record->routine;
  void* argument = record->argument;
  delete record;
  return routine(argument);
}

bool DThread::Start(Routine routine, void* argument) {
  if (handle_.Get() != nullptr) return false;
  auto* record = new StartRecord{routine, argument};
  sys::Thread* t = sys::CreateThread(0, &DThread::_Trampoline, record, false);
  if (t == nullptr) {
    delete record;
    return false;
  }
  handle_.Create();
  handle_->thread = t;
  threadId_ = gNextThreadId.fetch_add(1);
  started_ = 1;
  return true;
}

void DThread::Close() {
  if (started_ != 0 && handle_.Get() != nullptr) {
    sys::CloseThread(handle_->thread);
    handle_->thread = nullptr;
    threadId_ = 0;
    started_ = 0;
  }
  handle_.Reset();
}

DEvent::~DEvent() {
  if (handle_ != nullptr) sys::CloseEvent(handle_);
}

bool DEvent::Close() {
  if (handle_ != nullptr) sys::CloseEvent(handle_);
  handle_ = nullptr;
  return true;
}

bool DEvent::IsNotSignaled() { return handle_ == nullptr || sys::WaitForEvent(handle_, 0) != sys::kWaitObject0; }

uint32_t DEvent::Wait(uint32_t milliseconds) {
  if (handle_ == nullptr) return sys::kWaitFailed;
  return sys::WaitForEvent(handle_, milliseconds);
}

bool DEvent::Signal() { return Set(); }

bool DEvent::Create(bool initiallySignaled, bool manualReset, const DStrRef&, void*) {
  if (handle_ != nullptr) return false;
  handle_ = sys::CreateEvent(manualReset, initiallySignaled);
  return handle_ != nullptr;
}

bool DEvent::Set() {
  if (handle_ == nullptr) return false;
  sys::SetEvent(handle_);
  return true;
}

bool DEvent::Reset() {
  if (handle_ == nullptr) return false;
  sys::ResetEvent(handle_);
  return true;
}

bool DEvent::Pulse() {
  if (handle_ == nullptr) return false;
  sys::SetEvent(handle_);
  sys::ResetEvent(handle_);
  return true;
}

}  // namespace zutl
