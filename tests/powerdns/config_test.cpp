#include "powerdns/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "support/pdns_server.h"
#include "support/scoped_env.h"
#include "support/scripted_server.h"
#include "support/test_certs.h"

namespace powerdns {
namespace {

using support::RecordedRequest;
using support::ScriptedResponse;
using support::ScriptedServer;

// A server that answers the probe and the version request like PowerDNS.
void ActLikePowerDNS(ScriptedServer& server) {
  server.SetHandler([](const RecordedRequest& r) {
    if (r.path() == "/api/v1/servers")
      return ScriptedResponse{.status = 200, .headers = {}, .body = "[]"};
    if (r.path() == "/api/v1/servers/localhost") {
      return ScriptedResponse{.status = 200, .headers = {}, .body = R"({"version": "4.7.3"})"};
    }
    return ScriptedResponse{.status = 404, .headers = {}, .body = "Not Found"};
  });
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "/config_test_XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& contents) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file) << contents;
    return file;
  }

 private:
  std::string path_;
};

class ConfigTls : public ::testing::Test {
 protected:
  ConfigTls() : server_(ca_.IssueServer()) { ActLikePowerDNS(server_); }

  base::Result<std::unique_ptr<pdns_api::Client>> Connect(const std::string& ca_certificate,
                                                          bool insecure = false) {
    Config config{.ServerURL = server_.url(),
                  .APIKey = "secret",
                  .InsecureHTTPS = insecure,
                  .CACertificate = ca_certificate};
    return config.Client();
  }

  support::TestCa ca_{"Test CA"};
  support::TestCa other_ca_{"Other CA"};
  ScriptedServer server_;
  TempDir dir_;
};

TEST_F(ConfigTls, TrustsTheGivenCA) {
  const std::string file = dir_.Write("ca.pem", ca_.cert_pem());
  struct Case {
    const char* name;
    std::string ca_certificate;
  } cases[] = {
      {"as text", ca_.cert_pem()},
      {"as a file", file},
      {"in a bundle with others", other_ca_.cert_pem() + ca_.cert_pem()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect(c.ca_certificate);
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_EQ((*client)->server_version(), "4.7.3");
  }
}

// HOME is read at each expansion: another HOME (a repeat of this test) is the one used.
TEST_F(ConfigTls, TildePathReadsFromHome) {
  dir_.Write("ca.pem", ca_.cert_pem());
  support::ScopedEnv env({{"HOME", dir_.path()}});
  for (const char* value : {"~/ca.pem", "~/./ca.pem"}) {
    SCOPED_TRACE(value);
    auto client = Connect(value);
    ASSERT_TRUE(client) << client.error().message();
  }
}

TEST_F(ConfigTls, RefusesAServerSignedByAnotherCA) {
  const std::string missing = dir_.path() + "/missing.pem";
  struct Case {
    const char* name;
    std::string ca_certificate;
  } cases[] = {
      {"only another CA", other_ca_.cert_pem()},
      {"no certificate in the text", "not a certificate"},
      {"a missing file is taken as text", missing},
      {"the system's roots", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect(c.ca_certificate);
    ASSERT_FALSE(client);
    const std::string want =
        "Error setting up PowerDNS client: Error while creating client: Get \"" + server_.url() +
        "/api/v1/servers\": SSL certificate problem: ";
    EXPECT_TRUE(client.error().message().starts_with(want)) << client.error().message();
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ConfigTls, InsecureSkipsVerification) {
  ScriptedServer self_signed(support::TestCa::SelfSigned());
  ActLikePowerDNS(self_signed);
  for (const std::string& ca_certificate : {std::string(), other_ca_.cert_pem()}) {
    SCOPED_TRACE(ca_certificate.empty() ? "without ca_certificate" : "with another CA");
    Config config{.ServerURL = self_signed.url(),
                  .APIKey = "secret",
                  .InsecureHTTPS = true,
                  .CACertificate = ca_certificate};
    auto client = config.Client();
    ASSERT_TRUE(client) << client.error().message();
  }
}

TEST(ReadCACertificate, ResolutionFailures) {
  TempDir dir;
  auto user = ReadCACertificate("~other/ca.pem");
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(), "cannot expand user-specific home dir");

  Config config{.ServerURL = "http://127.0.0.1:1",
                .APIKey = "secret",
                .InsecureHTTPS = false,
                .CACertificate = "~other/ca.pem"};
  auto client = config.Client();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(),
            "Error reading CA Cert: cannot expand user-specific home dir");

  config.CACertificate = dir.path();
  client = config.Client();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(),
            "Error reading CA Cert: read " + dir.path() + ": Is a directory");
}

TEST(ReadCACertificate, FileOrText) {
  TempDir dir;
  const std::string file = dir.Write("ca.pem", "file contents");
  struct Case {
    std::string value;
    std::string want;
  } cases[] = {
      {file, "file contents"},
      {dir.path() + "/none.pem", dir.path() + "/none.pem"},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
       "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = ReadCACertificate(c.value);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Collects the log lines written while it lives.
struct LogLines {
  std::vector<std::string> lines;
  base::ScopedLogCapture capture{[this](std::string_view line) { lines.emplace_back(line); }};

  // The lines holding `text`.
  std::vector<std::string> With(std::string_view text) const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
};

TEST(ConfigClient, LogsTheURLAsConfigured) {
  support::TestCa ca("Test CA");
  ScriptedServer tls_server(ca.IssueServer());
  ActLikePowerDNS(tls_server);
  ScriptedServer server;
  ActLikePowerDNS(server);
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string configured;
    std::string normalised;
    std::string logged;
    std::string ca;
  } cases[] = {
      // No scheme: the client speaks https, the line keeps the text.
      {"localhost:" + std::to_string(tls_server.port()),
       "https://localhost:" + std::to_string(tls_server.port()),
       "localhost:" + std::to_string(tls_server.port()), ca.cert_pem()},
      // Query and fragment are cut, user name and password masked: a secret pasted there stays out
      // of the log.
      {"HTTP://127.0.0.1:" + port + "/api/v1?x=1", "http://127.0.0.1:" + port,
       "HTTP://127.0.0.1:" + port + "/api/v1", ""},
      {"http://127.0.0.1:" + port + "/?api_key=hunter2#frag", "http://127.0.0.1:" + port,
       "http://127.0.0.1:" + port + "/", ""},
      {"http://admin:hunter2@127.0.0.1:" + port, "http://127.0.0.1:" + port,
       "http://xxxxx:xxxxx@127.0.0.1:" + port, ""},
      {"http://admin:hunter2@127.0.0.1:" + port + "#hunter2", "http://127.0.0.1:" + port,
       "http://xxxxx:xxxxx@127.0.0.1:" + port, ""},
      // A key given as the user name is masked as a password is.
      {"http://s3cr3t-key@127.0.0.1:" + port, "http://127.0.0.1:" + port,
       "http://xxxxx@127.0.0.1:" + port, ""},
      // An "@" in the path is no user information.
      {"http://127.0.0.1:" + port + "/a:b@c", "http://127.0.0.1:" + port,
       "http://127.0.0.1:" + port + "/a:b@c", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    LogLines log;
    Config config{.ServerURL = c.configured,
                  .APIKey = "secret-key",
                  .InsecureHTTPS = false,
                  .CACertificate = c.ca};
    auto client = config.Client();
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_EQ((*client)->server_url(), c.normalised);
    auto lines = log.With("[INFO] PowerDNS Client configured for server ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].ends_with(" [INFO] PowerDNS Client configured for server " + c.logged + "\n") ||
        lines[0].ends_with(" [INFO] PowerDNS Client configured for server " + c.logged))
        << lines[0];
    EXPECT_TRUE(log.With("secret-key").empty());
    EXPECT_TRUE(log.With("hunter2").empty());
  }
}

TEST(ConfigClient, WarnsOfACACertificateThatYieldsNoCertificate) {
  ScriptedServer server;
  ActLikePowerDNS(server);
  support::TestCa ca("Test CA");
  TempDir dir;
  const std::string good = dir.Write("ca.pem", ca.cert_pem());
  const std::string junk = dir.Write("junk.pem", "no certificate here");
  const std::string missing = dir.path() + "/missing.pem";
  const std::string effect =
      ": no CA is trusted, so the server's certificate fails verification unless insecure_https is "
      "true";
  struct Case {
    const char* name;
    std::string ca_certificate;
    std::vector<std::string> warnings;
  } cases[] = {
      {"a PEM file", good, {}},
      {"PEM text", ca.cert_pem(), {}},
      {"a missing file",
       missing,
       {"ca_certificate is neither a readable file nor PEM text (no file at \"" + missing +
        "\": No such file or directory)" + effect}},
      {"a file without PEM",
       junk,
       {"ca_certificate: the file \"" + junk + "\" holds no PEM certificate" + effect}},
      {"PEM text without a valid certificate",
       "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
       {"ca_certificate: the text holds no valid PEM certificate" + effect}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config{.ServerURL = server.url(),
                  .APIKey = "secret",
                  .InsecureHTTPS = false,
                  .CACertificate = c.ca_certificate};
    std::vector<std::string> warnings;
    auto client = config.Client(&warnings);
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(ReadCACertificate, ReadsFilesUpToABound) {
  TempDir dir;
  const std::string at_limit = dir.Write("at_limit.pem", std::string(kMaxCACertificateBytes, 'x'));
  const std::string over = dir.Write("over.pem", std::string(kMaxCACertificateBytes + 1, 'x'));
  auto read = ReadCACertificate(at_limit);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->size(), kMaxCACertificateBytes);
  for (const std::string& path : {over, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    read = ReadCACertificate(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(),
              "read " + path + ": larger than 16777216 bytes, more than a CA file holds");
  }
}

TEST(ConfigClient, FailuresNestAndLogNothing) {
  LogLines log;
  Config config{.ServerURL = "", .APIKey = "secret", .InsecureHTTPS = false, .CACertificate = ""};
  auto client = config.Client();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(),
            "Error setting up PowerDNS client: Error while creating client: No URL provided");
  EXPECT_TRUE(log.lines.empty());
}

class ConfigClientAgainst : public ::testing::TestWithParam<support::Version> {};

// Each version's server is the release it is named for, and Configure reads which.
TEST_P(ConfigClientAgainst, PowerDNS) {
  auto pdns = support::PdnsServer::Shared({.version = GetParam()});
  ASSERT_TRUE(pdns) << pdns.error().message();
  LogLines log;
  Config config{.ServerURL = (*pdns)->url(),
                .APIKey = (*pdns)->api_key(),
                .InsecureHTTPS = false,
                .CACertificate = ""};
  auto client = config.Client();
  ASSERT_TRUE(client) << client.error().message();
  EXPECT_EQ((*client)->api_version(), 1);
  EXPECT_TRUE(
      (*client)->server_version().starts_with(std::string(support::VersionName(GetParam())) + "."))
      << (*client)->server_version();
  EXPECT_EQ(log.With("[INFO] PowerDNS Client configured for server " + (*pdns)->url()).size(), 1u);
  EXPECT_TRUE(log.With((*pdns)->api_key()).empty());
}

INSTANTIATE_TEST_SUITE_P(Versions, ConfigClientAgainst,
                         ::testing::Values(support::Version::k4_7, support::Version::k4_9,
                                           support::Version::k5_1),
                         [](const auto& info) {
                           return support::ServerName({.version = info.param});
                         });

}  // namespace
}  // namespace powerdns
