/*
 * Turns text into redacted output on descriptors 1 and 2. Text is masked by Redact before the lock
 * is taken, and print_mu then covers the writes and the remembered status line, so lines from
 * several threads do not mix. While a status is set, a printed line first clears it and then
 * redraws it underneath. Diagnostics and errors are built as one string and go through PrintErr,
 * so each comes out in a single piece.
 */
#include "console/output.h"

#include <unistd.h>

#include <vector>

#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/quote.h"

namespace plugin_host {
namespace {

base::Mutex print_mu;
std::string status ABSL_GUARDED_BY(print_mu);
std::vector<std::string>& Secrets() {
  static std::vector<std::string> secrets;
  return secrets;
}

// Returns the cursor to the start of the line and clears it.
constexpr std::string_view kClearLine = "\r\033[K";

void Print(int fd, std::string_view text) {
  std::string line = Redact(text);
  // The line feed is needed for the status too: it is redrawn right after this text and would
  // otherwise land on the same line.
  if (line.empty() || line.back() != '\n') line += '\n';
  base::MutexLock lock(print_mu);
  if (status.empty()) {
    (void)base::WriteAll(fd, line);
    return;
  }
  (void)base::WriteAll(1, kClearLine);
  (void)base::WriteAll(fd, line);
  (void)base::WriteAll(1, status);
}

}  // namespace

void AddSecret(std::string secret) {
  // An empty secret would match at every position, and the loop in Redact would then insert its
  // mask without end.
  if (!secret.empty()) Secrets().push_back(std::move(secret));
}

std::string Redact(std::string_view text) {
  std::string out(text);
  for (const auto& secret : Secrets()) {
    for (size_t pos = 0; (pos = out.find(secret, pos)) != std::string::npos;) {
      out.replace(pos, secret.size(), "(sensitive)");
      // Searching goes on behind the inserted mask, so a secret that is itself part of
      // "(sensitive)" cannot match its own replacement forever.
      pos += sizeof "(sensitive)" - 1;
    }
  }
  return out;
}

void PrintOut(std::string_view text) { Print(1, text); }
void PrintErr(std::string_view text) { Print(2, text); }

void PrintPrompt(std::string_view text) {
  std::string line = Redact(text);
  base::MutexLock lock(print_mu);
  (void)base::WriteAll(1, line);
}

bool OutputIsTerminal() {
  // Asked once, at the first call; later calls return the same answer even if descriptor 1 is
  // redirected in between.
  static const bool terminal = isatty(1) == 1;
  return terminal;
}

void SetStatus(std::string_view text) {
  if (!OutputIsTerminal()) return;
  std::string line = Redact(text);
  base::MutexLock lock(print_mu);
  // With no status before or after there is nothing to erase, so no control sequence is written.
  if (line.empty() && status.empty()) return;
  (void)base::WriteAll(1, std::string(kClearLine) + line);
  status = std::move(line);
}

std::string PathText(const schema::AttributePath& path) {
  std::string text;
  for (const schema::PathStep& step : path.steps) {
    switch (step.kind) {
      case schema::PathStep::Kind::kAttribute:
        // The dot goes only between steps: attribute record_set, index 0, attribute name gives
        // record_set[0].name.
        if (!text.empty()) text += '.';
        text += step.name;
        break;
      case schema::PathStep::Kind::kElementKeyString:
        text += '[' + base::Quote(step.name) + ']';
        break;
      case schema::PathStep::Kind::kElementKeyInt:
        text += absl::StrFormat("[%d]", step.index);
        break;
    }
  }
  return text;
}

bool PrintDiagnostic(std::string_view where, const schema::Diagnostic& diag) {
  bool warning = diag.severity == schema::Diagnostic::Severity::kWarning;
  std::string text = absl::StrFormat("%s: %s", warning ? "Warning" : "Error", diag.summary);
  std::string path = diag.path ? PathText(*diag.path) : "";
  if (!where.empty() || !path.empty()) {
    text += "\n  with ";
    text += where.empty() ? std::string_view("the plugin") : where;
    if (!path.empty()) text += ", attribute " + path;
  }
  if (!diag.detail.empty()) {
    for (std::string_view rest = diag.detail; !rest.empty();) {
      size_t nl = rest.find('\n');
      text += "\n  ";
      text += rest.substr(0, nl);
      // A line feed at the end of the detail leaves an empty rest, so "a\nb\n" prints two indented
      // lines and no blank third.
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  }
  PrintErr(text);
  return !warning;
}

void Report(const base::Error& error) {
  if (error.kind() != base::ErrorKind::kShown) PrintErr("Error: " + error.message());
}

base::Error Shown(std::string_view what) {
  return base::Error(std::string(what), base::ErrorKind::kShown);
}

base::Status ReportEach(const std::vector<base::Status>& results) {
  size_t failed = 0;
  for (const auto& r : results) {
    if (!r) {
      Report(r.error());
      // An error of kind kShown prints nothing here but still counts as failed.
      ++failed;
    }
  }
  if (failed == 0) return base::Ok();
  return base::Fail(Shown(absl::StrFormat("%d of %d failed", failed, results.size())));
}

}  // namespace plugin_host
