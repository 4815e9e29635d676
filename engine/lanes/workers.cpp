#include "engine/lanes/workers.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace morvane {

std::size_t coreCount() {
  // Not the machine's CPUs: a process pinned to one, or held to a quota of one, gains
  // nothing from more threads and loses their switches.
  return std::min<std::size_t>(os::usableCpus(), 8);
}

struct workerPool::shared {
  std::mutex mutex;
  std::condition_variable wake;  // for the threads: a new round of jobs, or the end
  std::condition_variable done;  // for the caller: the last job of the round is done
  const std::function<void(std::size_t, std::size_t)>* job = nullptr;
  std::size_t count = 0;
  std::size_t next = 0;  // the next job nobody took yet
  std::size_t finished = 0;
  std::uint64_t round = 0;
  bool stopping = false;
  std::exception_ptr failure;  // the first thing a job of the round threw
  std::vector<std::thread> threads;

  // Runs jobs of the round until none is left to take; the lock is held on entry and exit.
  void work(std::unique_lock<std::mutex>& lock, std::size_t thread) {
    while (next < count) {
      const std::size_t at = next++;
      const std::function<void(std::size_t, std::size_t)>& current = *job;
      lock.unlock();
      std::exception_ptr thrown;
      try {
        current(at, thread);
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      if (thrown && !failure) failure = thrown;
      if (++finished == count) done.notify_one();
    }
  }

  void loop(std::size_t thread) {
    std::unique_lock lock(mutex);
    std::uint64_t seen = 0;
    for (;;) {
      wake.wait(lock, [&] { return stopping || round != seen; });
      if (stopping) return;
      seen = round;
      work(lock, thread);
    }
  }
};

workerPool::workerPool(std::size_t threads) : shared_(std::make_unique<shared>()) {
  // The threads keep the signals that end a run and the stops waiting for good: the sweep's
  // thread, which holds the first while a removal's line waits for the log and whose leases
  // a stop lets go, is the one to take them.
  const os::SignalsKeptFromNewThreads forTheSweepsThread;
  for (std::size_t k = 1; k < threads; ++k) {
    try {
      shared_->threads.emplace_back([s = shared_.get(), k] { s->loop(k); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had (a limit on processes or memory): fewer do
    }
  }
}

workerPool::~workerPool() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  for (std::thread& thread : shared_->threads) thread.join();
}

std::size_t workerPool::size() const {
  return shared_->threads.size() + 1;
}

void workerPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
  runOnThreads(count, [&job](std::size_t at, std::size_t /*thread*/) { job(at); });
}

void workerPool::runOnThreads(std::size_t count,
                              const std::function<void(std::size_t, std::size_t)>& job) {
  if (count == 0) return;
  shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.job = &job;
  s.count = count;
  s.next = 0;
  s.finished = 0;
  ++s.round;
  if (count > 1) s.wake.notify_all();
  s.work(lock, 0);
  s.done.wait(lock, [&s] { return s.finished == s.count; });
  s.job = nullptr;
  if (s.failure) std::rethrow_exception(std::exchange(s.failure, nullptr));
}

}  // namespace morvane
