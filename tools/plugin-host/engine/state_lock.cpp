/*
 * Makes concurrent runs on one state take turns, through an advisory lock on a file beside it.
 * Acquire polls until its deadline, and the StateLock it returns owns the descriptor, so the lock
 * lasts as long as that object.
 */
#include "engine/state_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "absl/strings/str_format.h"

namespace plugin_host {
namespace {

// The {} leaves l_start and l_len zero, which covers the file to its end however long it is, so an
// empty lock file can be locked.
struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

}  // namespace

base::Result<StateLock> StateLock::Acquire(const std::string& state_path,
                                           std::chrono::milliseconds timeout) {
  const std::string path = state_path + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return base::Fail(absl::StrFormat("%s: cannot open: %s", path, std::strerror(errno)));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    struct flock lock = WholeFile(F_WRLCK);
    if (fcntl(fd, F_SETLK, &lock) == 0) return StateLock(fd);
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
      // Formatted before close, which may change errno.
      std::string message = absl::StrFormat("%s: cannot lock: %s", path, std::strerror(errno));
      close(fd);
      return base::Fail(std::move(message));
    }
    // Tested after a try, so a timeout of 0 still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // F_GETLK sets l_type to F_UNLCK if the holder has let go since the last try; the message then
  // gives no pid.
  struct flock holder = WholeFile(F_WRLCK);
  const bool known = fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
  close(fd);
  return base::Fail(absl::StrFormat(
      "%s is locked by another plugin-host run%s; try again when it has ended, or wait for it "
      "with --lock-timeout",
      state_path, known ? absl::StrFormat(" (pid %d)", holder.l_pid) : ""));
}

StateLock::~StateLock() {
  if (fd_ >= 0) close(fd_);  // closing the file ends the lock
}

}  // namespace plugin_host
