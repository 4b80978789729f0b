// Ends serving once the host that started the plugin is gone, so that no plugin holding a
// configured key outlives its host. The watch is on the host process itself: a parent-death
// signal fires when the parent's forking thread ends, which a multi-threaded host does at any
// time. The host is the parent, or the process the launch names (PLUGIN_HOST_PID), which a
// host that starts the plugin through another process (a shell that may end first) sets.
//
//   const pid_t parent = getppid();                  // as early as possible
//   ...
//   plugin::ParentWatch watch(host, host == parent, [&] { shutdown.Notify(); });
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <thread>

namespace plugin {

class ParentWatch {
 public:
  // Starts a thread that calls `on_gone` once, within about a second of `host` ending (also
  // when it has ended already): the thread waits on a pidfd of `host` and also checks, for
  // kernels without pidfds, that getppid() still answers `host` when `is_parent`, or that
  // `host` exists otherwise.
  ParentWatch(pid_t host, bool is_parent, std::function<void()> on_gone);
  ParentWatch(const ParentWatch&) = delete;
  ParentWatch& operator=(const ParentWatch&) = delete;
  // Stops the thread without calling `on_gone`, unless it has been called already.
  ~ParentWatch();

 private:
  void Run(pid_t host, bool is_parent);

  std::function<void()> on_gone_;
  std::atomic<bool> stopping_{false};
  int stop_[2] = {-1, -1};  // a pipe: closing the write end wakes the thread at once
  int pidfd_ = -1;
  bool gone_at_start_ = false;
  std::thread thread_;
};

// Whether a process of that ID exists (a process of another user counts).
bool ProcessExists(pid_t pid);

}  // namespace plugin
