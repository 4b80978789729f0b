#include "plugin/interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace plugin {
namespace {

std::atomic<int64_t> g_count{0};
std::atomic<int> g_write_fd{-1};
static_assert(std::atomic<int64_t>::is_always_lock_free);

void OnInterrupt(int) {
  const int saved_errno = errno;
  const int64_t count = g_count.fetch_add(1) + 1;
  // Non-blocking: with the reader far behind, a log line is lost rather than the handler stuck.
  [[maybe_unused]] ssize_t n = ::write(g_write_fd.load(), &count, sizeof count);
  errno = saved_errno;
}

}  // namespace

base::Result<std::unique_ptr<InterruptCounter>> InterruptCounter::Create() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return base::Fail(base::Error::Format("pipe2: %s", std::strerror(errno)));
  }
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  return std::unique_ptr<InterruptCounter>(new InterruptCounter(fds[0], fds[1]));
}

void InterruptCounter::Start(const StructuredLogger& log) {
  g_write_fd.store(write_fd_);
  reader_ = std::thread([this, &log] {
    int64_t count = 0;
    for (;;) {
      const ssize_t n = ::read(read_fd_, &count, sizeof count);
      if (n < 0 && errno == EINTR) continue;
      // Writes of 8 bytes into a pipe are atomic, so a read is whole or the pipe is closed.
      if (n != sizeof count || count == 0) return;
      log.Log(Level::kDebug, "plugin received interrupt signal, ignoring", {{"count", count}});
    }
  });
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

InterruptCounter::~InterruptCounter() {
  signal(SIGINT, SIG_IGN);
  if (reader_.joinable()) {
    const int64_t stop = 0;
    // Retried while the pipe is full: the reader is draining it.
    while (::write(write_fd_, &stop, sizeof stop) < 0 && (errno == EINTR || errno == EAGAIN)) {
      std::this_thread::yield();
    }
    reader_.join();
  }
  ::close(read_fd_);
  // write_fd_ stays open: a handler already running on another thread may still write to it.
}

}  // namespace plugin
