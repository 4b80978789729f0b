// The plugin's side of a command: where its log lines go and how it is launched.
//
//   PluginLog log(options);
//   auto session = LaunchPlugin(options, log);  // then session calls, then (*session)->Stop()
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/error.h"
#include "cli/commands.h"
#include "engine/retries.h"
#include "rpc/session.h"

namespace plugin_host {

// The plugin's standard error: all of it to the --log file, the noteworthy part (warnings and
// errors but retries, which are counted; everything with --verbose) to ours.
class PluginLog {
 public:
  explicit PluginLog(const Options& options);
  ~PluginLog();
  PluginLog(const PluginLog&) = delete;
  PluginLog& operator=(const PluginLog&) = delete;

  std::function<void(std::string_view)> Sink();
  const RetryCount& retries() const { return retries_; }

 private:
  friend base::Result<std::unique_ptr<Session>> LaunchPlugin(const Options&, PluginLog&);
  const bool verbose_;
  // False when --log names a file that cannot be opened: the launch fails.
  bool ok_ = true;
  std::mutex mu_;
  std::FILE* file_ = nullptr;
  RetryCount retries_;
};

// Launches the plugin of --plugin (else the one beside plugin-host, else in build/) with its
// diagnostics printed and its log lines to `log`, and fetches its schema. Fails, before the
// launch, when the log file cannot be opened.
base::Result<std::unique_ptr<Session>> LaunchPlugin(const Options& options, PluginLog& log);

}  // namespace plugin_host
