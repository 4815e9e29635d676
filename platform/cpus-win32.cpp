// The CPUs this process may use: its affinity, bounded by its job's CPU rate.
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstddef>

#include "platform/platform.h"

namespace morvane::os {

namespace {

// Not in MinGW-w64's headers: the rate is then a minimum and a maximum, in the low and high
// word.
constexpr DWORD minMaxRate = 0x10;  // JOB_OBJECT_CPU_RATE_CONTROL_MIN_MAX_RATE

// A job's hard cap, in hundredths of a percent of every CPU of the machine, as CPUs rounded
// up; 0 where none is set.
std::size_t cpusOfJobRate() {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                 nullptr) ||
      (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) == 0) {
    return 0;
  }
  DWORD cap = 0;
  if ((rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0) cap = rate.CpuRate;
  if ((rate.ControlFlags & minMaxRate) != 0) cap = HIWORD(rate.CpuRate);
  if (cap == 0 || cap >= 10000) return 0;
  const std::size_t all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return (static_cast<std::size_t>(cap) * all + 9999) / 10000;
}

}  // namespace

std::size_t usableCpus() {
  // A process that spans processor groups gets a mask of 0 here: then every CPU counts.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  std::size_t cpus = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    cpus = static_cast<std::size_t>(std::popcount(process));
  }
  if (const std::size_t capped = cpusOfJobRate(); capped != 0) cpus = std::min(cpus, capped);
  return std::max<std::size_t>(cpus, 1);
}

}  // namespace morvane::os
