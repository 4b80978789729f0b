/*
 * Runs one plugin-host command from its parsed Options and returns the exit status. RunCommand
 * sends validate, show and state to their own functions and the other commands through a Run
 * object. Run::Execute keeps a fixed order: recognise a saved plan, make sure approval is
 * possible, take the state lock, read and check the files, and only then launch the plugin.
 * WithSession does the command's work over the session, for plan, apply and destroy by refreshing
 * the state and comparing it with the configuration. Errors are handed up as values, and Fail
 * reports them and turns them into status 1.
 */
#include "cli/commands.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/text.h"
#include "cli/approval.h"
#include "cli/docs.h"
#include "cli/plugin_run.h"
#include "cli/state_commands.h"
#include "cli/validate.h"
#include "console/output.h"
#include "engine/adopt.h"
#include "engine/apply.h"
#include "engine/config_file.h"
#include "engine/plan.h"
#include "engine/plan_json.h"
#include "engine/refresh.h"
#include "engine/run_control.h"
#include "engine/saved_plan.h"
#include "engine/state_file.h"
#include "engine/state_lock.h"
#include "rpc/session.h"

namespace plugin_host {

// Written by hand and printed for --help without a command, while "COMMAND --help" is built from
// kCommands and kOptions in command_line.cpp. A new command or option belongs in both places.
const char kUsage[] = R"(Usage: plugin-host [options] COMMAND [ARGS]

Drives the PowerDNS provider plugin as the Varnel host does, from a JSON configuration
file and a JSON state file.

Commands:
  validate CONFIG        check CONFIG with the plugin's schema and validation (no server)
  plan CONFIG            show what apply would do (-out FILE: save it for apply FILE)
  apply CONFIG           plan, ask, then create, change, replace, destroy to match CONFIG
  apply PLAN             apply a plan saved by plan -out, if nothing moved since
  refresh                read every object in the state back from the server
  import ADDRESS ID      bring an existing object under management at ADDRESS
                         (--print-config: print its configuration)
  adopt ZONE --config-out FILE
                         import a live zone and all its record sets, and write FILE,
                         a configuration that matches them (--whole-zone: the sets as
                         one powerdns_zone_records)
  destroy [CONFIG]       plan the destroy of every object in the state, ask, destroy
                         (CONFIG or --config: the provider settings)
  show                   print the state
  state list             list the objects of the state
  state show ADDRESS     print one object of the state
  state rm ADDRESS...    forget objects (they stay on the server)
  state mv FROM TO       give an object of the state a new address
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
  -out FILE              plan saves the plan in FILE, for apply FILE
  -target ADDRESS        plan and apply only ADDRESS and what it depends on (repeatable)
  -replace ADDRESS       replace ADDRESS even when nothing changed (repeatable)
  -refresh-only          plan and apply only what the refresh found changed on the server
  -json                  plan and show print JSON (format_version 1.0)
  --no-mtls              talk to the plugin without mutual TLS
  --log FILE             append everything the plugin logs to FILE
  -v, --verbose          show every plugin log line (default: warnings and errors)
  -h, --help             this text; after a command, that command's options
  --version              plugin-host's version
Each long option takes one dash or two, and its value as -opt VALUE or -opt=VALUE.
)";

namespace {

// Serves for a single Execute: a saved plan overwrites parts of options_, and import moves stored_
// away. options_ is a copy, so the caller's Options stay as parsed.
class Run {
 public:
  explicit Run(const Options& options) : options_(options), log_(options) {}

  int Execute() {
    // The key is registered before any other step, so it is known ahead of the run's first
    // message.
    if (const char* key = std::getenv("PDNS_API_KEY")) AddSecret(key);
    const std::string& cmd = options_.command;
    if (cmd == "apply") {
      // Settled first, because a saved plan replaces config_path, targets, replace and
      // refresh_only, and a set saved_ also lifts the need for a terminal just below.
      if (auto taken = TakeSavedPlan(); !taken) return Fail(taken.error());
    }
    // Tested ahead of the lock and the plugin launch, so a run that nobody could approve neither
    // waits nor starts a process. It returns 2 even if the plan would have held no changes, as
    // that is not known yet.
    if ((cmd == "apply" || cmd == "destroy") && !saved_ && !options_.auto_approve && !CanAsk()) {
      PrintErr(absl::StrFormat(
          "Error: %s asks for approval on a terminal; without one, give --auto-approve. "
          "Nothing was changed.",
          cmd));
      return 2;
    }

    // One writer of a state at a time, from before it is read until the end.
    std::optional<StateLock> lock;
    // plan, schema and docs take no lock, as they do not write the state. The lock object lives
    // until Execute returns, so it spans both WithSession and the session's Stop.
    if (cmd == "apply" || cmd == "destroy" || cmd == "refresh" || cmd == "import" ||
        cmd == "adopt") {
      auto acquired = StateLock::Acquire(options_.state_path, options_.lock_timeout);
      if (!acquired) return Fail(acquired.error());
      lock.emplace(std::move(*acquired));
    }

    // Everything that can be checked before the plugin starts is.
    if (auto checked = CheckBeforeLaunch(); !checked) return Fail(checked.error());

    auto session = LaunchPlugin(options_, log_);
    if (!session) return Fail(session.error());
    session_ = std::move(*session);

    int status = WithSession();
    // A plugin that fails to stop turns the status into 1 even when the command succeeded, and it
    // also replaces plan's 2 for "changes".
    if (auto stopped = session_->Stop(); !stopped) {
      Report(stopped.error());
      status = 1;
    }
    // Every log line of the plugin is in once it has ended.
    std::vector<std::pair<std::string, schema::Value>> objects = configured_;
    for (const auto& [address, object] : stored_) objects.emplace_back(address, object.value);
    for (const std::string& line : log_.retries().Lines(objects)) Say(line);
    return status;
  }

 private:
  // The configuration and state files, the saved plan, moves, and the command's arguments.
  base::Status CheckBeforeLaunch() {
    const std::string& cmd = options_.command;
    // Commands that can do without a configuration may leave config_path empty. config_file_ then
    // stays unset, and WithSession builds a null provider object instead.
    if (!options_.config_path.empty()) {
      auto file = ConfigFile::Read(options_.config_path);
      if (!file) return base::Fail(file.error());
      AddSecret(file->ApiKey());
      config_file_ = std::move(*file);
    }
    if (cmd != "schema" && cmd != "docs") {
      auto state = ReadState(options_.state_path);
      if (!state) return base::Fail(state.error());
      stored_ = std::move(*state);
      // The hash covers the state as StateJson writes it out again, not the file's raw bytes, and
      // is taken before ApplyMoves edits stored_. SavePlan records this same value, so plan and
      // apply PLAN compare like with like.
      state_sha256_ = Sha256Hex(StateJson(stored_));
      if (saved_) {
        if (auto same = SavedPlanHolds(); !same) return base::Fail(same.error());
      }
      if (config_file_) {
        // Moves change stored_ in memory only. They reach the file when a command later saves the
        // state, so plan reports them without writing.
        auto moved = ApplyMoves(config_file_->moves(), stored_);
        if (!moved) return base::Fail(moved.error());
        for (const std::string& line : *moved) Say(line);
      }
    }
    if (cmd == "import") {
      auto parts = SplitAddress(options_.args[0]);
      if (!parts) {
        return base::Fail(base::Error(
            absl::StrFormat("%s is no address; an address is TYPE.NAME, as powerdns_zone.example",
                            options_.args[0])));
      }
      // Looked up after the moves, so the address is tested against the state as the
      // configuration's moves leave it.
      if (stored_.contains(options_.args[0])) {
        return base::Fail(base::Error(absl::StrFormat(
            "%s is already in the state %s; it can be imported only to a new address",
            options_.args[0], options_.state_path)));
      }
    }
    if (cmd == "adopt") {
      // The provider settings are not checked yet, so an empty value stands in their place.
      // WithSession builds the same request again with the real ones.
      if (auto ok = CheckAdopt(AdoptRequestOf({}), stored_); !ok) return base::Fail(ok.error());
    }
    return base::Ok();
  }

  AdoptRequest AdoptRequestOf(schema::Value provider) const {
    return {options_.args[0],    options_.config_out,  options_.state_path,
            std::move(provider), options_.parallelism, options_.whole_zone};
  }

  int Fail(const base::Error& error) {
    Report(error);
    return 1;
  }

  // A line about the run: beside the plan, or on standard error when standard output is JSON.
  void Say(std::string_view line) const { (options_.json ? PrintErr : PrintOut)(line); }

  // apply PLAN: the saved plan's configuration and options become the run's.
  base::Status TakeSavedPlan() {
    // The result has two layers: an error stops the run, while a success that holds nothing means
    // args[0] is no saved plan, and apply goes on with it as the configuration.
    auto saved = ReadSavedPlan(options_.args[0]);
    if (!saved) return base::Fail(saved.error());
    if (!*saved) return base::Ok();
    // The plan's own values overwrite these fields below, so options given beside it would be lost
    // in silence. They are refused instead.
    if (!options_.targets.empty() || !options_.replace.empty() || options_.refresh_only) {
      return base::Fail(absl::StrFormat(
          "%s is a saved plan, which holds its own -target, -replace and -refresh-only",
          options_.args[0]));
    }
    saved_ = std::move(**saved);
    options_.config_path = saved_->config_path;
    options_.targets = saved_->targets;
    options_.replace = saved_->replace;
    options_.refresh_only = saved_->refresh_only;
    return base::Ok();
  }

  // The configuration and the state are those the saved plan was made from.
  base::Status SavedPlanHolds() const {
    const std::string& plan = options_.args[0];
    // config_file_ is set by now, because TakeSavedPlan put the plan's configuration path into
    // config_path and CheckBeforeLaunch reads that file first.
    if (Sha256Hex(config_file_->text()) != saved_->config_sha256) {
      return base::Fail(absl::StrFormat(
          "%s: the configuration %s has changed since the plan was made; make a new plan", plan,
          saved_->config_path));
    }
    // Only the hash decides. The paths merely choose the message: equal paths mean the state has
    // changed, different ones that the plan was made with another state.
    if (state_sha256_ != saved_->state_sha256) {
      return base::Fail(
          saved_->state_path == options_.state_path
              ? absl::StrFormat(
                    "%s: the state %s has changed since the plan was made; make a new plan", plan,
                    options_.state_path)
              : absl::StrFormat("%s: the plan was made with the state %s, not %s", plan,
                                saved_->state_path, options_.state_path));
    }
    return base::Ok();
  }

  // plan -out FILE, never over the configuration or the state.
  base::Status SavePlan(std::vector<SavedChange> changes) const {
    for (const std::string& taken : {options_.config_path, options_.state_path}) {
      std::error_code ec;
      // equivalent compares the files themselves, so a link or another spelling of the path is
      // caught. With ec it returns false instead of throwing when a file does not exist, as is
      // usual for a new FILE.
      if (std::filesystem::equivalent(options_.plan_out, taken, ec)) {
        return base::Fail(absl::StrFormat("-out %s would overwrite %s; name another file",
                                          options_.plan_out, taken));
      }
    }
    SavedPlan plan;
    // Absolute, so that apply PLAN finds the configuration from another directory. state_path is
    // kept as given, since SavedPlanHolds uses it only to word its message.
    plan.config_path = std::filesystem::absolute(options_.config_path).string();
    plan.config_sha256 = Sha256Hex(config_file_->text());
    plan.state_path = options_.state_path;
    plan.state_sha256 = state_sha256_;
    plan.targets = options_.targets;
    plan.replace = options_.replace;
    plan.refresh_only = options_.refresh_only;
    plan.changes = std::move(changes);
    if (auto written = WriteFileAtomically(options_.plan_out, SavedPlanJson(plan)); !written) {
      return written;
    }
    Say(absl::StrFormat("Saved the plan to %s; plugin-host apply %s applies exactly it.",
                        options_.plan_out, options_.plan_out));
    return base::Ok();
  }

  // apply PLAN goes ahead only with the changes the plan showed.
  base::Status SameAsSaved(const std::vector<SavedChange>& now) const {
    std::string differs = ChangesDiffer(saved_->changes, now);
    if (differs.empty()) return base::Ok();
    return base::Fail(absl::StrFormat(
        "%s: the server has changed since the plan was made (%s); nothing was changed: make a "
        "new plan",
        options_.args[0], differs));
  }

  // What a plan's changes go to once shown: the file of -out, or the comparison with the saved
  // plan that apply PLAN makes.
  base::Status Planned(const std::vector<SavedChange>& changes) const {
    // Only plan accepts -out and only apply sets saved_, so at most one of the two branches runs.
    if (!options_.plan_out.empty()) {
      if (auto saved = SavePlan(changes); !saved) return saved;
    }
    if (saved_) return SameAsSaved(changes);
    return base::Ok();
  }

  int WithSession() {
    const std::string& cmd = options_.command;
    // schema and docs need the plugin alone, so they return before any provider is configured.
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
      for (const auto& r : config.resources) configured_.emplace_back(r.address, r.value);
    } else {
      config.provider = schema::NullObject(session_->schema().provider.type);
    }
    if (cmd == "destroy") {
      // Returns before ConfigureProvider, so destroying from an empty state does not depend on the
      // provider accepting its settings.
      if (stored_.empty()) {
        PrintOut(absl::StrFormat("Nothing to destroy: the state %s holds no objects.",
                                 options_.state_path));
        return 0;
      }
      // With no resources configured, planning finds every stored object unwanted, which is how
      // destroy shares PlanThenApply with apply. The provider settings are kept, since the plugin
      // still has to reach the server.
      config.resources.clear();
    }
    auto configured = session_->ConfigureProvider(config.provider);
    if (!configured) return Fail(configured.error());
    if (cmd == "import") return Import();
    if (cmd == "adopt") {
      auto adopted = Adopt(*session_, *configured, AdoptRequestOf(config.provider), log_.Sink());
      return adopted ? 0 : Fail(adopted.error());
    }

    auto refreshed = RefreshState(*session_, stored_, options_.parallelism);
    if (!refreshed) return Fail(refreshed.error());
    if (options_.refresh_only) return RefreshOnly(std::move(*refreshed));
    for (const Drift& d : refreshed->drift) {
      // A null after means the object no longer exists on the server. Other drift gets no line
      // here; -refresh-only, which renders the drift as its plan, has already returned.
      if (!d.after.is_null()) continue;
      Say(d.address + (cmd == "plan" ? ": Gone from the server; apply removes it from the state"
                                     : ": Gone from the server; removed from the state"));
    }
    if (cmd == "refresh") {
      StateStore store(options_.state_path, std::move(refreshed->objects));
      if (auto saved = store.Save(); !saved) return Fail(saved.error());
      PrintOut(absl::StrFormat("Refresh complete: %d objects in %s.", store.Snapshot().size(),
                               options_.state_path));
      return 0;
    }
    return PlanThenApply(config.resources, std::move(*refreshed));
  }

  // The plan of the configured resources against the refreshed state; shown, saved or compared
  // with the saved plan; then, but for plan, approved and applied.
  int PlanThenApply(const std::vector<ResourceConfig>& resources, Refreshed refreshed) {
    const std::string& cmd = options_.command;
    PlanOptions plan_options{options_.targets, options_.replace, options_.parallelism};
    auto changes = PlanChanges(*session_, refreshed.objects, resources, plan_options);
    if (!changes) return Fail(changes.error());
    if (options_.json) {
      PrintOut(PlanJson(session_->schema(), *changes, refreshed.drift, false));
    } else if (!saved_) {
      PrintOut("\n" + RenderPlan(session_->schema(), *changes));
      if (!options_.targets.empty()) {
        PrintOut("The plan covers only the targets and what they depend on.");
      }
    }
    // Comes after the plan is worked out and before any question or write, so a saved plan whose
    // changes differ ends here with the state file and the server as they were.
    if (auto planned = Planned(SavedChanges(*changes)); !planned) return Fail(planned.error());
    if (saved_) {
      PlanCounts n = CountChanges(*changes);
      PrintOut(absl::StrFormat(
          "The saved plan %s: %d to add, %d to change, %d to replace, %d to destroy.",
          options_.args[0], n.add, n.change, n.replace, n.destroy));
    }
    const int to_change = CountChanges(*changes).total();
    // With --detailed-exitcode, 3 changes exit with 2 and none with 0; without it both exit with
    // 0. plan leaves before any Save, so the refreshed state is not written.
    if (cmd == "plan") return options_.detailed_exitcode && to_change > 0 ? 2 : 0;
    return ApplyApproved(std::move(refreshed.objects), *changes, to_change);
  }

  // Once approved, the state as refreshed saved, then the changes applied into it.
  int ApplyApproved(StateObjects objects, const std::vector<Change>& changes, int to_change) {
    // Destroy speaks of destroying; everything else of applying.
    const bool destroy = options_.command == "destroy";
    const char* title = destroy ? "Destroy" : "Apply";
    // With nothing to change there is no question, yet the refreshed state is still saved below. A
    // refusal returns before that first Save, so what the refresh found is not kept either.
    if (to_change > 0 &&
        !Approved(destroy ? absl::StrFormat("Destroy these %d objects? Only \"yes\" goes ahead: ",
                                            to_change)
                          : std::string("Apply these changes? Only \"yes\" goes ahead: "))) {
      PrintOut(absl::StrFormat("%s cancelled: nothing was changed.", title));
      return 1;
    }
    StateStore store(options_.state_path, std::move(objects));
    // Saved ahead of the first change, so if the state file cannot be written, the run stops while
    // the server is still untouched.
    if (auto saved = store.Save(); !saved) return Fail(saved.error());
    if (to_change == 0) return 0;
    ApplyCounts n = ApplyChanges(*session_, store, changes, options_.parallelism);
    // Runs even when some changes failed. If this save itself fails, the status is 1 although
    // objects on the server may already have changed.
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

  // Yes from --auto-approve, a saved plan (approved when it was read) or the person asked.
  bool Approved(std::string_view question) const {
    // Evaluated left to right, so the person is asked only when neither of the other two grants
    // approval.
    return options_.auto_approve || saved_ || AskYes(question);
  }

  // plan -refresh-only shows what the server changed; apply -refresh-only writes it into the
  // state, changing nothing on the server.
  int RefreshOnly(Refreshed refreshed) {
    if (options_.json) {
      PrintOut(PlanJson(session_->schema(), {}, refreshed.drift, true));
    } else {
      PrintOut("\n" + RenderDrift(session_->schema(), refreshed.drift));
    }
    // The drift takes the place of the list of changes, so -out and the comparison with a saved
    // plan work the same for both kinds of plan.
    if (auto planned = Planned(SavedChanges(refreshed.drift)); !planned) {
      return Fail(planned.error());
    }
    if (options_.command == "plan") {
      return options_.detailed_exitcode && !refreshed.drift.empty() ? 2 : 0;
    }
    // Without drift nothing is asked, but the state is still written below.
    if (!refreshed.drift.empty() &&
        !Approved("Write what the server holds into the state? Only \"yes\" goes ahead: ")) {
      PrintOut("Apply cancelled: nothing was changed.");
      return 1;
    }
    StateStore store(options_.state_path, std::move(refreshed.objects));
    if (auto saved = store.Save(); !saved) return Fail(saved.error());
    PrintOut(
        absl::StrFormat("\nApply complete: the state %s holds what the server holds (%d "
                        "objects); nothing was changed on the server.",
                        options_.state_path, store.Snapshot().size()));
    return 0;
  }

  int Import() {
    const std::string& address = options_.args[0];
    const std::string& id = options_.args[1];
    // Dereferenced without a test, because CheckBeforeLaunch has already refused an address that
    // does not split.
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
    // The plugin's import answer is only the starting point for Read, and it is Read's value that
    // gets stored. A null value there means the ID matches nothing on the server, so the run fails
    // before the state is touched.
    auto read =
        session_->Read(address, type, imported->front().value, imported->front().private_data);
    if (!read) return Fail(read.error());
    if (read->value.is_null()) {
      return Fail(base::Error(absl::StrFormat(
          "%s: cannot import: no object with ID %s exists on the server", address, id)));
    }
    // The store starts from the whole state, moves included, so saving keeps the other objects
    // beside the new one.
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

  int PrintSchema() {
    const HostSchema& s = session_->schema();
    auto block_text = [](const BlockInfo& block) {
      // A first pass finds the widest name and type, so that the second can line up the columns.
      // The flags column is 18 wide, exactly the length of "optional, computed".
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
        // The casts are needed because a width given through * must be an int. Without a
        // description the line would end in padding, which the loop below trims.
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

  Options options_;  // apply PLAN: with the saved plan's configuration and options
  PluginLog log_;
  std::optional<ConfigFile> config_file_;
  std::optional<SavedPlan> saved_;  // apply PLAN
  StateObjects stored_;
  std::string state_sha256_;  // of the state as read, before any move
  std::vector<std::pair<std::string, schema::Value>> configured_;  // for the retry lines
  // Declared last and so destroyed first, while log_, which LaunchPlugin was given, still exists.
  std::unique_ptr<Session> session_;
};

}  // namespace

std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  struct Unit {
    std::string_view suffix;
    int64_t ms;
  };
  // The order matters. "500ms" also ends in "s", so "ms" has to be tried before it. The empty
  // suffix matches any text, so it comes last and makes a plain "30" mean 30 seconds. "2m" gives
  // 120000 ms.
  constexpr Unit kUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"", 1000}};
  for (const Unit& unit : kUnits) {
    if (!text.ends_with(unit.suffix)) continue;
    std::string_view number = text.substr(0, text.size() - unit.suffix.size());
    // The bound below divides the limit instead of multiplying the number, so a huge value cannot
    // overflow: for "m" the most is 86400000 / 60000 = 1440. Text that leaves no plain number, as
    // "1d", gives nullopt.
    auto n = base::ParseInt64(number);
    // A day at the most: beyond that a wait is a mistake.
    if (!n || *n < 0 || *n > 86400000 / unit.ms) return std::nullopt;
    return std::chrono::milliseconds(*n * unit.ms);
  }
  return std::nullopt;
}

int RunCommand(const Options& options) {
  if (options.command == "validate") return RunValidate(options);
  if (options.command == "show") return RunShow(options);
  if (options.command == "state") return RunState(options);
  // Set up before Run starts, since AskYes watches Interrupted() to take Ctrl-C as a no.
  CatchInterrupts();
  return Run(options).Execute();
}

}  // namespace plugin_host
