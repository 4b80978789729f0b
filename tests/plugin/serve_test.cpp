// The built executable, launched as the host launches it.
#include "plugin/serve.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <grpcpp/client_context.h>

#include "health.grpc.pb.h"
#include "plugin.grpc.pb.h"
#include "vnplugin5.grpc.pb.h"
#include "plugin/mtls.h"
#include "support/plugin_launcher.h"

namespace plugin {
namespace {

using grpc::health::v1::Health;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using std::chrono::milliseconds;
using std::chrono::seconds;
using support::LaunchOptions;
using support::PluginProcess;

constexpr char kRefusalText[] =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// A fresh directory for the socket, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plugin-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::unique_ptr<PluginProcess> MustLaunch(LaunchOptions options = {}) {
  auto plugin = PluginProcess::Launch(options);
  EXPECT_TRUE(plugin) << plugin.error().message();
  return plugin ? std::move(*plugin) : nullptr;
}

grpc::Status Check(const std::shared_ptr<grpc::Channel>& channel, const std::string& service,
                   HealthCheckResponse* response) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + seconds(10));
  HealthCheckRequest request;
  request.set_service(service);
  return Health::NewStub(channel)->Check(&context, request, response);
}

// `line` with the value of "@timestamp" replaced by "T", provided it has the RFC 3339 form
// with six fractional digits; `line` unchanged otherwise.
std::string MaskTimestamp(const std::string& line) {
  const std::string key = "\"@timestamp\":\"";
  const size_t start = line.find(key);
  if (start == line.npos) return line;
  const size_t value = start + key.size();
  const size_t end = line.find('"', value);
  if (end == line.npos) return line;
  const std::string ts = line.substr(value, end - value);
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddddd";
  bool ok = ts.size() == shape.size() + 1 || ts.size() == shape.size() + 6;
  for (size_t i = 0; ok && i < shape.size(); ++i) {
    ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(ts[i])) != 0 : ts[i] == shape[i];
  }
  const std::string zone = ok ? ts.substr(shape.size()) : "";
  ok = ok && (zone == "Z" || (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
                              std::isdigit(static_cast<unsigned char>(zone[1])) &&
                              std::isdigit(static_cast<unsigned char>(zone[2])) && zone[3] == ':' &&
                              std::isdigit(static_cast<unsigned char>(zone[4])) &&
                              std::isdigit(static_cast<unsigned char>(zone[5]))));
  return ok ? line.substr(0, value) + "T" + line.substr(end) : line;
}

bool IsSocket(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The JSON event lines of `err` whose "@message" is `message`.
std::vector<std::string> Events(std::string_view err, std::string_view message) {
  std::vector<std::string> lines;
  const std::string needle = "\"@message\":\"" + std::string(message) + "\"";
  size_t start = 0;
  for (size_t end; (end = err.find('\n', start)) != err.npos; start = end + 1) {
    std::string line(err.substr(start, end - start));
    if (line.find(needle) != line.npos) lines.push_back(std::move(line));
  }
  return lines;
}

TEST(LaunchTest, RefusesWithoutTheCookie) {
  const std::string cookie(kMagicCookieValue);
  std::string one_off = cookie;
  one_off[10] = one_off[10] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    std::optional<std::string> cookie;
  };
  const Case kCases[] = {
      {"unset", std::nullopt},          {"empty", ""},
      {"one character off", one_off},   {"longer", cookie + "a"},
      {"shorter", cookie.substr(0, 63)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto run = PluginProcess::Run({.env = {{std::string(kMagicCookieKey), c.cookie}}});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_status, 1);
    EXPECT_EQ(run->out, "");
    EXPECT_EQ(run->err, kRefusalText);
  }
}

TEST(LaunchTest, NegotiatesVersionFiveForEveryHost) {
  struct Case {
    std::optional<std::string> versions;
    std::string invalid_text;  // written before anything else, without a line end
  };
  const Case kCases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"4", ""},
      {"5", ""},
      {"4,5", ""},
      {"6", ""},
      {"5,x", "server sent invalid plugin version \"x\""},
      {"x\"y, 5", "server sent invalid plugin version \"x\\\"y\""
                  "server sent invalid plugin version \" 5\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.versions.value_or("(unset)"));
    auto plugin = MustLaunch({.env = {{"PLUGIN_PROTOCOL_VERSIONS", c.versions}}});
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->handshake().app_version, "5");
    EXPECT_EQ(plugin->handshake().protocol, "grpc");
    const std::string err = plugin->Stderr();
    EXPECT_TRUE(err.starts_with(c.invalid_text + "{\"")) << err;
    EXPECT_EQ(plugin->Shutdown(), 0);
  }
}

TEST(LaunchTest, HandshakeNamesASocketInTmpdirAndShutdownRemovesIt) {
  TempDir dir;
  auto plugin = MustLaunch({.env = {{"TMPDIR", dir.path()}}});
  ASSERT_TRUE(plugin);
  const support::Handshake& hs = plugin->handshake();
  EXPECT_EQ(hs.core_version, "1");
  EXPECT_EQ(hs.app_version, "5");
  EXPECT_EQ(hs.network, "unix");
  EXPECT_EQ(hs.protocol, "grpc");
  EXPECT_EQ(hs.certificate, "");
  EXPECT_EQ(hs.line, "1|5|unix|" + hs.address + "|grpc|\n");
  const std::string prefix = dir.path() + "/plugin";
  EXPECT_EQ(hs.address.substr(0, prefix.size()), prefix);
  const std::string digits = hs.address.substr(std::min(prefix.size(), hs.address.size()));
  EXPECT_EQ(digits.size(), 9u) << hs.address;
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << hs.address;
  EXPECT_TRUE(IsSocket(hs.address));

  HealthCheckResponse response;
  EXPECT_TRUE(Check(plugin->Channel(), "plugin", &response).ok());

  const auto address_events = Events(plugin->Stderr(), "plugin address");
  ASSERT_EQ(address_events.size(), 1u);
  EXPECT_EQ(MaskTimestamp(address_events[0]),
            R"({"@level":"debug","@message":"plugin address","@timestamp":"T","address":")" +
                hs.address + R"(","network":"unix"})");

  EXPECT_EQ(plugin->Shutdown(), 0);
  EXPECT_FALSE(std::filesystem::exists(hs.address));
  EXPECT_EQ(plugin->Stdout(), hs.line) << "stdout carries the handshake line alone";
  const std::string err = plugin->Stderr();
  for (size_t start = 0, end; (end = err.find('\n', start)) != err.npos; start = end + 1) {
    EXPECT_TRUE(err.substr(start).starts_with("{\"@level\":\"")) << "not an event: " << err;
  }
  EXPECT_TRUE(err.ends_with("}\n")) << err;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LaunchTest, SocketThatCannotBeCreatedEndsWithInitErrorAndStatusZero) {
  TempDir dir;
  const std::string too_long = dir.path() + "/" + std::string(120, 'd');
  ASSERT_TRUE(std::filesystem::create_directory(too_long));
  struct Case {
    const char* name;
    std::string tmpdir;
    std::string error_prefix;
  };
  const Case kCases[] = {
      {"too long for a socket address", too_long, "listen unix " + too_long + "/plugin"},
      {"missing directory", dir.path() + "/missing", "open " + dir.path() + "/missing/plugin"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto run = PluginProcess::Run({.env = {{"TMPDIR", c.tmpdir}}});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_status, 0);
    EXPECT_EQ(run->out, "");
    const auto events = Events(run->err, "plugin init error");
    ASSERT_EQ(events.size(), 1u) << run->err;
    EXPECT_NE(events[0].find("{\"@level\":\"error\","), std::string::npos) << events[0];
    EXPECT_NE(events[0].find(",\"error\":\"" + c.error_prefix), std::string::npos) << events[0];
    EXPECT_TRUE(Events(run->err, "plugin address").empty());
  }
  EXPECT_TRUE(std::filesystem::is_empty(too_long));
}

class ServingTest : public testing::Test {
 protected:
  void SetUp() override {
    plugin_ = MustLaunch();
    ASSERT_TRUE(plugin_);
    channel_ = plugin_->Channel();
  }
  void TearDown() override {
    if (plugin_) {
      EXPECT_EQ(plugin_->Shutdown(), 0);
    }
  }

  std::unique_ptr<PluginProcess> plugin_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(ServingTest, HealthCheck) {
  struct Case {
    std::string service;
    grpc::StatusCode code;
    std::string message;
  };
  const Case kCases[] = {
      {"", grpc::StatusCode::OK, ""},
      {"plugin", grpc::StatusCode::OK, ""},
      {"other", grpc::StatusCode::NOT_FOUND, "unknown service"},
      {"vnplugin5.Provider", grpc::StatusCode::NOT_FOUND, "unknown service"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.service);
    HealthCheckResponse response;
    const grpc::Status status = Check(channel_, c.service, &response);
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
    if (status.ok()) {
      EXPECT_EQ(response.status(), HealthCheckResponse::SERVING);
    }
  }
}

TEST_F(ServingTest, WatchSendsTheCurrentStatusFirst) {
  struct Case {
    std::string service;
    HealthCheckResponse::ServingStatus want;
  };
  const Case kCases[] = {
      {"", HealthCheckResponse::SERVING},
      {"plugin", HealthCheckResponse::SERVING},
      {"other", HealthCheckResponse::SERVICE_UNKNOWN},
  };
  auto stub = Health::NewStub(channel_);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.service);
    grpc::ClientContext context;
    HealthCheckRequest request;
    request.set_service(c.service);
    auto reader = stub->Watch(&context, request);
    HealthCheckResponse response;
    ASSERT_TRUE(reader->Read(&response));
    EXPECT_EQ(response.status(), c.want);
    context.TryCancel();
    EXPECT_FALSE(reader->Read(&response)) << "a second message although nothing changed";
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
  }
  HealthCheckResponse response;
  EXPECT_TRUE(Check(channel_, "plugin", &response).ok()) << "a cancelled watch ended serving";
}

TEST_F(ServingTest, InterruptsAreCountedAndIgnored) {
  for (int i = 0; i < 3; ++i) {
    plugin_->Signal(SIGINT);
    // One at a time: signals sent together may merge into one.
    ASSERT_TRUE(plugin_->WaitForStderr(
        [&](std::string_view err) {
          return Events(err, "plugin received interrupt signal, ignoring").size() ==
                 static_cast<size_t>(i + 1);
        },
        seconds(10)))
        << plugin_->Stderr();
  }
  const auto events = Events(plugin_->Stderr(), "plugin received interrupt signal, ignoring");
  ASSERT_EQ(events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(MaskTimestamp(events[i]),
              R"({"@level":"debug","@message":"plugin received interrupt signal, ignoring",)"
              R"("@timestamp":"T","count":)" + std::to_string(i + 1) + "}");
  }
  HealthCheckResponse response;
  EXPECT_TRUE(Check(channel_, "", &response).ok());
  EXPECT_EQ(plugin_->WaitForExit(milliseconds(0)), -1) << "the process ended";
}

TEST_F(ServingTest, RequestOverFourMebibytesIsResourceExhausted) {
  struct Case {
    size_t size;
    grpc::StatusCode code;
  };
  // The service name's framing adds a few bytes to the message.
  const Case kCases[] = {
      {4194304 - 16, grpc::StatusCode::NOT_FOUND},
      {4194304 + 1, grpc::StatusCode::RESOURCE_EXHAUSTED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    HealthCheckResponse response;
    const grpc::Status status = Check(channel_, std::string(c.size, 'x'), &response);
    EXPECT_EQ(status.error_code(), c.code) << status.error_message();
  }
  HealthCheckResponse response;
  EXPECT_TRUE(Check(channel_, "plugin", &response).ok());
}

TEST_F(ServingTest, ProviderServiceIsRegistered) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + seconds(10));
  vnplugin5::GetProviderSchema::Request request;
  vnplugin5::GetProviderSchema::Response response;
  const grpc::Status status =
      vnplugin5::Provider::NewStub(channel_)->GetSchema(&context, request, &response);
  EXPECT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
}

TEST_F(ServingTest, UnregisteredServicesAndMethodsAreUnimplemented) {
  {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + seconds(10));
    vnplugin5::GetProvisionerSchema::Request request;
    vnplugin5::GetProvisionerSchema::Response response;
    const grpc::Status status =
        vnplugin5::Provisioner::NewStub(channel_)->GetSchema(&context, request, &response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(status.error_message(), "unknown service vnplugin5.Provisioner");
  }
  {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + seconds(10));
    vnplugin5::ProvisionResource::Request request;
    auto stream = vnplugin5::Provisioner::NewStub(channel_)->ProvisionResource(&context, request);
    vnplugin5::ProvisionResource::Response response;
    EXPECT_FALSE(stream->Read(&response));
    const grpc::Status status = stream->Finish();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(status.error_message(), "unknown service vnplugin5.Provisioner");
  }
  HealthCheckResponse response;
  EXPECT_TRUE(Check(channel_, "plugin", &response).ok());
}

TEST_F(ServingTest, BrokerFilesConnInfoAndNeverSends) {
  auto stub = GRPCBroker::NewStub(channel_);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + seconds(10));
  auto stream = stub->StartStream(&context);
  for (uint32_t id = 1; id <= 3; ++id) {
    ConnInfo info;
    info.set_service_id(id);
    info.set_network("unix");
    info.set_address("/tmp/x" + std::to_string(id));
    ASSERT_TRUE(stream->Write(info));
  }
  ASSERT_TRUE(stream->WritesDone());
  ConnInfo incoming;
  EXPECT_FALSE(stream->Read(&incoming));
  EXPECT_TRUE(stream->Finish().ok());
}

TEST(ShutdownTest, CutsCallsInFlight) {
  auto plugin = MustLaunch();
  ASSERT_TRUE(plugin);
  auto stub = Health::NewStub(plugin->Channel());
  grpc::ClientContext context;
  HealthCheckRequest request;
  auto watch = stub->Watch(&context, request);
  HealthCheckResponse response;
  ASSERT_TRUE(watch->Read(&response));

  EXPECT_EQ(plugin->Shutdown(), 0);
  EXPECT_FALSE(watch->Read(&response));
  EXPECT_FALSE(watch->Finish().ok());
  EXPECT_FALSE(std::filesystem::exists(plugin->handshake().address));
}

// A TLS handshake over the socket at `path` by OpenSSL itself, offering no version above
// `max_version` and presenting `client`. Returns whether the handshake succeeded.
bool TlsHandshake(const std::string& path, int max_version, const ServerCertificate& client) {
  signal(SIGPIPE, SIG_IGN);  // a refused handshake closes the socket under OpenSSL's writes
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Security level 0 lets this client offer versions older than TLS 1.2 at all.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, max_version);
  SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>("\x02h2"), 3);
  BIO* cert_bio = BIO_new_mem_buf(client.cert_pem.data(), static_cast<int>(client.cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(client.key_pem.data(), static_cast<int>(client.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, "localhost");
  const bool ok = SSL_connect(ssl) == 1;
  ERR_clear_error();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  close(fd);
  return ok;
}

// A self-signed P-256 certificate with no extensions: gRPC's TLS 1.2 accepts only P-256 client
// keys, whatever the version test offers.
ServerCertificate SelfSignedP256() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("host"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
  };
  ServerCertificate out;
  out.cert_pem = pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
  out.key_pem = pem([&](BIO* bio) {
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// msgpack of a provider configuration with only api_key and server_url set.
std::string ConfigMsgpack(const std::string& api_key, const std::string& server_url) {
  auto str = [](const std::string& text) {
    EXPECT_LT(text.size(), 32u);  // fixstr
    return std::string(1, static_cast<char>(0xa0 | text.size())) + text;
  };
  return "\x84" + str("api_key") + str(api_key) + str("ca_certificate") + "\xc0" +
         str("insecure_https") + "\xc0" + str("server_url") + str(server_url);
}

// A provider call blocked on a server that never answers must not keep the process alive.
TEST(ShutdownTest, EndsTheProcessWhileAProviderCallIsStillBlocked) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  auto plugin = MustLaunch();
  ASSERT_TRUE(plugin);
  grpc::Status configure_status;
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + seconds(30));
  std::thread configure([&] {
    vnplugin5::Configure::Request request;
    request.mutable_config()->set_msgpack(ConfigMsgpack("key", url));
    vnplugin5::Configure::Response response;
    configure_status =
        vnplugin5::Provider::NewStub(plugin->Channel())->Configure(&context, request, &response);
  });
  // The provider's first request has reached the silent server once a connection is pending.
  pollfd pending{listener, POLLIN, 0};
  ASSERT_EQ(poll(&pending, 1, 10000), 1) << "Configure never connected";

  EXPECT_EQ(plugin->Shutdown(), 0);
  configure.join();
  EXPECT_FALSE(configure_status.ok());
  EXPECT_FALSE(std::filesystem::exists(plugin->handshake().address));
  close(listener);
}

class MutualTlsTest : public testing::Test {
 protected:
  void SetUp() override {
    auto host = GenerateServerCertificate();
    auto stranger = GenerateServerCertificate();
    ASSERT_TRUE(host && stranger);
    host_ = *host;
    stranger_ = *stranger;
  }

  ServerCertificate host_;
  ServerCertificate stranger_;
};

TEST_F(MutualTlsTest, AcceptsOnlyTheHostsCertificate) {
  auto plugin = MustLaunch({.env = {{"PLUGIN_CLIENT_CERT", host_.cert_pem}}});
  ASSERT_TRUE(plugin);
  const std::string& field = plugin->handshake().certificate;
  EXPECT_EQ(field.find('='), std::string::npos);
  auto der = support::DecodeBase64(field);
  ASSERT_TRUE(der);
  EXPECT_EQ(Base64Unpadded(*der), field);
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(cert)), 1);
  char curve[64] = {};
  size_t curve_len = 0;
  EVP_PKEY_get_group_name(X509_get0_pubkey(cert), curve, sizeof curve, &curve_len);
  EXPECT_STREQ(curve, "secp521r1");
  X509_free(cert);
  EXPECT_EQ(Events(plugin->Stderr(), "configuring server automatic mTLS").size(), 1u);

  struct Case {
    const char* name;
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    bool accepted;
  };
  const Case kCases[] = {
      {"the host's certificate", plugin->MutualTlsCredentials(host_.cert_pem, host_.key_pem),
       true},
      {"another certificate",
       plugin->MutualTlsCredentials(stranger_.cert_pem, stranger_.key_pem), false},
      {"no certificate", plugin->MutualTlsCredentials("", ""), false},
      {"plain gRPC", grpc::InsecureChannelCredentials(), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HealthCheckResponse response;
    const grpc::Status status = Check(plugin->Channel(c.credentials), "plugin", &response);
    EXPECT_EQ(status.ok(), c.accepted) << status.error_message();
    if (!c.accepted) {
      EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
    }
  }
  EXPECT_EQ(plugin->WaitForExit(milliseconds(0)), -1);
  // The controller is reached over TLS like everything else.
  auto stub = GRPCController::NewStub(
      plugin->Channel(plugin->MutualTlsCredentials(host_.cert_pem, host_.key_pem)));
  grpc::ClientContext context;
  Empty empty;
  stub->Shutdown(&context, empty, &empty).ok();
  EXPECT_EQ(plugin->WaitForExit(seconds(10)), 0);
}

TEST_F(MutualTlsTest, RefusesVersionsOlderThanTlsOnePointTwo) {
  const ServerCertificate host = SelfSignedP256();
  auto plugin = MustLaunch({.env = {{"PLUGIN_CLIENT_CERT", host.cert_pem}}});
  ASSERT_TRUE(plugin);
  struct Case {
    const char* name;
    int max_version;
    bool accepted;
  };
  const Case kCases[] = {
      {"TLS 1.0", TLS1_VERSION, false},
      {"TLS 1.1", TLS1_1_VERSION, false},
      {"TLS 1.2", TLS1_2_VERSION, true},
      {"TLS 1.3", TLS1_3_VERSION, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TlsHandshake(plugin->handshake().address, c.max_version, host), c.accepted);
  }
}

TEST_F(MutualTlsTest, ClientCertWithoutCertificateIsLoggedAndRefusesEveryone) {
  const std::string text = "no <certificate> here";
  auto plugin = MustLaunch({.env = {{"PLUGIN_CLIENT_CERT", text}}});
  ASSERT_TRUE(plugin);
  EXPECT_NE(plugin->handshake().certificate, "");
  const auto events = Events(plugin->Stderr(), "client cert provided but failed to parse");
  ASSERT_EQ(events.size(), 1u) << plugin->Stderr();
  EXPECT_NE(events[0].find("{\"@level\":\"error\","), std::string::npos);
  EXPECT_NE(events[0].find(",\"cert\":\"no \\u003ccertificate\\u003e here\"}"), std::string::npos)
      << events[0];

  HealthCheckResponse response;
  const grpc::Status status = Check(
      plugin->Channel(plugin->MutualTlsCredentials(host_.cert_pem, host_.key_pem)), "", &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
}

}  // namespace
}  // namespace plugin
