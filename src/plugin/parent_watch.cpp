#include "plugin/parent_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace plugin {
namespace {

// How often the host is checked, for when there is no pidfd to wake the thread.
constexpr int kPollMillis = 500;

}  // namespace

bool ProcessExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

ParentWatch::ParentWatch(pid_t host, bool is_parent, std::function<void()> on_gone)
    : on_gone_(std::move(on_gone)) {
  if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, host, 0));
  gone_at_start_ = pidfd_ < 0 && errno == ESRCH;
  thread_ = std::thread([this, host, is_parent] { Run(host, is_parent); });
}

ParentWatch::~ParentWatch() {
  stopping_.store(true);
  if (stop_[1] >= 0) ::close(stop_[1]);
  thread_.join();
  for (int fd : {stop_[0], pidfd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void ParentWatch::Run(pid_t host, bool is_parent) {
  // Checked after the pidfd was opened: a pidfd taken after the parent's PID was reused
  // would watch a stranger, but then getppid() has changed already.
  while (!gone_at_start_ && (is_parent ? ::getppid() == host : ProcessExists(host))) {
    // Negative descriptors (no pidfd, no pipe) are skipped: the wait is then a plain sleep.
    pollfd fds[2] = {{pidfd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, kPollMillis);
    if (stopping_.load()) return;
    if (n < 0 && errno != EINTR) ::usleep(kPollMillis * 1000);
    if (n > 0 && fds[0].revents != 0) break;  // the host has ended
  }
  if (!stopping_.load()) on_gone_();
}

}  // namespace plugin
