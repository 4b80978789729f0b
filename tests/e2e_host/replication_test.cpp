// Past one server, through plugin-host: a primary and a secondary of their own (TSIG-signed
// transfers, NOTIFY, a catalog zone), and two servers on one database kept in step by flushing.
// Every answer is read over DNS from the loopback port of the server that should give it, for
// at most kPatience.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_format.h"
#include "e2e_host/host_fixture.h"
#include "e2e_host/host_runner.h"
#include "support/pdns_server.h"
#include "support/refusing_port.h"
#include "support/unique_zone.h"

extern char** environ;

namespace e2e_host {
namespace {

constexpr std::chrono::seconds kPatience{60};

// What `dig` prints for one query to 127.0.0.1:`port` (one try of one second): the answer's
// records with +short, else the whole reply. `options` go before the query ("-y...").
std::string Dig(int port, const std::string& name, const std::string& type, bool short_form,
                const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = {"dig", "+time=1", "+tries=1"};
  if (short_form) args.push_back("+short");
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-p", std::to_string(port), "@127.0.0.1", name, type});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "dig", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    waitpid(pid, nullptr, 0);
  }
  close(out[0]);
  return text;
}

// Asks until the A records of `name` are exactly `want` (one address), at most kPatience.
bool AnswersInTime(int port, const std::string& name, const std::string& want) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Dig(port, name, "A", true) == want + "\n") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

std::string Status(int port, const std::string& zone) {
  const std::string reply = Dig(port, zone, "SOA", false);
  const size_t at = reply.find("status: ");
  if (at == std::string::npos) return "no reply";
  return reply.substr(at + 8, reply.find(',', at) - at - 8);
}

class ReplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "e2e-repl-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::unique_ptr<support::PdnsServer> Start(support::StartOptions options) {
    auto server = support::PdnsServer::Start(options);
    EXPECT_TRUE(server) << server.error().message();
    return server ? *std::move(server) : nullptr;
  }

  // plugin-host ARGS in the directory `name` against `server`, with `extra` in the environment;
  // fails the test if any key of the test's servers shows in what it printed.
  HostRun Host(const std::string& name, const support::PdnsServer& server,
               const std::vector<std::string>& args, std::vector<std::string> extra = {}) {
    const std::filesystem::path dir = dir_ / name;
    std::filesystem::create_directories(dir);
    extra.push_back("PDNS_SERVER_URL=" + server.url());
    extra.push_back("PDNS_API_KEY=" + server.api_key());
    HostRun run = RunHost(args, dir.string(), extra);
    for (const std::string& key : keys_) {
      EXPECT_EQ(run.all().find(key), std::string::npos) << "plugin-host printed an API key";
    }
    return run;
  }
  HostRun Apply(const std::string& name, const support::PdnsServer& server,
                const std::string& config, std::vector<std::string> extra = {}) {
    std::filesystem::create_directories(dir_ / name);
    WriteText(dir_ / name / "config.json", config);
    return Host(name, server, Unattended({"apply", "config.json"}), std::move(extra));
  }
  HostRun Destroy(const std::string& name, const support::PdnsServer& server,
                  std::vector<std::string> extra = {}) {
    return Host(name, server, Unattended({"destroy", "--config", "config.json"}), std::move(extra));
  }

  std::filesystem::path dir_;
  std::vector<std::string> keys_;
};

// The same key on both servers: the primary's zone sends transfers only with it, the secondary
// asks with it; a change on the primary reaches the secondary by NOTIFY.
TEST_F(ReplicationTest, PrimaryAndSecondaryWithTSIG) {
  auto primary = Start({.role = "primary"});
  auto secondary = Start({.role = "secondary"});
  ASSERT_TRUE(primary && secondary);
  keys_ = {primary->api_key(), secondary->api_key()};
  const std::string zone = support::UniqueZone("replicated");
  const std::string key_name = absl::StrFormat("transfer-%d", getpid());
  const std::string secret = "bG9vcGJhY2stb25seS10ZXN0LXNlY3JldA==";
  const std::string tsig_key = absl::StrFormat(
      R"("powerdns_tsigkey.transfer": {"name": "%s", "algorithm": "hmac-sha256", "key": "%s"})",
      key_name, secret);
  auto primary_config = [&](const std::string& address) {
    return absl::StrFormat(R"({"resources": {%s,
      "powerdns_zone.z": {"name": "%s", "kind": "Master", "nameservers": ["ns1.%s"],
                          "master_tsig_key_ids": ["%s."]},
      "powerdns_zone_metadata.notify": {"zone": "%s", "kind": "ALSO-NOTIFY",
                                        "values": ["127.0.0.1:%d"]},
      "powerdns_record.www": {"zone": "%s", "name": "www.%s", "type": "A", "ttl": 60,
                              "records": ["%s"]}}})",
                           tsig_key, zone, zone, key_name, zone, secondary->dns_port(), zone, zone,
                           address);
  };
  HostRun run = Apply("primary", *primary, primary_config("192.0.2.1"));
  ASSERT_EQ(run.status, 0) << run.all();

  run = Apply("secondary", *secondary,
              absl::StrFormat(R"({"resources": {%s,
      "powerdns_zone.z": {"name": "%s", "kind": "Slave", "masters": ["127.0.0.1:%d"],
                          "slave_tsig_key_ids": ["%s."]}}})",
                              tsig_key, zone, primary->dns_port(), key_name));
  ASSERT_EQ(run.status, 0) << run.all();
  EXPECT_TRUE(AnswersInTime(secondary->dns_port(), "www." + zone, "192.0.2.1"));

  run = Apply("primary", *primary, primary_config("192.0.2.2"));
  ASSERT_EQ(run.status, 0) << run.all();
  EXPECT_TRUE(AnswersInTime(secondary->dns_port(), "www." + zone, "192.0.2.2"));

  // The primary holds the secret the configuration gave: a transfer signed with it is served,
  // one signed with another is not.
  const std::string with_key =
      Dig(primary->dns_port(), zone, "AXFR", true, {"-yhmac-sha256:" + key_name + ":" + secret});
  EXPECT_NE(with_key.find("192.0.2.2"), std::string::npos);
  const std::string with_other = Dig(primary->dns_port(), zone, "AXFR", true,
                                     {"-yhmac-sha256:" + key_name + ":d3Jvbmctc2VjcmV0"});
  EXPECT_EQ(with_other.find("192.0.2.2"), std::string::npos);

  // A plan after the applies finds nothing to do on either side.
  for (auto [name, server] :
       {std::pair{"primary", primary.get()}, {"secondary", secondary.get()}}) {
    SCOPED_TRACE(name);
    run = Host(name, *server, {"plan", "config.json", "--detailed-exitcode"});
    EXPECT_EQ(run.status, 0) << run.all();
  }
  EXPECT_EQ(Destroy("secondary", *secondary).status, 0);
  EXPECT_EQ(Destroy("primary", *primary).status, 0);
}

// examples/primary-secondary as shipped, with loopback addresses and a secret in place of the
// placeholders: a member zone made on the primary appears on the secondary through the
// catalog, with no resource of its own there.
TEST_F(ReplicationTest, TheCatalogExampleBringsItsMembers) {
  auto primary = Start({.role = "primary"});
  auto secondary = Start({.role = "secondary"});
  ASSERT_TRUE(primary && secondary);
  keys_ = {primary->api_key(), secondary->api_key()};
  auto example = [&](const std::string& side) {
    std::string text = ReadText(std::filesystem::path(PROJECT_SOURCE_DIR) / "examples" /
                                "primary-secondary" / side / "config.json");
    const std::pair<std::string, std::string> kFills[] = {
        {"PASTE THE SECRET OF: openssl rand -base64 32", "c2FtZS1zZWNyZXQtb24tYm90aC1zZXJ2ZXJz"},
        {"\"192.0.2.1\"", absl::StrFormat("\"127.0.0.1:%d\"", primary->dns_port())},
        {"\"192.0.2.2:53\"", absl::StrFormat("\"127.0.0.1:%d\"", secondary->dns_port())},
        {"\"192.0.2.2\"", "\"127.0.0.1\""},
    };
    for (const auto& [placeholder, value] : kFills) {
      for (size_t at; (at = text.find(placeholder)) != std::string::npos;) {
        text.replace(at, placeholder.size(), value);
      }
    }
    return text;
  };

  HostRun run = Apply("secondary", *secondary, example("secondary"));
  ASSERT_EQ(run.status, 0) << run.all();
  run = Apply("primary", *primary, example("primary"));
  ASSERT_EQ(run.status, 0) << run.all();
  EXPECT_TRUE(AnswersInTime(secondary->dns_port(), "www.example.com.", "192.0.2.10"));

  HttpAnswer member =
      HttpGet(secondary->url() + "/api/v1/servers/localhost/zones/example.com.?rrsets=false",
              secondary->api_key());
  EXPECT_EQ(member.status, 200);
  EXPECT_NE(member.body.find(R"("catalog": "catalog.example.")"), std::string::npos) << member.body;
  for (const char* side : {"primary", "secondary"}) {
    SCOPED_TRACE(side);
    const support::PdnsServer& server = std::string(side) == "primary" ? *primary : *secondary;
    run = Host(side, server, {"plan", "config.json", "--detailed-exitcode"});
    EXPECT_EQ(run.status, 0) << run.all();
    EXPECT_EQ(Destroy(side, server).status, 0);
  }
}

// Two servers on one database: a zone created through the first is answered by the second
// right after the apply, because the apply flushed the second's cache. A zone created without
// flush_servers shows what happens otherwise.
TEST_F(ReplicationTest, FlushServersShareOneDatabase) {
  for (support::Backend backend : {support::Backend::kSqlite3, support::Backend::kPostgresql}) {
    SCOPED_TRACE(support::BackendName(backend));
    auto first = Start({.server = {.backend = backend}});
    ASSERT_TRUE(first);
    auto second = Start({.server = {.backend = backend}, .database_of = first.get()});
    ASSERT_TRUE(second);
    keys_ = {first->api_key(), second->api_key()};
    const std::string zone = support::UniqueZone("shared");
    const std::string beside = support::UniqueZone("beside");

    // The second server answers first, so that its cache holds the zone list as it was.
    EXPECT_EQ(Status(second->dns_port(), zone), "REFUSED");
    EXPECT_EQ(Status(second->dns_port(), beside), "REFUSED");

    const std::string name = support::BackendName(backend);
    HostRun run = Apply(name, *first,
                        absl::StrFormat(R"({"provider": {"flush_servers": ["%s"]}, "resources": {
          "powerdns_zone.z": {"name": "%s", "kind": "Native", "nameservers": ["ns1.%s"]},
          "powerdns_record.www": {"zone": "%s", "name": "www.%s", "type": "A", "ttl": 60,
                                  "records": ["192.0.2.9"]}}})",
                                        second->url(), zone, zone, zone, zone),
                        {"PDNS_FLUSH_API_KEY=" + second->api_key()});
    ASSERT_EQ(run.status, 0) << run.all();
    EXPECT_EQ(run.all().find("did not flush"), std::string::npos) << run.all();
    EXPECT_EQ(Status(second->dns_port(), zone), "NOERROR");
    EXPECT_EQ(Dig(second->dns_port(), "www." + zone, "A", true), "192.0.2.9\n");

    // Without flush_servers, the second server goes on refusing the new zone.
    run = Apply(name + "-beside", *first,
                absl::StrFormat(R"({"resources": {
          "powerdns_zone.b": {"name": "%s", "kind": "Native", "nameservers": ["ns1.%s"]}}})",
                                beside, beside));
    ASSERT_EQ(run.status, 0) << run.all();
    EXPECT_EQ(Status(second->dns_port(), beside), "REFUSED");

    // A flush server that does not answer is a warning; the change is made all the same.
    support::RefusingPort refusing;
    run = Apply(name, *first,
                absl::StrFormat(R"({"provider": {"flush_servers": ["%s"]},
          "resources": {
          "powerdns_zone.z": {"name": "%s", "kind": "Native", "nameservers": ["ns1.%s"]},
          "powerdns_record.www": {"zone": "%s", "name": "www.%s", "type": "A", "ttl": 60,
                                  "records": ["192.0.2.10"]}}})",
                                refusing.url(), zone, zone, zone, zone));
    EXPECT_EQ(run.status, 0) << run.all();
    EXPECT_NE(run.all().find("did not flush its cache of " + zone), std::string::npos) << run.all();
    EXPECT_EQ(Destroy(name, *first).status, 0);
    EXPECT_EQ(Destroy(name + "-beside", *first).status, 0);
    second.reset();
  }
}

}  // namespace
}  // namespace e2e_host
