// SIGINT while serving: each one is counted and logged as "plugin received interrupt signal,
// ignoring" with its "count", and has no other effect.
//
//   auto interrupts = plugin::InterruptCounter::Create();  // early: may fail like any pipe
//   ...
//   interrupts->Start(log);                                 // from now on SIGINT is counted
#pragma once

#include <memory>
#include <thread>

#include "base/error.h"
#include "plugin/structured_log.h"

namespace plugin {

// The signal handler only bumps an atomic count and writes it into a pipe; a thread reads the
// pipe and logs, so nothing but async-signal-safe work runs in the handler.
// REQUIRES: at most one InterruptCounter exists at a time.
class InterruptCounter {
 public:
  // Fails with "pipe2: <system error>".
  static base::Result<std::unique_ptr<InterruptCounter>> Create();
  InterruptCounter(const InterruptCounter&) = delete;
  InterruptCounter& operator=(const InterruptCounter&) = delete;
  // SIGINT stays ignored afterwards; the process is about to end.
  ~InterruptCounter();

  // Installs the handler and starts logging to `log`, which must outlive this object.
  void Start(const StructuredLogger& log);

 private:
  InterruptCounter(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  const int read_fd_;
  const int write_fd_;
  std::thread reader_;
};

}  // namespace plugin
