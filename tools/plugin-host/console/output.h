// What plugin-host prints: whole lines under one lock, with every registered secret (the API
// key) masked, to standard output (plans, progress) or standard error (diagnostics, plugin log).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "schema/diagnostics.h"

namespace plugin_host {

// Registers a text that must never be printed. REQUIRES: called before other threads print.
void AddSecret(std::string secret);

// `text` with every registered secret replaced by "(sensitive)".
std::string Redact(std::string_view text);

// Write `text` (a line feed is added when missing), redacted.
void PrintOut(std::string_view text);
void PrintErr(std::string_view text);

// Writes `text` to standard output without a line feed, redacted: a question's prompt.
void PrintPrompt(std::string_view text);

// True when standard output is a terminal.
bool OutputIsTerminal();

// On a terminal, a last line that every printed line scrolls above and that is redrawn below
// it, as "Applying [37/500]"; an empty text removes it. Off a terminal it prints nothing.
void SetStatus(std::string_view text);

// "Error: summary" / "Warning: summary", then where it was found (resource address and
// attribute path) and the detail, indented. Returns true for an error.
bool PrintDiagnostic(std::string_view where, const schema::Diagnostic& diag);

// Prints every diagnostic; true when any is an error.
template <typename Diags>
bool PrintDiagnostics(std::string_view where, const Diags& diags) {
  bool error = false;
  for (const auto& d : diags) error |= PrintDiagnostic(where, d);
  return error;
}

// ".records[\"a\"]" style text of an attribute path.
std::string PathText(const schema::AttributePath& path);

// "Error: message", but nothing for an error of kind kShown, which has been printed already.
void Report(const base::Error& error);

// An error of kind kShown: `what` failed, and why has been printed.
base::Error Shown(std::string_view what);

// Reports the error of each failed result; then fails with a Shown error when any failed.
base::Status ReportEach(const std::vector<base::Status>& results);

}  // namespace plugin_host
