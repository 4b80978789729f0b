/*
 * Formats a message into one stamped line and hands it to the current target, either a capture's
 * callback or a file descriptor. Both targets live in a single Logger whose mutex guards them, and
 * it stays held during the write or callback, so lines from different threads do not mix.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <utility>

#include "base/mutex.h"

namespace base {
namespace {

struct Logger {
  Mutex mu;
  int fd ABSL_GUARDED_BY(mu) = 2;
  std::function<void(std::string_view)>* sink ABSL_GUARDED_BY(mu) = nullptr;
};

// Never destroyed, so threads still logging during exit find it intact.
Logger& logger() {
  static Logger* const instance = new Logger;
  return *instance;
}

}  // namespace

void Log(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  const size_t stamp_size = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  // The line is built in full before the lock is taken, so threads contend only for the output.
  line.reserve(stamp_size + message.size() + 1);
  line.append(stamp, stamp_size);
  line += message;
  if (!message.ends_with('\n')) line.push_back('\n');

  Logger& log = logger();
  MutexLock lock(log.mu);
  if (log.sink != nullptr) {
    (*log.sink)(line);
  } else {
    (void)WriteAll(log.fd, line);  // nowhere left to report a failing log target
  }
}

void SetLogFd(int fd) {
  Logger& log = logger();
  MutexLock lock(log.mu);
  log.fd = fd;
}

ScopedLogCapture::ScopedLogCapture(std::function<void(std::string_view line)> sink)
    : sink_(std::move(sink)) {
  Logger& log = logger();
  MutexLock lock(log.mu);
  // The logger points at this object's own member, and the displaced pointer is kept for the
  // destructor to put back.
  previous_ = std::exchange(log.sink, &sink_);
}

ScopedLogCapture::~ScopedLogCapture() {
  Logger& log = logger();
  MutexLock lock(log.mu);
  log.sink = previous_;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write, only the unwritten tail goes round again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace base
