/*
 * Carries out planned changes through the plugin session, several at a time, and records each
 * outcome in the state store. The changes become a graph of operations in which an edge means that
 * one must finish before another may start. Worker threads take operations from a ready queue, run
 * them without holding the lock, and then release those that waited. An operation that fails or is
 * skipped still releases its dependents, but marks them so that they are reported as not started.
 * The graph is built completely before the first worker runs.
 */
#include "engine/apply.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/mutex.h"
#include "console/output.h"
#include "engine/links.h"
#include "engine/progress.h"
#include "engine/run_control.h"
#include "http/transport.h"
#include "json/json_value.h"
#include "schema/resource_data.h"

namespace plugin_host {
namespace {

enum class OpKind { kCreate, kUpdate, kDestroy };

// One call to the plugin. A replace is made of two of these for the same change, a destroy and a
// create; every other change that does something has one.
struct Op {
  size_t change;
  OpKind kind;
  // Set on both ops of a replace. It selects the private data the destroy sends and makes the pair
  // count as one replacement.
  bool half_of_replace = false;
  std::vector<size_t> dependents;
  int waiting = 0;         // unfinished ops this one waits for
  std::string blocked_by;  // address of a failed or skipped op it waited for
};

// Uses the steady clock, so an adjustment of the system time cannot distort the duration;
// fractions of a millisecond are cut off.
std::string Elapsed(std::chrono::steady_clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  return absl::StrFormat("%d ms", ms);
}

class Applier {
 public:
  // Only references are kept, so the session, the store and the changes must outlive the Applier.
  Applier(Session& session, StateStore& store, const std::vector<Change>& changes)
      : session_(session), store_(store), changes_(changes) {
    BuildOps();
  }

  ApplyCounts Run(int parallelism) {
    {
      base::MutexLock lock(mu_);
      for (size_t i = 0; i < ops_.size(); ++i) {
        // Starts the queue with the operations that wait for nothing; Work adds the others as
        // their counts reach zero.
        if (ops_[i].waiting == 0) ready_.push_back(i);
      }
      remaining_ = ops_.size();
    }
    // Three operations with a parallelism of 10 get three threads, and a parallelism of 0 or less
    // counts as 1. Without operations no thread starts and the counts stay zero.
    size_t threads = std::min(ops_.size(), static_cast<size_t>(std::max(parallelism, 1)));
    // A run of destroys only (the destroy command) speaks of destroying.
    const bool destroys = std::all_of(ops_.begin(), ops_.end(), [](const Op& op) {
      return op.kind == OpKind::kDestroy && !op.half_of_replace;
    });
    Progress progress(destroys ? "Destroying" : "Applying", ops_.size());
    progress_ = &progress;
    {
      // The closing brace of this block joins the threads, so no worker can still be using
      // progress_ when it is cleared below.
      std::vector<std::jthread> workers;
      for (size_t t = 0; t < threads; ++t) workers.emplace_back([this] { Work(); });
    }
    progress_ = nullptr;
    base::MutexLock lock(mu_);
    return counts_;
  }

 private:
  void BuildOps() {
    // Maps each change to the index of its op, if it has one. An update is entered in create_of,
    // so it is ordered like a create.
    std::vector<std::optional<size_t>> create_of(changes_.size()), destroy_of(changes_.size());
    auto add = [&](size_t change, OpKind kind, bool half) {
      // Returns an index, not a pointer, because ops_ may reallocate while it grows.
      ops_.push_back({change, kind, half, {}, 0, ""});
      return ops_.size() - 1;
    };
    // Adds to both sides at once. If the same pair is linked twice, `after` waits for two and is
    // released twice, so its count still reaches zero.
    auto edge = [&](size_t before, size_t after) {
      ops_[before].dependents.push_back(after);
      ++ops_[after].waiting;
    };
    for (size_t i = 0; i < changes_.size(); ++i) {
      switch (changes_[i].action) {
        case Action::kNoChange:
          break;
        case Action::kCreate:
          create_of[i] = add(i, OpKind::kCreate, false);
          break;
        case Action::kUpdate:
          create_of[i] = add(i, OpKind::kUpdate, false);
          break;
        case Action::kDestroy:
          destroy_of[i] = add(i, OpKind::kDestroy, false);
          break;
        case Action::kReplace:
          destroy_of[i] = add(i, OpKind::kDestroy, true);
          create_of[i] = add(i, OpKind::kCreate, true);
          edge(*destroy_of[i], *create_of[i]);
          break;
      }
    }
    // A rename without a move: the old address's destroy first, then the new one's create.
    const std::vector<std::optional<size_t>> destroys_first = DestroysFirst(changes_);
    for (size_t i = 0; i < changes_.size(); ++i) {
      // Dereferences destroy_of unchecked, which relies on DestroysFirst naming only changes that
      // have a destroy op.
      if (destroys_first[i] && create_of[i]) edge(*destroy_of[*destroys_first[i]], *create_of[i]);
    }
    for (const Link& link : kLinks) {
      // Multimaps, because several targets can share a key, and the linking object is then ordered
      // against each of them.
      std::multimap<std::string, size_t> target_creates, target_destroys;
      for (size_t i = 0; i < changes_.size(); ++i) {
        const Change& c = changes_[i];
        if (c.type != link.target_type) continue;
        // Creates are matched by the planned values and destroys by the prior ones, since a link
        // may point elsewhere after the change.
        if (create_of[i]) target_creates.emplace(LinkKey(c.planned, link.target_attribute), i);
        if (destroy_of[i]) target_destroys.emplace(LinkKey(c.prior, link.target_attribute), i);
      }
      for (size_t i = 0; i < changes_.size(); ++i) {
        const Change& c = changes_[i];
        if (c.type != link.type) continue;
        if (create_of[i]) {
          auto [b, e] = target_creates.equal_range(LinkKey(c.planned, link.attribute));
          for (auto it = b; it != e; ++it) edge(*create_of[it->second], *create_of[i]);
        }
        if (destroy_of[i]) {
          auto [b, e] = target_destroys.equal_range(LinkKey(c.prior, link.attribute));
          // The reverse of the creation order: the linking object goes before its target. If both
          // are replaced, the sequence is linking destroy, target destroy, target create, linking
          // create.
          for (auto it = b; it != e; ++it) edge(*destroy_of[i], *destroy_of[it->second]);
        }
      }
    }
  }

  // The lock is held except while an operation runs or a skip is printed, so the queue and the
  // counters change together.
  void Work() {
    base::MutexLock lock(mu_);
    while (true) {
      while (ready_.empty() && remaining_ != 0) cv_.wait(mu_);
      // The wait ends with an empty queue only when nothing remains, so this is the worker's
      // regular exit.
      if (ready_.empty()) return;
      size_t index = ready_.front();
      ready_.pop_front();
      // The reference stays valid while the lock is released, because ops_ no longer changes size
      // once the constructor is done.
      Op& op = ops_[index];
      // The first reason that applies is the one printed, with a failed predecessor ahead of the
      // conditions that stop the whole run.
      std::string why_not = op.blocked_by.empty() ? "" : op.blocked_by + " did not complete";
      if (why_not.empty() && Interrupted()) why_not = "interrupted";
      if (why_not.empty() && !save_error_.empty()) why_not = "the state could not be saved";
      if (why_not.empty() && unreachable_) why_not = "the server is not reachable";
      bool ok = false;
      if (!why_not.empty()) {
        ++counts_.skipped;
        lock.Unlock();
        PrintOut(absl::StrFormat("%s: Not started: %s", changes_[op.change].address, why_not));
        lock.Lock();
      } else {
        lock.Unlock();
        ok = Execute(op);
        lock.Lock();
      }
      progress_->Step();
      for (size_t d : op.dependents) {
        // Keeps the first blocker. Skipped operations pass this on as well: if A fails, B names A,
        // and C, which waits only for B, names B.
        if (!ok && ops_[d].blocked_by.empty()) ops_[d].blocked_by = changes_[op.change].address;
        // Counted down after a failure too; otherwise the dependents would never become ready and
        // remaining_ would never reach zero.
        if (--ops_[d].waiting == 0) ready_.push_back(d);
      }
      // Wakes the waiting workers either to take newly ready operations or, at zero, to let them
      // all return.
      if (--remaining_ == 0 || !ready_.empty()) cv_.notify_all();
    }
  }

  // Announces the operation and has the plugin apply it.
  ApplyResult Call(const Op& op, const Change& c) {
    if (op.kind == OpKind::kDestroy) {
      PrintOut(absl::StrFormat("%s: Destroying... [id=%s]", c.address, schema::IdOf(c.prior)));
      // The destroy half of a replace hands back the stored private data, as a destroy plan
      // would.
      return session_.Apply(c.address, c.type, c.prior, schema::Value::Null(),
                            schema::Value::Null(),
                            op.half_of_replace ? c.prior_private : c.planned_private);
    }
    if (op.kind == OpKind::kUpdate) {
      PrintOut(absl::StrFormat("%s: Modifying... [id=%s]", c.address, schema::IdOf(c.prior)));
    } else {
      PrintOut(absl::StrFormat("%s: Creating...", c.address));
    }
    // A create passes null as the prior value even within a replace, where c.prior still describes
    // the object that was just destroyed.
    return session_.Apply(c.address, c.type,
                          op.kind == OpKind::kCreate ? schema::Value::Null() : c.prior, c.planned,
                          c.config, c.planned_private);
  }

  // Puts what the plugin answered into the state.
  base::Status Record(const Op& op, const Change& c, const ApplyResult& result) {
    // After a failed destroy the object may still be there: it stays in the state.
    if (op.kind == OpKind::kDestroy && result.failed) return base::Ok();
    // Reached by failed creates and updates as well, so an object the plugin returned despite an
    // error is kept in the state.
    if (result.value.is_null()) return store_.Remove(c.address);
    const BlockInfo& block = *session_.schema().Resource(c.type);
    return store_.Put(c.address, {c.type, block.version, result.private_data, "", result.value});
  }

  // Runs one operation and records its outcome in the state; true when it succeeded.
  bool Execute(const Op& op) {
    const Change& c = changes_[op.change];
    auto start = std::chrono::steady_clock::now();
    const bool destroy = op.kind == OpKind::kDestroy;
    // Both the plugin call and the recording below run without mu_, so session_ and store_ are
    // used by several workers at once.
    ApplyResult result = Call(op, c);
    if (result.error) Report(*result.error);
    // The plugin fails every call at once until the server answers: starting more only adds
    // errors.
    const bool unreachable = std::any_of(
        result.diagnostics.begin(), result.diagnostics.end(),
        [](const auto& d) { return d.summary.find(http::kUnreachableNote) != std::string::npos; });

    base::Status saved = Record(op, c, result);
    if (!saved) {
      Report(saved.error());
      // This lock ends with the block, before the function takes mu_ again below.
      base::MutexLock lock(mu_);
      save_error_ = saved.error().message();
    }

    base::MutexLock lock(mu_);
    // Once set, it stays set for the rest of the run: operations already under way finish, and
    // those not yet started are skipped.
    unreachable_ |= unreachable;
    // A change the plugin made but the store could not save counts as failed too, and its
    // dependents are not started.
    if (result.failed || !saved) {
      ++counts_.failed;
      return false;
    }
    std::string took = Elapsed(start);
    if (destroy) {
      // The destroy half is left out here because the create half counts the whole replace: one
      // replace gives replaced 1, destroyed 0 and added 0.
      if (!op.half_of_replace) ++counts_.destroyed;
      PrintOut(absl::StrFormat("%s: Destruction complete after %s", c.address, took));
    } else if (op.kind == OpKind::kUpdate) {
      ++counts_.changed;
      PrintOut(absl::StrFormat("%s: Modifications complete after %s [id=%s]", c.address, took,
                               schema::IdOf(result.value)));
    } else {
      ++(op.half_of_replace ? counts_.replaced : counts_.added);
      PrintOut(absl::StrFormat("%s: Creation complete after %s [id=%s]", c.address, took,
                               schema::IdOf(result.value)));
    }
    return true;
  }

  Session& session_;
  StateStore& store_;
  const std::vector<Change>& changes_;
  std::vector<Op> ops_;
  Progress* progress_ = nullptr;  // while Run runs

  base::Mutex mu_;
  // The `_any` variant is needed because it waits on a base::Mutex, while std::condition_variable
  // accepts only a lock on std::mutex.
  std::condition_variable_any cv_;
  std::deque<size_t> ready_ ABSL_GUARDED_BY(mu_);
  size_t remaining_ ABSL_GUARDED_BY(mu_) = 0;
  ApplyCounts counts_ ABSL_GUARDED_BY(mu_);
  // Not empty once a save has failed; Work then skips whatever has not started.
  std::string save_error_ ABSL_GUARDED_BY(mu_);
  bool unreachable_ ABSL_GUARDED_BY(mu_) = false;  // an operation found the server unreachable
};

}  // namespace

// Failures are printed along the way and show up in the returned counts, not as an error. Returns
// once every operation has finished or been skipped.
ApplyCounts ApplyChanges(Session& session, StateStore& store, const std::vector<Change>& changes,
                         int parallelism) {
  Applier applier(session, store, changes);
  return applier.Run(parallelism);
}

}  // namespace plugin_host
