// The test seam of platform.h, the same on every platform.
#include "platform/test_hook.h"

#include <mutex>
#include <utility>

#include "platform/platform.h"

namespace morvane::os {
namespace {

TestHook& installedHook() {
  static TestHook hook;
  return hook;
}

}  // namespace

ScopedTestHook::ScopedTestHook(TestHook hook)
    : previous_(std::exchange(installedHook(), std::move(hook))) {}

ScopedTestHook::~ScopedTestHook() {
  installedHook() = std::move(previous_);
}

Error reach(TestPoint point, std::string_view name, std::uint64_t offset, std::uint64_t length) {
  const TestHook& hook = installedHook();
  if (!hook) return Error{};
  // Batches of small files are read on several threads: the hooks, written as for one,
  // meet one event at a time. A hook may reach the seam again through what it calls.
  static std::recursive_mutex oneAtATime;
  const std::lock_guard lock(oneAtATime);
  return hook(TestEvent{point, name, offset, length});
}

}  // namespace morvane::os
