/*
 * Runs dig as a child process and turns its printed text into a DnsAnswer. DnsQuery puts dig's
 * standard output on a pipe, reads it to the end, reaps the child and only then parses the text. A
 * bad port, a failed spawn, a non-zero exit and a missing status come back as base::Fail. OfType
 * works on the finished records and splits them again with Fields, which also folds their blanks.
 */
#include "support/dns_query.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/strings/str_format.h"
#include "base/text.h"

extern char** environ;

namespace support {
namespace {

// Fields of a record line, split at runs of blanks.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::vector<std::string> DnsAnswer::OfType(std::string_view type, std::string_view covered) const {
  std::vector<std::string> out;
  for (const std::string& record : records) {
    const std::vector<std::string> f = Fields(record);
    // In "example.com. 300 IN RRSIG A 13 ..." f[3] is "RRSIG" and f[4], the first word of the
    // data, is the covered type "A". A line of fewer than five fields is skipped.
    if (f.size() < 5 || f[3] != type) continue;
    if (!covered.empty() && f[4] != covered) continue;
    out.push_back(record);
  }
  return out;
}

base::Result<DnsAnswer> DnsQuery(int port, std::string_view name, std::string_view type) {
  if (port <= 0) return base::Fail("no DNS port");
  int out[2];
  // Close-on-exec keeps both pipe ends out of dig; the copy made by adddup2 does not inherit the
  // flag and stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return base::Fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> args = {"dig",
                                   "@127.0.0.1",
                                   "-p",
                                   std::to_string(port),
                                   "+dnssec",
                                   "+norecurse",
                                   "+time=2",
                                   "+tries=1",
                                   "+noall",
                                   "+comments",
                                   "+answer",
                                   "+authority",
                                   std::string(name),
                                   std::string(type)};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "dig", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, the read loop below would never see the end of the output.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return base::Fail(
        absl::StrFormat("cannot run dig (scripts/setup installs it): %s", std::strerror(rc)));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  // Reaped only after the pipe is drained: waiting first could hang once dig fills the pipe and
  // blocks.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return base::Fail(
        absl::StrFormat("dig %s %s failed (status %d): %s", name, type, status, text));
  }
  DnsAnswer answer;
  for (const std::string& line : base::Split(text, "\n")) {
    // In ";; ->>HEADER<<- opcode: QUERY, status: NXDOMAIN, id: 7" the text after the eight
    // characters of "status: " up to the next comma is "NXDOMAIN". This must precede the skip
    // below, since the header line starts with ';'.
    if (const size_t at = line.find("status: "); at != std::string::npos) {
      const size_t end = line.find(',', at);
      answer.status = line.substr(at + 8, end == std::string::npos ? end : end - at - 8);
    }
    if (line.empty() || line[0] == ';') continue;
    std::string folded;
    for (const std::string& field : Fields(line))
      folded.append(folded.empty() ? "" : " ").append(field);
    answer.records.push_back(std::move(folded));
  }
  if (answer.status.empty()) return base::Fail("dig printed no status: " + text);
  return answer;
}

}  // namespace support
