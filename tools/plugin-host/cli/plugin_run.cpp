/*
 * Finds and starts the plugin and routes its standard error. LaunchPlugin picks the executable and
 * gives the session a callback from PluginLog::Sink, which writes each line to the log file, if
 * there is one, and passes a filtered part to the console. The callback holds a bare pointer to
 * the PluginLog, so that object must outlive the session.
 */
#include "cli/plugin_run.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "absl/strings/str_format.h"
#include "console/output.h"
#include "engine/provider.h"

namespace plugin_host {
namespace {

// The error_code overload keeps a failed link read from throwing. In that case, or when no
// executable lies beside this one, the result is a path relative to the working directory.
std::string DefaultPluginPath() {
  const std::string_view kName = provider::kExecutable;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / kName;
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "build/" + std::string(kName);
}

bool Noteworthy(std::string_view line) {
  for (std::string_view mark :
       {"[WARN]", "[ERROR]", "\"@level\":\"warn\"", "\"@level\":\"error\""}) {
    if (line.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

PluginLog::PluginLog(const Options& options) : verbose_(options.verbose) {
  if (options.log_path.empty()) return;
  file_ = std::fopen(options.log_path.c_str(), "a");
  ok_ = file_ != nullptr;
}

PluginLog::~PluginLog() {
  if (file_ != nullptr) std::fclose(file_);
}

std::function<void(std::string_view)> PluginLog::Sink() {
  return [this](std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (file_ != nullptr) {
      std::string text = Redact(line) + "\n";
      // The lock keeps lines from different threads whole, and the flush puts each line in the
      // file at once, so it is there even if this process dies.
      std::lock_guard lock(mu_);
      std::fwrite(text.data(), 1, text.size(), file_);
      std::fflush(file_);
    }
    // Called outside the condition below: with verbose set, the || would skip the call and the
    // retry would go uncounted.
    const bool retry = retries_.Take(line);
    if (verbose_ || (Noteworthy(line) && !retry)) PrintErr(absl::StrFormat("plugin: %s", line));
  };
}

base::Result<std::unique_ptr<Session>> LaunchPlugin(const Options& options, PluginLog& log) {
  if (!log.ok_) {
    return base::Fail(absl::StrFormat("cannot open the log file %s", options.log_path));
  }
  LaunchOptions launch;
  launch.executable = options.plugin_path.empty() ? DefaultPluginPath() : options.plugin_path;
  launch.cookie_key = provider::kCookieKey;
  launch.cookie_value = provider::kCookieValue;
  launch.mtls = options.mtls;
  launch.stderr_sink = log.Sink();
  return Session::Start(std::move(launch),
                        [](std::string_view where, const schema::Diagnostics& diags) {
                          PrintDiagnostics(where, diags);
                        });
}

}  // namespace plugin_host
