/*
 * Runs a small HTTP server on raw sockets, over TLS when it holds an SSL_CTX. An acceptor thread
 * polls the listening socket and a stop pipe and gives each accepted connection a detached thread,
 * which reads one request, records it, picks an answer and delivers it the way that answer asks.
 * Queue, handler, recorded requests and the count of live connections are shared with the test
 * under one mutex, while an atomic flag tells waiting reads and slow deliveries to give up.
 * Stopping ends the acceptor first, then waits for the count to reach zero, and only then releases
 * the descriptors and the TLS context.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

// A server of its own rather than a library's: the request must be seen byte for byte, and
// parsers drop empty header values, decode them or lose their order.

namespace support {

// Sizes are compared first because strncasecmp alone would accept a longer key that merely begins
// with `name`, and a string_view need not end in a null byte.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

size_t RecordedRequest::HeaderCount(std::string_view name) const {
  size_t count = 0;
  for (const auto& [key, value] : headers) {
    count += key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0;
  }
  return count;
}

std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

namespace {

// Checked before each further read of a head that has no blank line yet; past it the connection is
// closed with nothing recorded or answered.
constexpr size_t kMaxHead = 1 << 20;

// One accepted connection, plain or TLS. Reads time out every 50 ms so a stop is noticed.
class Connection {
 public:
  // Takes ownership of `fd`, which the destructor closes. A null `ctx` means plain TCP, and ssl_
  // then stays null, which is what the other methods test.
  Connection(int fd, SSL_CTX* ctx) : fd_(fd) {
    timeval tv{.tv_sec = 0, .tv_usec = 50'000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (ctx != nullptr) {
      ssl_ = SSL_new(ctx);
      SSL_set_fd(ssl_, fd_);
    }
  }
  // SSL_shutdown sends close_notify and is only valid after a completed handshake. The descriptor
  // is closed last because the shutdown still writes to it.
  ~Connection() {
    if (ssl_ != nullptr) {
      if (handshaken_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }

  // SSL_accept reports WANT_READ when the receive timeout expires, so the loop tries again and
  // looks at `stopping` in between. Other failures, such as a client that rejects the certificate,
  // end the connection.
  bool Handshake(const std::atomic<bool>& stopping) {
    if (ssl_ == nullptr) return true;
    while (!stopping) {
      int rc = SSL_accept(ssl_);
      if (rc == 1) return handshaken_ = true;
      if (SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) return false;
    }
    return false;
  }

  // Appends what arrives to `out`; false at the end of the stream, an error or a stop.
  bool Read(std::string& out, const std::atomic<bool>& stopping) {
    char buffer[16384];
    while (!stopping) {
      ssize_t n;
      if (ssl_ != nullptr) {
        n = SSL_read(ssl_, buffer, sizeof buffer);
        if (n <= 0) {
          if (SSL_get_error(ssl_, static_cast<int>(n)) == SSL_ERROR_WANT_READ) continue;
          return false;
        }
      } else {
        n = recv(fd_, buffer, sizeof buffer, 0);
        // A timeout is no error here: it leads back to the check of `stopping`. A return of 0 is
        // the peer's orderly close and ends the stream.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return false;
      }
      out.append(buffer, n);
      return true;
    }
    return false;
  }

  // Closes with a TCP reset instead of an orderly shutdown.
  void ResetOnClose() {
    // Lingering switched on with a time of zero makes close() discard unsent data and send RST.
    // The reset itself happens in the destructor, so this may be called at any point before it.
    linger abort{.l_onoff = 1, .l_linger = 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    handshaken_ = false;  // no close_notify either
  }

  // False once the peer is gone.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      // Either call may take only part of the data, hence the loop. MSG_NOSIGNAL covers send()
      // alone; SSL_write has no such flag and relies on SIGPIPE being ignored in Start.
      ssize_t n = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                  : send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(n);
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool handshaken_ = false;
};

// The result points into the argument's bytes, so it must be copied before they go away; ParseHead
// does so by building strings from it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits the head into request line and headers; false when it is no HTTP request.
bool ParseHead(RecordedRequest& request) {
  std::string_view head = request.head;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  // The target is what lies between the first and the last blank, so stray blanks inside it are
  // recorded too. For "GET /a HTTP/1.1" the blanks are at 3 and 6, and the target is the 2 bytes
  // from 4. A line with one blank or none is refused.
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp1 == sp2) return false;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = line.substr(sp2 + 1);
  for (size_t pos = eol + 2; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    // An empty line, where the next CRLF starts right at `pos`, ends the headers.
    if (end == pos || end == std::string_view::npos) break;
    std::string_view field = head.substr(pos, end - pos);
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    request.headers.emplace_back(field.substr(0, colon), Trim(field.substr(colon + 1)));
    pos = end + 2;
  }
  return true;
}

// Codes not listed get a placeholder phrase, so the default answer goes out as "HTTP/1.1 599
// Scripted".
std::string_view Reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 422:
      return "Unprocessable Entity";
    case 500:
      return "Internal Server Error";
    default:
      return "Scripted";
  }
}

std::string Head(const ScriptedResponse& response, bool chunked) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    std::string(Reason(response.status)) + "\r\n";
  bool has_length = false;
  for (const auto& [key, value] : response.headers) {
    // A scripted Content-Length is sent as it stands, even if it disagrees with the body, and
    // keeps the computed one from being added.
    has_length |= strcasecmp(key.c_str(), "Content-Length") == 0;
    out += key + ": " + value + "\r\n";
  }
  if (chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (!has_length) {
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  return out;
}

std::string Serialize(const ScriptedResponse& response) {
  return Head(response, false) + response.body;
}

// The size line is hexadecimal: 16384 bytes are announced as "4000". Empty data would yield "0"
// and a blank line, which is the end marker of a chunked body, so callers pass at least one byte.
std::string Chunk(std::string_view data) {
  char size[32];
  snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size).append(data).append("\r\n");
}

}  // namespace

struct ScriptedServer::Impl {
  int listen_fd = -1;
  int stop_pipe[2] = {-1, -1};
  int port = 0;
  SSL_CTX* ssl_ctx = nullptr;
  std::thread acceptor;
  std::atomic<bool> stopping{false};

  mutable std::mutex mu;
  std::condition_variable idle;
  // Connections accepted whose thread has not finished yet; Stop waits for it to fall to zero.
  int active = 0;                                                   // guarded by mu
  std::deque<ScriptedResponse> queue;                               // guarded by mu
  std::function<ScriptedResponse(const RecordedRequest&)> handler;  // guarded by mu
  std::vector<RecordedRequest> requests;                            // guarded by mu

  void Start() {
    // A client that hangs up early must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // sin_port is still zero, so bind lets the kernel pick a free port and getsockname reads back
    // which one it was.
    if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_fd, 128) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        pipe2(stop_pipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("ScriptedServer: cannot listen on 127.0.0.1");
    }
    port = ntohs(addr.sin_port);
    // Started last, because the loop uses the listening socket and the stop pipe without a lock.
    acceptor = std::thread([this] { AcceptLoop(); });
  }

  void Stop() {
    stopping = true;
    if (acceptor.joinable()) {
      // The acceptor sits in poll() without a timeout and would not notice the flag; a byte in the
      // pipe wakes it.
      [[maybe_unused]] ssize_t n = write(stop_pipe[1], "x", 1);
      acceptor.join();
    }
    std::unique_lock lock(mu);
    // With the acceptor joined the count can only fall. A handler that is still running holds this
    // up until it returns, as its thread uses this object.
    idle.wait(lock, [this] { return active == 0; });
    lock.unlock();
    for (int fd : {listen_fd, stop_pipe[0], stop_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
    if (ssl_ctx != nullptr) SSL_CTX_free(ssl_ctx);
  }

  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{.fd = listen_fd, .events = POLLIN, .revents = 0},
                       {.fd = stop_pipe[0], .events = POLLIN, .revents = 0}};
      if (poll(fds, 2, -1) < 0) continue;
      // Looked at before the listening socket, so a stop wins over connections still waiting to be
      // accepted.
      if (fds[1].revents != 0) return;
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard lock(mu);
        // Counted before the thread exists; otherwise Stop could see zero while a connection is
        // about to start.
        ++active;
      }
      std::thread([this, fd] {
        Serve(fd);
        std::lock_guard lock(mu);
        // Notifying under the lock keeps Stop inside its wait until this thread has finished with
        // `idle`, since Impl may be destroyed right after Stop returns.
        if (--active == 0) idle.notify_all();
      }).detach();
    }
  }

  void Serve(int fd) {
    Connection conn(fd, ssl_ctx);
    if (!conn.Handshake(stopping)) return;
    std::string data;
    size_t head_end;
    // Reads come in arbitrary pieces, so the search for the blank line is repeated on all bytes
    // gathered so far.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > kMaxHead || !conn.Read(data, stopping)) return;
    }
    RecordedRequest request;
    request.head = data.substr(0, head_end + 4);
    if (!ParseHead(request)) return;
    // Stays 0 without a Content-Length header, so the request is then recorded with an empty body.
    size_t length = 0;
    if (auto value = request.Header("Content-Length"))
      length = std::strtoull(value->c_str(), nullptr, 10);
    auto expect = request.Header("Expect");
    // A client that sent this header may hold back its body until the interim answer arrives.
    if (expect && strcasecmp(expect->c_str(), "100-continue") == 0) {
      conn.Write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    // The read that completed the head may have brought part of the body along; only the rest is
    // awaited.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
      if (!conn.Read(request.body, stopping)) return;
    }
    // Drops bytes beyond the announced length, as one connection serves one request.
    request.body.resize(length);
    const ScriptedResponse response = Answer(request);
    switch (response.delivery) {
      case Delivery::kWhole:
        conn.Write(Serialize(response));
        break;
      case Delivery::kResetMidBody: {
        const std::string wire = Serialize(response);
        // Rounding up the part held back makes sure a non-empty body lacks at least one byte: of 5
        // bytes 3 are withheld and 2 sent, of 1 byte none is sent.
        conn.Write(std::string_view(wire).substr(0, wire.size() - (response.body.size() + 1) / 2));
        conn.ResetOnClose();
        break;
      }
      case Delivery::kResetAtOnce:
        conn.ResetOnClose();
        break;
      case Delivery::kNever:
        // Reading is how the client's leaving is noticed; what arrives meanwhile is thrown away.
        for (std::string ignored; conn.Read(ignored, stopping);) ignored.clear();
        break;
      case Delivery::kChunked: {
        std::string wire = Head(response, true);
        // A body of 20000 bytes goes out as chunks of 16384 and 3616. An empty one skips the loop
        // and is just the end marker.
        for (size_t at = 0; at < response.body.size(); at += 16 << 10) {
          wire += Chunk(std::string_view(response.body).substr(at, 16 << 10));
        }
        conn.Write(wire + "0\r\n\r\n");
        break;
      }
      case Delivery::kEndless: {
        const std::string chunk =
            Chunk(response.body.empty() ? std::string(16 << 10, 'x') : response.body);
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        if (!conn.Write(Head(response, true))) break;
        // No end marker follows, so however the loop ends the client sees a body cut off, not a
        // complete one.
        while (!stopping && std::chrono::steady_clock::now() < until && conn.Write(chunk)) {
        }
        break;
      }
      case Delivery::kTrickle: {
        if (!conn.Write(Head(response, true))) break;
        bool open = true;
        for (size_t at = 0; open && at < response.body.size(); ++at) {
          const auto due = std::chrono::steady_clock::now() + response.pause;
          while (!stopping && std::chrono::steady_clock::now() < due) {
            // Sleeps in short steps rather than for the whole pause, so a stop is noticed within a
            // few milliseconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          open = !stopping && conn.Write(Chunk(std::string_view(response.body).substr(at, 1)));
        }
        // Sent only after the last byte got through; a delivery cut short stays visibly
        // unfinished.
        if (open) conn.Write("0\r\n\r\n");
        break;
      }
    }
  }

  // Records the request before choosing the answer, so a client that has its answer can be sure to
  // find the request in requests(). The handler is copied under the lock but called without it: it
  // may call Enqueue, SetHandler or requests() without deadlock, and may run on several connection
  // threads at once.
  ScriptedResponse Answer(const RecordedRequest& request) {
    std::function<ScriptedResponse(const RecordedRequest&)> current;
    {
      std::lock_guard lock(mu);
      requests.push_back(request);
      if (!queue.empty()) {
        ScriptedResponse response = std::move(queue.front());
        queue.pop_front();
        return response;
      }
      current = handler;
    }
    if (current) return current(request);
    return {.status = 599, .headers = {}, .body = "no scripted response"};
  }
};

namespace {

// `T` is named by the caller and `read` is the matching PEM_read_bio function. The BIO reads
// straight from `pem` without copying it. The caller owns the object returned and must free it
// with the function for its type.
template <typename T, typename Read>
T* ReadPem(const std::string& pem, Read read) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  T* object = read(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (object == nullptr) throw std::runtime_error("ScriptedServer: unreadable PEM");
  return object;
}

}  // namespace

ScriptedServer::ScriptedServer() : impl_(std::make_unique<Impl>()) { impl_->Start(); }

ScriptedServer::ScriptedServer(const TlsIdentity& identity) : impl_(std::make_unique<Impl>()) {
  X509* cert = ReadPem<X509>(identity.cert_pem, PEM_read_bio_X509);
  EVP_PKEY* key = ReadPem<EVP_PKEY>(identity.key_pem, PEM_read_bio_PrivateKey);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // The certificate goes in first, so that loading the key also checks that the two belong
  // together. The context keeps its own references, which is why both are freed below whatever the
  // outcome.
  bool ok = ctx != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("ScriptedServer: bad TLS identity");
  }
  // Must be set before Start, because connection threads read it without a lock. Stop frees it.
  impl_->ssl_ctx = ctx;
  impl_->Start();
}

ScriptedServer::~ScriptedServer() { impl_->Stop(); }

// Needs no lock: the port is written once in Start, before the acceptor thread exists.
int ScriptedServer::port() const { return impl_->port; }

std::string ScriptedServer::url() const {
  return std::string(impl_->ssl_ctx != nullptr ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

void ScriptedServer::Enqueue(ScriptedResponse response) {
  std::lock_guard lock(impl_->mu);
  impl_->queue.push_back(std::move(response));
}

// Replaces the handler for requests answered from now on; a call already under way goes on with
// its own copy.
void ScriptedServer::SetHandler(std::function<ScriptedResponse(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace support
