// Diagnostics and attribute paths as the framework produces them, and their protocol form.
//
//   Diagnostics diags;
//   diags.push_back(Diagnostic::Error("Null value found in list", "Null values are ...",
//                                     AttributePath{}.Attr("records")));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace schema {

// One step: an attribute name, a map or set element keyed by string, or a list index.
struct PathStep {
  enum class Kind { kAttribute, kElementKeyString, kElementKeyInt };
  Kind kind;
  std::string name;   // kAttribute, kElementKeyString
  int64_t index = 0;  // kElementKeyInt
  friend bool operator==(const PathStep&, const PathStep&) = default;
};

struct AttributePath {
  std::vector<PathStep> steps;
  AttributePath Attr(std::string name) const;
  AttributePath Key(std::string key) const;
  AttributePath Index(int64_t index) const;
  friend bool operator==(const AttributePath&, const AttributePath&) = default;
};

struct Diagnostic {
  enum class Severity { kError = 1, kWarning = 2 };
  Severity severity = Severity::kError;
  std::string summary;
  std::string detail;
  std::optional<AttributePath> path;

  static Diagnostic Error(std::string summary, std::string detail = "",
                          std::optional<AttributePath> path = std::nullopt);
  static Diagnostic Warning(std::string summary);
  static Diagnostic FromError(const base::Error& error);
};

using Diagnostics = std::vector<Diagnostic>;

bool HasError(const Diagnostics& diags);

}  // namespace schema
