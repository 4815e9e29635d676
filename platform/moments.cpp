// The test seam of platform.h, the same on every platform.
#include "platform/platform.h"

namespace morvane::os {
namespace {

MomentHook& momentHook() {
  static MomentHook hook;
  return hook;
}

}  // namespace

void setMomentHook(MomentHook hook) {
  momentHook() = std::move(hook);
}

void reachMoment(Moment moment, const std::string& name) {
  if (const MomentHook& hook = momentHook()) hook(moment, name);
}

}  // namespace morvane::os
