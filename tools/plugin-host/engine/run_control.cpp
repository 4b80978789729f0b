/*
 * Records an interrupt in a flag others can poll, and spreads indexed work over threads.
 */
#include "engine/run_control.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace plugin_host {
namespace {

std::atomic<bool> interrupted{false};

// Later interrupts find the flag set and print nothing. The message goes out through write because
// a signal handler may not use ordinary streams.
void OnInterrupt(int) {
  if (!interrupted.exchange(true)) {
    const char msg[] = "\nplugin-host: interrupted; running operations finish, no new ones start\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
  }
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return interrupted.load(); }

void ForEachParallel(size_t count, int parallelism, const std::function<void(size_t)>& work) {
  // A parallelism below 1 counts as 1.
  size_t threads = std::min(count, static_cast<size_t>(std::max(parallelism, 1)));
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<size_t> next{0};
  // Declared after the counter, so the threads are joined before it goes away, and the function
  // returns only when all work is done.
  std::vector<std::jthread> pool;
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
    });
  }
}

}  // namespace plugin_host
