/*
 * Relays a request received over TLS to a plain HTTP backend in one blocking curl transfer and
 * hands back the answer. TlsFront installs a handler on its scripted server that counts each
 * request and passes it to Forward.
 */
#include "support/tls_front.h"

#include <curl/curl.h>
#include <strings.h>

namespace support {
namespace {

// Returning less than size * n would make curl abort the transfer, so the full count is returned
// once the chunk is appended.
size_t AppendBody(char* data, size_t size, size_t n, void* body) {
  static_cast<std::string*>(body)->append(data, size * n);
  return size * n;
}

}  // namespace

ScriptedResponse Forward(const std::string& backend_url, const RecordedRequest& request) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return {.status = 502, .headers = {}, .body = "no curl handle"};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // curl writes its own framing; "Expect:" keeps it from waiting for a 100 Continue.
    if (strcasecmp(name.c_str(), "Host") == 0 || strcasecmp(name.c_str(), "Content-Length") == 0 ||
        strcasecmp(name.c_str(), "Connection") == 0) {
      continue;
    }
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  headers = curl_slist_append(headers, "Expect:");
  std::string url = backend_url + request.target;
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // "*" turns proxies off for all hosts, so a proxy variable in the environment cannot divert the
  // loopback request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  if (!request.body.empty()) {
    // curl keeps this pointer without copying, and request outlives the transfer. The explicit
    // size lets a body hold null bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  ScriptedResponse response{.status = 502, .headers = {}, .body = "the backend did not answer"};
  if (curl_easy_perform(curl) == CURLE_OK) {
    long status = 0;
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // type points into memory of the handle, so it has to be read before curl_easy_cleanup.
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    response = {.status = static_cast<int>(status), .headers = {}, .body = std::move(body)};
    if (type != nullptr) response.headers.emplace_back("Content-Type", type);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

TlsFront::TlsFront(const TlsIdentity& identity, std::string backend_url)
    : backend_url_(std::move(backend_url)), server_(identity) {
  server_.SetHandler([this](const RecordedRequest& request) {
    ++forwarded_;
    return Forward(backend_url_, request);
  });
}

}  // namespace support
