/*
 * Builds attribute paths and diagnostics, and tells whether a list of diagnostics holds an error.
 * Each path method copies the path and appends one step to the copy, so a common prefix can be
 * extended for several children without being changed.
 */
#include "schema/diagnostics.h"

#include <algorithm>
#include <utility>

namespace schema {

AttributePath AttributePath::Attr(std::string name) const {
  AttributePath path = *this;
  path.steps.push_back(PathStep{PathStep::Kind::kAttribute, std::move(name)});
  return path;
}

AttributePath AttributePath::Key(std::string key) const {
  AttributePath path = *this;
  path.steps.push_back(PathStep{PathStep::Kind::kElementKeyString, std::move(key)});
  return path;
}

AttributePath AttributePath::Index(int64_t index) const {
  AttributePath path = *this;
  // An index step leaves its text empty and carries the position as a number.
  path.steps.push_back(PathStep{PathStep::Kind::kElementKeyInt, {}, index});
  return path;
}

Diagnostic Diagnostic::Error(std::string summary, std::string detail,
                             std::optional<AttributePath> path) {
  return Diagnostic{Severity::kError, std::move(summary), std::move(detail), std::move(path)};
}

Diagnostic Diagnostic::Warning(std::string summary) {
  return Diagnostic{Severity::kWarning, std::move(summary), {}, std::nullopt};
}

Diagnostic Diagnostic::FromError(const base::Error& error) { return Error(error.message()); }

// False for an empty list and for one that holds only warnings.
bool HasError(const Diagnostics& diags) {
  return std::any_of(diags.begin(), diags.end(), [](const Diagnostic& d) {
    return d.severity == Diagnostic::Severity::kError;
  });
}

}  // namespace schema
