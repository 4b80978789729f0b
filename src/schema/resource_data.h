// The per-call view of one object that callbacks receive. A get answers from the newest of:
// what the callback set, the planned or configured values, the prior state.
//
//   auto zone = data.GetString("zone");
//   data.SetStrings("records", contents);   // stored as the declared set, folding equal codes
//   data.SetId(rrset_id);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/declarations.h"
#include "schema/value.h"

namespace schema {

class ResourceData {
 public:
  // `attributes` must outlive the data. `state` and `planned` are objects of the attributes
  // (plus "id"), or null. The ID starts as the id of `state` (else of `planned`), else empty.
  ResourceData(const std::vector<Attribute>* attributes, Value state, Value planned);

  // The value, or the zero value of the attribute's type ("", 0, false, empty set) when null,
  // unknown or never given.
  Value Get(std::string_view key) const;
  // The value and whether it is set to something other than its zero value.
  std::pair<Value, bool> GetOk(std::string_view key) const;

  std::string GetString(std::string_view key) const;
  int64_t GetInt(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  // The values of a set of strings in set order.
  std::vector<std::string> GetSetList(std::string_view key) const;

  // Stores a value into the new state; a list given for a set attribute becomes the set,
  // folded by the attribute's hash. An unknown key is an error.
  base::Status Set(std::string_view key, Value value);
  base::Status SetString(std::string_view key, std::string value);
  base::Status SetInt(std::string_view key, int64_t value);
  base::Status SetStrings(std::string_view key, const std::vector<std::string>& values);

  const std::string& Id() const { return id_; }
  void SetId(std::string id) { id_ = std::move(id); }

  // Whether the planned value differs from the prior state's.
  bool HasChange(std::string_view key) const;

  // Whether the callback stored `key`.
  bool IsSet(std::string_view key) const;
  // The value the callback stored, else the planned value, else the prior one (raw: null and
  // unknown stay as they are).
  Value Raw(std::string_view key) const;

  const Value& state() const { return state_; }
  const Value& planned() const { return planned_; }
  const std::vector<Attribute>& declarations() const { return *attributes_; }

  // Warnings for the host. Configure sends them as warning diagnostics, also beside the
  // callback's error.
  void AddWarning(std::string summary) { warnings_.push_back(std::move(summary)); }
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  const Attribute* Find(std::string_view key) const;

  const std::vector<Attribute>* attributes_;
  Value state_;
  Value planned_;
  std::vector<std::pair<std::string, Value>> set_;  // what the callback stored
  std::string id_;
  std::vector<std::string> warnings_;
};

}  // namespace schema
