// libcurl's entry points for the executable, loaded from libcurl.so.4 on first use.
//
// Debian's libcurl pulls in some two dozen shared libraries (Kerberos, LDAP, SSH, IDN, ...);
// loading them at process start would cost more than the whole handshake, yet no request is
// made before the host's Configure call. Only the executable links this file; tests and tools
// link libcurl directly. The library links the process's own shared OpenSSL, so one copy of it
// stays in the process.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_free) free = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  bool loaded = false;
};

template <typename F>
bool Bind(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(library, name));
  return f != nullptr;
}

const Curl& Library() {
  static Curl curl;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    curl.loaded =
        Bind(lib, "curl_global_init", curl.global_init) &&
        Bind(lib, "curl_easy_init", curl.easy_init) &&
        Bind(lib, "curl_easy_setopt", curl.easy_setopt) &&
        Bind(lib, "curl_easy_getinfo", curl.easy_getinfo) &&
        Bind(lib, "curl_easy_perform", curl.easy_perform) &&
        Bind(lib, "curl_easy_cleanup", curl.easy_cleanup) &&
        Bind(lib, "curl_easy_strerror", curl.easy_strerror) && Bind(lib, "curl_free", curl.free) &&
        Bind(lib, "curl_slist_append", curl.slist_append) &&
        Bind(lib, "curl_slist_free_all", curl.slist_free_all) && Bind(lib, "curl_url", curl.url) &&
        Bind(lib, "curl_url_cleanup", curl.url_cleanup) &&
        Bind(lib, "curl_url_get", curl.url_get) && Bind(lib, "curl_url_set", curl.url_set);
  });
  return curl;
}

}  // namespace

// A library that cannot be loaded makes every call fail the way libcurl reports failure, so the
// request ends in an error rather than a crash.
extern "C" {

CURLcode curl_global_init(long flags) {
  const Curl& c = Library();
  return c.loaded ? c.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const Curl& c = Library();
  return c.loaded ? c.easy_init() : nullptr;
}

// Every option's argument is a long, a pointer or a curl_off_t: on this ABI each travels as one
// 64-bit integer-class argument, so forwarding it as a pointer-sized value is exact.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  void* value = va_arg(args, void*);
  va_end(args);
  const Curl& c = Library();
  return c.loaded ? c.easy_setopt(handle, option, value) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  const Curl& c = Library();
  return c.loaded ? c.easy_getinfo(handle, info, out) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_perform(CURL* handle) {
  const Curl& c = Library();
  return c.loaded ? c.easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  const Curl& c = Library();
  if (c.loaded) c.easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const Curl& c = Library();
  return c.loaded ? c.easy_strerror(code) : "libcurl.so.4 could not be loaded";
}

void curl_free(void* p) {
  const Curl& c = Library();
  if (c.loaded) c.free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* line) {
  const Curl& c = Library();
  return c.loaded ? c.slist_append(list, line) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  const Curl& c = Library();
  if (c.loaded) c.slist_free_all(list);
}

CURLU* curl_url(void) {
  const Curl& c = Library();
  return c.loaded ? c.url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  const Curl& c = Library();
  if (c.loaded) c.url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
  const Curl& c = Library();
  return c.loaded ? c.url_get(url, part, out, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  const Curl& c = Library();
  return c.loaded ? c.url_set(url, part, content, flags) : CURLUE_BAD_HANDLE;
}

}  // extern "C"
