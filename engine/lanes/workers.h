// Threads for work that shares nothing: the digests, and the reads of small files ahead of
// the sweep, each into a place of its own. The log and every decision stay on the sweep's
// thread, which takes the results in the plain order, so nothing the user sees depends on
// timing.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace morvane {

// One thread per CPU that the process may use, at most 8; 1 where it may use one.
std::size_t coreCount();

class workerPool {
 public:
  // `threads` in all, the caller's among them; fewer where the system starts no more, and
  // none of its own for 1.
  explicit workerPool(std::size_t threads);
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  // Threads in all, the caller's included.
  std::size_t size() const;
  // Runs job(0) to job(count - 1), spread over the threads, the calling one among them, and
  // returns when all are done. Jobs must not touch each other's data. What a job throws
  // (running out of memory) is thrown here, once all are done.
  void run(std::size_t count, const std::function<void(std::size_t)>& job);
  // As run, each job told which thread runs it, from 0 (the caller's) to size() - 1: for
  // jobs that keep something of their own on each thread. The jobs go to whichever thread
  // is free, so that one that the system holds back delays no more than its own.
  void runOnThreads(std::size_t count,
                    const std::function<void(std::size_t job, std::size_t thread)>& job);

 private:
  struct shared;
  std::unique_ptr<shared> shared_;
};

}  // namespace morvane
