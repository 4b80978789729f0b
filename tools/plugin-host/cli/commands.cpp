#include "cli/commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "cli/approval.h"
#include "cli/docs.h"
#include "console/output.h"
#include "engine/adopt.h"
#include "engine/apply.h"
#include "engine/config_file.h"
#include "engine/plan.h"
#include "engine/progress.h"
#include "engine/provider.h"
#include "engine/run_control.h"
#include "engine/state_file.h"
#include "engine/state_lock.h"
#include "json/json_value.h"
#include "rpc/session.h"

namespace plugin_host {

const char kUsage[] = R"(Usage: plugin-host [options] COMMAND [ARGS]

Drives the PowerDNS provider plugin as the Varnel host does, from a JSON configuration
file and a JSON state file.

Commands:
  plan CONFIG            show what apply would do
  apply CONFIG           plan, ask, then create, change, replace, destroy to match CONFIG
  refresh                read every object in the state back from the server
  import ADDRESS ID      bring an existing object under management at ADDRESS
                         (--print-config: print its configuration)
  adopt ZONE --config-out FILE
                         import a live zone and all its record sets, and write FILE,
                         a configuration that matches them
  destroy [CONFIG]       plan the destroy of every object in the state, ask, destroy
                         (CONFIG or --config: the provider settings)
  show                   print the state
  schema                 print the plugin's schema
  docs DIR               write the reference page of each resource type into DIR

Options:
  --state FILE           state file (default plugin-host.state.json)
  --config FILE          provider settings for refresh, import and destroy (else PDNS_*)
  --plugin PATH          plugin executable (default: varnel-provider-powerdns beside
                         plugin-host, else build/varnel-provider-powerdns)
  --parallelism N        operations at once (default 10)
  --lock-timeout D       wait up to D (as 30s, 500ms, 2m) for another run that holds the
                         state's lock (default 0s: fail at once, naming its pid)
  --auto-approve         apply and destroy without asking (needed without a terminal)
  --detailed-exitcode    plan exits 0 without changes, 2 with changes, 1 on an error
  --no-mtls              talk to the plugin without mutual TLS
  --log FILE             append everything the plugin logs to FILE
  -v, --verbose          show every plugin log line (default: warnings and errors)
  -h, --help             this text; after a command, that command's options
  --version              plugin-host's version
)";

namespace {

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

// The plugin's standard error: all of it to the log file, the noteworthy part to ours.
class PluginLog {
 public:
  explicit PluginLog(const Options& options) : verbose_(options.verbose) {
    if (!options.log_path.empty()) file_ = std::fopen(options.log_path.c_str(), "a");
  }
  ~PluginLog() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool ok(const Options& options) const { return options.log_path.empty() || file_ != nullptr; }

  std::function<void(std::string_view)> Sink() {
    return [this](std::string_view line) {
      if (file_ != nullptr) {
        std::string text = Redact(line) + "\n";
        std::lock_guard lock(mu_);
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fflush(file_);
      }
      if (verbose_ || Noteworthy(line)) PrintErr(absl::StrFormat("plugin: %s", line));
    };
  }

 private:
  bool verbose_;
  std::mutex mu_;
  std::FILE* file_ = nullptr;
};

// Refreshes each stored object (upgrade, then read), side by side; a line for each object gone.
// `saves`: the command writes the refreshed state.
base::Result<StateObjects> RefreshState(Session& session, const StateObjects& stored,
                                        int parallelism, bool saves) {
  std::vector<std::pair<std::string, StoredObject>> objects(stored.begin(), stored.end());
  for (const auto& [address, object] : objects) {
    if (session.schema().Resource(object.type) == nullptr) {
      return base::Fail(absl::StrFormat(
          "the state holds %s of type %s, which the plugin does not know", address, object.type));
    }
  }
  std::vector<base::Result<std::optional<StoredObject>>> results(objects.size());
  Progress progress("Refreshing", objects.size());
  ForEachParallel(objects.size(), parallelism, [&](size_t i) {
    const auto& [address, object] = objects[i];
    results[i] = [&]() -> base::Result<std::optional<StoredObject>> {
      auto current =
          session.Upgrade(address, object.type, object.schema_version, object.attributes_json);
      if (!current) return base::Fail(current.error());
      auto read = session.Read(address, object.type, *current, object.private_data);
      if (!read) return base::Fail(read.error());
      if (read->value.is_null()) return std::optional<StoredObject>();
      StoredObject next = object;
      next.schema_version = session.schema().Resource(object.type)->version;
      next.value = std::move(read->value);
      next.private_data = std::move(read->private_data);
      return std::optional<StoredObject>(std::move(next));
    }();
    progress.Step();
  });
  StateObjects refreshed;
  bool failed = false;
  for (size_t i = 0; i < objects.size(); ++i) {
    const auto& [address, object] = objects[i];
    if (!results[i]) {
      Report(results[i].error());
      failed = true;
      continue;
    }
    if (!*results[i]) {
      PrintOut(address + (saves ? ": Gone from the server; removed from the state"
                                : ": Gone from the server; apply removes it from the state"));
      continue;
    }
    refreshed.emplace(address, std::move(**results[i]));
  }
  if (failed) return base::Fail(Reported());
  return refreshed;
}

class Run {
 public:
  explicit Run(const Options& options) : options_(options), log_(options) {}

  int Execute() {
    if (!log_.ok(options_)) {
      PrintErr(absl::StrFormat("Error: cannot open the log file %s", options_.log_path));
      return 1;
    }
    if (const char* key = std::getenv("PDNS_API_KEY")) AddSecret(key);
    const std::string& cmd = options_.command;
    if (cmd == "show") return Show();
    if ((cmd == "apply" || cmd == "destroy") && !options_.auto_approve && !CanAsk()) {
      PrintErr(absl::StrFormat(
          "Error: %s asks for approval on a terminal; without one, give --auto-approve. "
          "Nothing was changed.",
          cmd));
      return 2;
    }

    // One writer of a state at a time, from before it is read until the end.
    std::optional<StateLock> lock;
    if (cmd == "apply" || cmd == "destroy" || cmd == "refresh" || cmd == "import" ||
        cmd == "adopt") {
      auto acquired = StateLock::Acquire(options_.state_path, options_.lock_timeout);
      if (!acquired) return Fail(acquired.error());
      lock.emplace(std::move(*acquired));
    }

    // Everything that can be checked before the plugin starts is.
    if (!options_.config_path.empty()) {
      auto file = ConfigFile::Read(options_.config_path);
      if (!file) return Fail(file.error());
      AddSecret(file->ApiKey());
      config_file_ = std::move(*file);
    }
    if (cmd != "schema" && cmd != "docs") {
      auto state = ReadState(options_.state_path);
      if (!state) return Fail(state.error());
      stored_ = std::move(*state);
      if (config_file_) {
        auto moved = ApplyMoves(config_file_->moves(), stored_);
        if (!moved) return Fail(moved.error());
        for (const std::string& line : *moved) PrintOut(line);
      }
    }
    if (cmd == "import") {
      auto parts = SplitAddress(options_.args[0]);
      if (!parts) {
        return Fail(base::Error(
            absl::StrFormat("%s is no address; an address is TYPE.NAME, as powerdns_zone.example",
                            options_.args[0])));
      }
      if (stored_.contains(options_.args[0])) {
        return Fail(base::Error(absl::StrFormat(
            "%s is already in the state %s; it can be imported only to a new address",
            options_.args[0], options_.state_path)));
      }
    }

    if (cmd == "adopt") {
      if (auto ok = CheckAdopt(AdoptRequestOf({}), stored_); !ok) return Fail(ok.error());
    }

    LaunchOptions launch;
    launch.executable = options_.plugin_path.empty() ? DefaultPluginPath() : options_.plugin_path;
    launch.cookie_key = provider::kCookieKey;
    launch.cookie_value = provider::kCookieValue;
    launch.mtls = options_.mtls;
    launch.stderr_sink = log_.Sink();
    auto session = Session::Start(std::move(launch),
                                  [](std::string_view where, const schema::Diagnostics& diags) {
                                    PrintDiagnostics(where, diags);
                                  });
    if (!session) return Fail(session.error());
    session_ = std::move(*session);

    int status = WithSession();
    if (auto stopped = session_->Stop(); !stopped) {
      Report(stopped.error());
      status = 1;
    }
    return status;
  }

 private:
  AdoptRequest AdoptRequestOf(schema::Value provider) const {
    return {options_.args[0], options_.config_out, options_.state_path, std::move(provider),
            options_.parallelism};
  }

  int Fail(const base::Error& error) {
    Report(error);
    return 1;
  }

  int WithSession() {
    const std::string& cmd = options_.command;
    if (cmd == "schema") return PrintSchema();
    if (cmd == "docs") {
      auto written = WriteDocs(*session_, options_.args[0]);
      return written ? 0 : Fail(written.error());
    }

    Configuration config;
    if (config_file_) {
      auto checked = config_file_->Check(session_->schema());
      if (!checked) return Fail(checked.error());
      config = std::move(*checked);
    } else {
      config.provider = schema::NullObject(session_->schema().provider.type);
    }
    if (cmd == "destroy") {
      if (stored_.empty()) {
        PrintOut(absl::StrFormat("Nothing to destroy: the state %s holds no objects.",
                                 options_.state_path));
        return 0;
      }
      config.resources.clear();
    }
    auto configured = session_->ConfigureProvider(config.provider);
    if (!configured) return Fail(configured.error());
    if (cmd == "import") return Import();
    if (cmd == "adopt") {
      auto adopted = Adopt(*session_, *configured, AdoptRequestOf(config.provider), log_.Sink());
      return adopted ? 0 : Fail(adopted.error());
    }

    auto refreshed = RefreshState(*session_, stored_, options_.parallelism, cmd != "plan");
    if (!refreshed) return Fail(refreshed.error());
    if (cmd == "refresh") {
      StateStore store(options_.state_path, std::move(*refreshed));
      if (auto saved = store.Save(); !saved) return Fail(saved.error());
      PrintOut(absl::StrFormat("Refresh complete: %d objects in %s.", store.Snapshot().size(),
                               options_.state_path));
      return 0;
    }

    auto changes = PlanChanges(*session_, *refreshed, config.resources, options_.parallelism);
    if (!changes) return Fail(changes.error());
    PrintOut("\n" + RenderPlan(session_->schema(), *changes));
    const int to_change = CountChanges(*changes).total();
    if (cmd == "plan") return options_.detailed_exitcode && to_change > 0 ? 2 : 0;

    // Destroy speaks of destroying; everything else of applying.
    const bool destroy = cmd == "destroy";
    const char* title = destroy ? "Destroy" : "Apply";
    if (to_change > 0 && !options_.auto_approve &&
        !AskYes(destroy ? absl::StrFormat("Destroy these %d objects? Only \"yes\" goes ahead: ",
                                          to_change)
                        : std::string("Apply these changes? Only \"yes\" goes ahead: "))) {
      PrintOut(absl::StrFormat("%s cancelled: nothing was changed.", title));
      return 1;
    }
    StateStore store(options_.state_path, std::move(*refreshed));
    if (auto saved = store.Save(); !saved) return Fail(saved.error());
    if (to_change == 0) return 0;
    ApplyCounts n = ApplyChanges(*session_, store, *changes, options_.parallelism);
    if (auto folded = store.Save(); !folded) {
      Report(folded.error());
      return 1;
    }
    std::string summary = destroy
                              ? absl::StrFormat("%d destroyed", n.destroyed)
                              : absl::StrFormat("%d added, %d changed, %d replaced, %d destroyed",
                                                n.added, n.changed, n.replaced, n.destroyed);
    if (n.failed > 0 || n.skipped > 0) {
      PrintOut(absl::StrFormat(
          "\n%s incomplete: %s; %d failed, %d not started. The state holds what was done.", title,
          summary, n.failed, n.skipped));
      return 1;
    }
    PrintOut(absl::StrFormat("\n%s complete: %s.", title, summary));
    return 0;
  }

  int Import() {
    const std::string& address = options_.args[0];
    const std::string& id = options_.args[1];
    auto [type, name] = *SplitAddress(address);
    const BlockInfo* block = session_->schema().Resource(type);
    if (block == nullptr) {
      return Fail(base::Error(absl::StrFormat("unknown resource type \"%s\"; the plugin has %s",
                                              type, session_->schema().ResourceNames())));
    }
    // With --print-config standard output holds the configuration alone.
    auto say = options_.print_config ? PrintErr : PrintOut;
    say(absl::StrFormat("%s: Importing... [id=%s]", address, id));
    auto imported = session_->Import(address, type, id);
    if (!imported) return Fail(imported.error());
    if (imported->empty()) return Fail(base::Error(address + ": the plugin imported nothing"));
    if (imported->size() > 1) {
      PrintErr(absl::StrFormat("Warning: the plugin imported %d objects; %s keeps the first",
                               imported->size(), address));
    }
    auto read =
        session_->Read(address, type, imported->front().value, imported->front().private_data);
    if (!read) return Fail(read.error());
    if (read->value.is_null()) {
      return Fail(base::Error(absl::StrFormat(
          "%s: cannot import: no object with ID %s exists on the server", address, id)));
    }
    StateStore store(options_.state_path, std::move(stored_));
    if (auto saved =
            store.Put(address, {type, block->version, read->private_data, "", read->value});
        !saved) {
      return Fail(saved.error());
    }
    if (auto folded = store.Save(); !folded) return Fail(folded.error());
    say(absl::StrFormat("%s: Import complete, saved in %s", address, options_.state_path) +
        (options_.print_config ? "" : "\n" + RenderObject(address, read->value, block)));
    if (options_.print_config) {
      PrintOut(ConfigFileText(session_->schema().provider, schema::Value::Null(),
                              {{address, ConfigOf(*block, read->value)}}));
    }
    return 0;
  }

  int Show() {
    auto state = ReadState(options_.state_path);
    if (!state) return Fail(state.error());
    if (state->empty()) {
      PrintOut(absl::StrFormat("The state %s holds no objects.", options_.state_path));
      return 0;
    }
    std::string out;
    for (const auto& [address, object] : *state) {
      if (!out.empty()) out += "\n";
      out += RenderObject(address, object.value, nullptr);
    }
    PrintOut(out);
    return 0;
  }

  int PrintSchema() {
    const HostSchema& s = session_->schema();
    auto block_text = [](const BlockInfo& block) {
      size_t name_w = 0, type_w = 0;
      for (const auto& a : block.attributes) {
        name_w = std::max(name_w, a.name.size());
        type_w = std::max(type_w, a.type_json.size());
      }
      std::string out;
      for (const auto& a : block.attributes) {
        std::string flags = a.required ? "required" : a.optional ? "optional" : "";
        if (a.computed) flags += flags.empty() ? "computed" : ", computed";
        if (a.sensitive) flags += ", sensitive";
        std::string line =
            absl::StrFormat("  %-*s  %-*s  %-18s  %s", static_cast<int>(name_w), a.name,
                            static_cast<int>(type_w), a.type_json, flags, a.description);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
      }
      return out;
    };
    std::string out = "provider\n" + block_text(s.provider);
    for (const auto& [name, block] : s.resources) {
      out += absl::StrFormat("\nresource %s (schema version %d)\n", name, block.version);
      out += block_text(block);
    }
    PrintOut(out);
    return 0;
  }

  const Options& options_;
  PluginLog log_;
  std::optional<ConfigFile> config_file_;
  StateObjects stored_;
  std::unique_ptr<Session> session_;
};

}  // namespace

std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  struct Unit {
    std::string_view suffix;
    int64_t ms;
  };
  constexpr Unit kUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"", 1000}};
  for (const Unit& unit : kUnits) {
    if (!text.ends_with(unit.suffix)) continue;
    std::string_view number = text.substr(0, text.size() - unit.suffix.size());
    auto n = base::ParseInt64(number);
    // A day at the most: beyond that a wait is a mistake.
    if (!n || *n < 0 || *n > 86400000 / unit.ms) return std::nullopt;
    return std::chrono::milliseconds(*n * unit.ms);
  }
  return std::nullopt;
}

int RunCommand(const Options& options) {
  CatchInterrupts();
  return Run(options).Execute();
}

}  // namespace plugin_host
