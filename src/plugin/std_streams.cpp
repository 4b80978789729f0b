/*
 * Replaces stdout and stderr with pipes that background threads drain, so later output is thrown
 * away and writers do not stall on a full pipe. Create obtains the descriptors early, while a
 * failure can still be reported.
 */
#include "plugin/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace plugin {
namespace {

base::Status MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return base::Fail(base::Error::Format("pipe2: %s", std::strerror(errno)));
  }
  return base::Ok();
}

// The -1 marks an end as closed or handed over, so the destructor skips it.
void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void Discard(int fd) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  ::close(fd);
}

}  // namespace

base::Result<OutputPipes> OutputPipes::Create() {
  OutputPipes pipes;
  RETURN_IF_ERROR(MakePipe(pipes.out_));
  // If this pipe fails, the destructor of the local object closes the first one.
  RETURN_IF_ERROR(MakePipe(pipes.err_));
  return pipes;
}

OutputPipes::OutputPipes(OutputPipes&& other) noexcept {
  std::swap(out_, other.out_);
  std::swap(err_, other.err_);
}

OutputPipes::~OutputPipes() {
  for (int* fd : {&out_[0], &out_[1], &err_[0], &err_[1]}) CloseIfOpen(*fd);
}

void OutputPipes::RedirectAndDiscard() {
  // Text still buffered must go to the original streams before dup2 replaces them.
  std::fflush(stdout);
  std::fflush(stderr);
  // dup2 leaves fds 1 and 2 without close-on-exec, like the originals.
  ::dup2(out_[1], STDOUT_FILENO);
  ::dup2(err_[1], STDERR_FILENO);
  CloseIfOpen(out_[1]);
  CloseIfOpen(err_[1]);
  // The thread takes over the read end and closes it when reading stops.
  std::thread(Discard, std::exchange(out_[0], -1)).detach();
  std::thread(Discard, std::exchange(err_[0], -1)).detach();
}

}  // namespace plugin
