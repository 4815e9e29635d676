// Oplocks on Windows, as a courtesy: a program that wants to write a copy held for a
// comparison waits for Morvane to let it go, instead of failing at once.
#include <atomic>
#include <memory>

#include "platform/win32.h"

namespace morvane::os {
namespace {

using namespace sys;

// How long a program that breaks the oplock waits for the held handle to be let go before
// the oplock is given up for it: long enough for a read of the comparison's to end, short
// enough that one that does not retry is held up less than a blink.
constexpr DWORD patience = 500;  // milliseconds

// A file system that grants no oplock at all says so once; the run's other files are on
// the same volume.
std::atomic<bool> refusedHere{false};

bool refusesEveryOplock(DWORD failure) {
  return failure == ERROR_NOT_SUPPORTED || failure == ERROR_INVALID_FUNCTION ||
         failure == ERROR_INVALID_PARAMETER;
}

}  // namespace

std::shared_ptr<Oplock> Oplock::request(HANDLE held) {
  if (refusedHere.load(std::memory_order_relaxed)) return nullptr;
  // The system frees what it wrote to only when the request has completed: an oplock whose
  // completion never comes is not freed.
  std::shared_ptr<Oplock> oplock(new Oplock, [](Oplock* done) {
    if (done->release()) delete done;
  });
  if (!oplock->grant(held)) return nullptr;
  return oplock;
}

// A handle of its own, for the request must be asynchronous, or it would wait for the break
// itself; it shares everything, so it keeps nobody out, and reads nothing.
bool Oplock::grant(HANDLE held) {
  const HANDLE own = ReOpenFile(held, GENERIC_READ, shareAll, FILE_FLAG_OVERLAPPED);
  if (own == INVALID_HANDLE_VALUE) return false;
  handle_.store(own);
  completed_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  letGo_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!completed_ || !letGo_) return false;
  overlapped_.hEvent = completed_.get();
  in_.StructureVersion = REQUEST_OPLOCK_CURRENT_VERSION;
  in_.StructureLength = sizeof in_;
  in_.RequestedOplockLevel = OPLOCK_LEVEL_CACHE_READ | OPLOCK_LEVEL_CACHE_HANDLE;
  in_.Flags = REQUEST_OPLOCK_INPUT_FLAG_REQUEST;
  out_.StructureVersion = REQUEST_OPLOCK_CURRENT_VERSION;
  out_.StructureLength = sizeof out_;
  // Granted is pending: the request completes when the oplock breaks.
  if (DeviceIoControl(own, FSCTL_REQUEST_OPLOCK, &in_, sizeof in_, &out_, sizeof out_, nullptr,
                      &overlapped_) ||
      GetLastError() != ERROR_IO_PENDING) {
    if (refusesEveryOplock(GetLastError())) refusedHere.store(true, std::memory_order_relaxed);
    return false;
  }
  pending_ = true;
  return RegisterWaitForSingleObject(&wait_, completed_.get(), &Oplock::onBreak, this, INFINITE,
                                     WT_EXECUTEONLYONCE) != 0;
}

bool Oplock::broken() const {
  return WaitForSingleObject(completed_.get(), 0) == WAIT_OBJECT_0;
}

// On a thread of the system's pool: the program that broke the oplock waits until this
// gives it up, after the held handle was let go, or after the patience.
void CALLBACK Oplock::onBreak(void* self, BOOLEAN /*timedOut*/) {
  auto* oplock = static_cast<Oplock*>(self);
  WaitForSingleObject(oplock->letGo_.get(), patience);
  oplock->giveUp();
}

void Oplock::giveUp() {
  if (const HANDLE own = handle_.exchange(nullptr)) CloseHandle(own);
}

bool Oplock::release() {
  if (letGo_) SetEvent(letGo_.get());
  // Waits for a break being answered on the pool's thread, which the event ends at once.
  if (wait_ != nullptr) UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
  giveUp();
  // Closing the handle completes a request still pending ("STATUS_OPLOCK_HANDLE_CLOSED").
  constexpr DWORD closing = 5000;  // milliseconds
  return !pending_ || WaitForSingleObject(completed_.get(), closing) == WAIT_OBJECT_0;
}

}  // namespace morvane::os
