// One writer of a state at a time: an exclusive fcntl lock on STATE.lock beside the state file,
// held by every command that writes the state, for the whole command. The lock ends with the
// process, however it ends; the lock file stays.
//
//   auto lock = StateLock::Acquire("s.json", std::chrono::seconds(30));
//   if (!lock) return Fail(lock.error());  // "s.json is locked by another run (pid 4242) ..."
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace plugin_host {

class StateLock {
 public:
  // Waits up to `timeout` (0: not at all) for the lock, then fails naming the holder's pid.
  static base::Result<StateLock> Acquire(const std::string& state_path,
                                         std::chrono::milliseconds timeout);

  StateLock(StateLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  StateLock& operator=(StateLock&&) = delete;
  StateLock(const StateLock&) = delete;
  ~StateLock();

 private:
  explicit StateLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace plugin_host
