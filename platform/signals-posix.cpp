// The process's whole signal policy on POSIX: the dispositions, installed at the start; the
// stop from the terminal, which lets the pair's leases go first; and what each thread holds.
#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "platform/linux.h"
#include "platform/platform.h"

namespace morvane::os {
namespace {

// The descriptors that hold a read lease now (the two copies of a pair), for a stop to let
// go of, and how many stops the run has had: a lease taken before a stop no longer guards.
std::atomic<int> leasedFiles[2] = {-1, -1};
std::atomic<std::uint32_t> stops = 0;

constexpr int stopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int endingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

template <std::size_t count>
sigset_t setOf(const int (&signals)[count]) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : signals) sigaddset(&set, signal);
  return set;
}

void onStop(int signal);

void handleStops() {
  struct sigaction action {};
  action.sa_handler = onStop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : stopSignals) sigaction(signal, &action, nullptr);
}

// A run stopped with both leases held would keep a program that opens either copy for
// writing waiting for the system's lease-break-time (45 s by default). So the leases go
// first; then the signal, raised again with its own action, stops the process; on SIGCONT
// the handler is back. Only calls that are safe in a handler. Every thread but the sweep's
// holds the stops, so that this runs where the leases are taken, never beside it.
void onStop(int signal) {
  const int saved = errno;
  stops.fetch_add(1);
  for (std::atomic<int>& slot : leasedFiles) {
    if (const int fd = slot.load(); fd >= 0) fcntl(fd, F_SETLEASE, F_UNLCK);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  raise(signal);  // waits while the handler runs, then stops the process
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  pthread_sigmask(SIG_BLOCK, &just, nullptr);
  handleStops();
  errno = saved;
}

void holdStops(bool hold) {
  const sigset_t signals = setOf(stopSignals);
  pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &signals, nullptr);
}

thread_local int endingSignalsHolders = 0;

}  // namespace

// A reader that goes away (`| head`) must not end the run: a failed write to the log is
// dropped. A lease break is announced with SIGIO, whose default action ends the process;
// the sweep asks the lease itself whether it was broken, so the signal is of no use.
void sys::installSignalPolicy() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGIO, SIG_IGN);
  handleStops();
}

void sys::noteLease(int fd) {
  for (std::atomic<int>& slot : leasedFiles) {
    int free = -1;
    if (slot.compare_exchange_strong(free, fd)) return;
  }
}

void sys::forgetLease(int fd) {
  for (std::atomic<int>& slot : leasedFiles) {
    int held = fd;
    slot.compare_exchange_strong(held, -1);
  }
}

std::uint32_t sys::stopsSoFar() {
  return stops.load();
}

sys::StopsHeld::StopsHeld() {
  holdStops(true);
}

sys::StopsHeld::~StopsHeld() {
  holdStops(false);
}

EndingSignalsHeld::EndingSignalsHeld() {
  if (endingSignalsHolders++ > 0) return;
  const sigset_t signals = setOf(endingSignals);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

EndingSignalsHeld::~EndingSignalsHeld() {
  if (--endingSignalsHolders > 0) return;
  const sigset_t signals = setOf(endingSignals);
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

// Made where the thread holds no stop (never in a removal's last moments), so that the
// stops go back as they were.
SignalsKeptFromNewThreads::SignalsKeptFromNewThreads() {
  holdStops(true);
}

SignalsKeptFromNewThreads::~SignalsKeptFromNewThreads() {
  holdStops(false);
}

}  // namespace morvane::os
