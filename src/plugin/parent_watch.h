// Ends serving once the process that started the plugin is gone, so that no plugin holding a
// configured key outlives its host. The watch is on the parent process itself: a parent-death
// signal fires when the parent's forking thread ends, which a multi-threaded host does at any
// time.
//
//   const pid_t parent = getppid();                  // as early as possible
//   ...
//   plugin::ParentWatch watch(parent, [&] { shutdown.Notify(); });
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <thread>

namespace plugin {

class ParentWatch {
 public:
  // Starts a thread that calls `on_gone` once, within about a second of `parent` ending (also
  // when it has ended already): the thread waits on a pidfd of `parent` and also checks that
  // getppid() still answers `parent`, which covers kernels without pidfds.
  ParentWatch(pid_t parent, std::function<void()> on_gone);
  ParentWatch(const ParentWatch&) = delete;
  ParentWatch& operator=(const ParentWatch&) = delete;
  // Stops the thread without calling `on_gone`, unless it has been called already.
  ~ParentWatch();

 private:
  void Run(pid_t parent);

  std::function<void()> on_gone_;
  std::atomic<bool> stopping_{false};
  int stop_[2] = {-1, -1};  // a pipe: closing the write end wakes the thread at once
  int pidfd_ = -1;
  std::thread thread_;
};

}  // namespace plugin
