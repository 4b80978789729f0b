// Running work side by side, and stopping cleanly on Ctrl-C: after an interrupt no new
// operation starts, the running ones finish and the state is saved.
#pragma once

#include <cstddef>
#include <functional>

namespace plugin_host {

// Installs the SIGINT handler. The plugin, in the same process group, ignores the signal.
void CatchInterrupts();
bool Interrupted();

// Runs `work(i)` for every i below `count` on up to `parallelism` threads; returns when all ran.
void ForEachParallel(size_t count, int parallelism, const std::function<void(size_t)>& work);

}  // namespace plugin_host
