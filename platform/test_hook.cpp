// The test seam of platform.h, the same on every platform.
#include "platform/test_hook.h"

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
  if (const TestHook& hook = installedHook()) return hook(TestEvent{point, name, offset, length});
  return Error{};
}

}  // namespace morvane::os
