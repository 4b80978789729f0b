// A mutex the compiler's thread-safety analysis understands: a member marked
// ABSL_GUARDED_BY(mu_) may be touched only while mu_ is held, which clang checks under
// -Wthread-safety. A std::mutex underneath, so ThreadSanitizer sees every lock and unlock.
//
//   base::Mutex mu_;
//   int count_ ABSL_GUARDED_BY(mu_) = 0;
//   {
//     base::MutexLock lock(mu_);
//     ++count_;
//   }
//
// Waits go through std::condition_variable_any on the Mutex itself, written as a loop in the
// locked scope so the analysis sees the guarded reads: `while (!done_) cv_.wait(mu_);`.
#pragma once

#include <mutex>

#include "absl/base/thread_annotations.h"

namespace base {

class ABSL_LOCKABLE Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mu_.lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds `mu` for its scope.
class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() ABSL_UNLOCK_FUNCTION() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets go for a stretch of work that must not hold it, then takes it again.
  void Unlock() ABSL_UNLOCK_FUNCTION() {
    held_ = false;
    mu_.unlock();
  }
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    mu_.lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

}  // namespace base
