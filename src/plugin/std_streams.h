// Standard output and standard error while serving: after the handshake both point into pipes
// whose contents are read and discarded in the background, so nothing printed there reaches
// the host and no writer ever blocks on a full pipe.
//
//   auto pipes = plugin::OutputPipes::Create();   // before the handshake
//   ...write the handshake line...
//   pipes->RedirectAndDiscard();                  // fds 1 and 2 now lead nowhere
#pragma once

#include "base/error.h"

namespace plugin {

class OutputPipes {
 public:
  // Fails with "pipe2: <system error>".
  static base::Result<OutputPipes> Create();

  OutputPipes(OutputPipes&& other) noexcept;
  OutputPipes& operator=(OutputPipes&&) = delete;
  ~OutputPipes();

  // Points file descriptors 1 and 2 at the pipes and starts one detached thread per pipe that
  // reads and drops everything. The pipes then live until the process ends.
  // REQUIRES: called at most once; whatever must still reach the original stderr holds a
  // duplicate of it.
  void RedirectAndDiscard();

 private:
  OutputPipes() = default;
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
};

}  // namespace plugin
