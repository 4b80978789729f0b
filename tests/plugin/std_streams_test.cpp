/*
 * Checks that a process whose output has been redirected can write without limit and that its
 * original stdout and stderr receive nothing. A forked child puts pipes on fds 1 and 2, redirects
 * them through `OutputPipes`, writes 32 MiB to each and then reports on a third pipe. The parent
 * reads the three pipes to EOF under one shared deadline, so a blocked child fails the test and
 * does not hang it.
 */
#include "plugin/std_streams.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace plugin {
namespace {

// Reads `fd` until EOF or until `deadline`; returns what arrived and whether EOF was seen.
std::pair<std::string, bool> ReadUntilEof(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string data;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {data, false};
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left is worked out afresh.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return {data, true};
    data.append(buffer, n);
  }
}

void WriteLots(int fd, size_t total) {
  const std::string chunk(65536, 'x');
  for (size_t written = 0; written < total;) {
    const ssize_t n = write(fd, chunk.data(), chunk.size());
    // Exit code 3 marks a failed write, as 2 marks failed creation of the pipes; the parent prints
    // the status.
    if (n <= 0) _exit(3);
    written += n;
  }
}

// In a child process, so that fds 1 and 2 of the test binary stay as they are.
TEST(OutputPipesTest, RedirectedOutputReachesNeitherStreamAndNeverBlocks) {
  int out[2], err[2], done[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  ASSERT_EQ(pipe(done), 0);
  // Text still buffered at the fork would be copied into the child and written a second time by
  // its own flush.
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // After this the child holds the write ends of `out` and `err` as fds 1 and 2 alone, so
    // replacing those two lets go of the original streams.
    for (int fd : {out[0], out[1], err[0], err[1], done[0]}) close(fd);
    auto pipes = OutputPipes::Create();
    if (!pipes) _exit(2);
    pipes->RedirectAndDiscard();
    constexpr size_t k32MiB = 32 << 20;  // far beyond what a pipe buffers
    WriteLots(STDOUT_FILENO, k32MiB);
    WriteLots(STDERR_FILENO, k32MiB);
    std::printf("printf after the handshake\n");
    std::cout << "cout after the handshake" << std::endl;
    std::fprintf(stderr, "stderr after the handshake\n");
    // `_exit` skips the stdio flush, so leaked text would otherwise stay in the buffers unnoticed.
    std::fflush(nullptr);
    (void)!write(done[1], "done", 4);
    _exit(0);
  }
  // While the parent held a write end open, its own reads would never see EOF.
  for (int fd : {out[1], err[1], done[1]}) close(fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto [stdout_text, stdout_eof] = ReadUntilEof(out[0], deadline);
  auto [stderr_text, stderr_eof] = ReadUntilEof(err[0], deadline);
  auto [done_text, done_eof] = ReadUntilEof(done[0], deadline);
  // A child that is still blocked would make `waitpid` wait forever.
  if (!done_eof) kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  for (int fd : {out[0], err[0], done[0]}) close(fd);

  EXPECT_EQ(done_text, "done") << "the writer blocked";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(stdout_eof && stdout_text.empty()) << stdout_text.substr(0, 100);
  EXPECT_TRUE(stderr_eof && stderr_text.empty()) << stderr_text.substr(0, 100);
}

}  // namespace
}  // namespace plugin
