#include <curl/curl.h>
#include <openssl/ssl.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/http.h"
#include "platform/http_errors.h"
#include "platform/url.h"

namespace Tessaroy::Launcher {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Share = std::unique_ptr<CURLSH, ShareDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using CurlText = std::unique_ptr<char, TextDeleter>;

constexpr const char* kProtocols = "http,https";

// libcurl's global state is set up once for the process and never torn
// down: requests may run on any thread until the process ends.
void InitialiseCurlOnce() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK)
    throw PlatformError(std::string("can't start the HTTP client: ") + curl_easy_strerror(initialised));
}

Url ParseAbsolute(const std::string& address, CURLUcode& code) {
  Url url(curl_url());
  if (!url) throw PlatformError("can't start the HTTP client: out of memory");
  // Any scheme parses here; requests refuse the ones we cannot use.
  code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME);
  return url;
}

std::string UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  CurlText owned(text);
  return owned.get();
}

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

bool StartsWithName(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

std::string_view HeaderValue(std::string_view line) {
  line.remove_prefix(line.find(':') + 1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  return line;
}

// Whether the server ended its TLS stream with close_notify, as OpenSSL's
// message callback sees it. One for each easy handle, given to every TLS
// connection that the handle opens, and outliving them all.
struct TlsEnd {
  bool CloseNotified = false;
};

void OnTlsMessage(int sent, int, int contentType, const void* data, std::size_t length, SSL*, void* end) {
  // An alert is two bytes: level, then description.
  if (sent == 0 && contentType == SSL3_RT_ALERT && length == 2 &&
      static_cast<const unsigned char*>(data)[1] == SSL_AD_CLOSE_NOTIFY)
    static_cast<TlsEnd*>(end)->CloseNotified = true;
}

CURLcode OnTlsContext(CURL*, void* context, void* end) {
  SSL_CTX_set_msg_callback(static_cast<SSL_CTX*>(context), &OnTlsMessage);
  SSL_CTX_set_msg_callback_arg(static_cast<SSL_CTX*>(context), end);
  return CURLE_OK;
}

// What one transfer gathers; owned by the request's stack frame.
struct Transfer {
  CURL* Handle = nullptr;
  std::size_t MaxBytes = 0;
  const BodySink* Sink = nullptr;
  TlsEnd* Tls = nullptr;
  std::size_t Received = 0;
  std::size_t HeaderBytes = 0;  // of every response, trailers included
  bool Started = false;
  // Of the latest response:
  bool Secure = false;  // it came over https
  std::string Reason;   // the phrase of its status line
  bool Framed = false;  // a length or the chunked coding marks where its body ends
  // Why the request ends:
  bool OverLimit = false;
  bool HeadersOverLimit = false;
  std::string LeftTls;  // the plain http address reached from https
  bool BadStatus = false;
  std::exception_ptr SinkError;  // raised by the sink, kept until libcurl has returned
};

// A trusted-certificate location named by OpenSSL's own variable, if any.
std::optional<std::string> CertificateSetting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  std::string_view line(data, size * count);
  // libcurl keeps every trailer line; a server could send them forever.
  transfer.HeaderBytes += line.size();
  if (transfer.HeaderBytes > kMaxHeaderBytes) {
    transfer.HeadersOverLimit = true;
    return 0;
  }
  if (line.starts_with("HTTP/")) {
    // From an http start the redirects may reach https, but never leave it again.
    char* current = nullptr;
    curl_easy_getinfo(transfer.Handle, CURLINFO_EFFECTIVE_URL, &current);
    const UrlParts hop = SplitUrl(current != nullptr ? current : "");
    if (transfer.Secure && !IsHttps(hop.Scheme)) {
      transfer.LeftTls = JoinUrl(hop);
      return 0;
    }
    transfer.Secure = IsHttps(hop.Scheme);
    transfer.Framed = false;
    transfer.Tls->CloseNotified = false;
    // "HTTP/1.1 404 Not Found\r\n": the phrase follows the second blank.
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    std::string_view reason = second == std::string_view::npos ? std::string_view() : line.substr(second + 1);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
    transfer.Reason = reason;
  } else if (StartsWithName(line, "content-length")) {
    transfer.Framed = true;
  } else if (StartsWithName(line, "transfer-encoding")) {
    std::string coding(HeaderValue(line));
    for (char& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (coding.ends_with("chunked")) transfer.Framed = true;
  } else if (line == "\r\n" || line == "\n") {
    // The headers of a response are complete: an error status decides the
    // outcome now, even if its body never comes. Redirects and interim
    // answers are libcurl's to handle.
    long status = 0;
    curl_easy_getinfo(transfer.Handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
      transfer.BadStatus = true;
      return 0;
    }
  }
  return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  std::size_t length = size * count;
  try {
    if (!transfer.Started) {
      transfer.Started = true;
      // An error page is not worth receiving: the status decides the outcome.
      long status = 0;
      curl_easy_getinfo(transfer.Handle, CURLINFO_RESPONSE_CODE, &status);
      if (!IsSuccess(status)) {
        transfer.BadStatus = true;
        return 0;
      }
      curl_off_t announced = -1;
      curl_easy_getinfo(transfer.Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0 && static_cast<std::uint64_t>(announced) > transfer.MaxBytes) {
        transfer.OverLimit = true;
        return 0;
      }
      if (announced > 0 && transfer.Sink->Expect)
        transfer.Sink->Expect(static_cast<std::uint64_t>(announced));
    }
    if (length > transfer.MaxBytes - transfer.Received) {
      transfer.OverLimit = true;
      return 0;
    }
    transfer.Received += length;
    transfer.Sink->Take(ByteView(reinterpret_cast<const std::uint8_t*>(data), length));
  } catch (...) {
    // Nothing may be thrown through libcurl.
    transfer.SinkError = std::current_exception();
    return 0;
  }
  return length;
}

template <class Value>
void Set(CURL* handle, CURLoption option, Value value) {
  CURLcode code = curl_easy_setopt(handle, option, value);
  if (code != CURLE_OK)
    throw PlatformError(std::string("can't set up the HTTP request: ") + curl_easy_strerror(code));
}

// libcurl's handles must not serve two threads at once, so each request
// borrows an idle easy handle, with the connections it keeps alive, and gives
// it back when done: the download workers end up with one each.
struct KeptHandle {
  // Declared before the handle, so that it outlives the handle's connections.
  TlsEnd Tls;
  Easy Handle;
};

struct IdleHandles {
  std::mutex Lock;
  std::vector<std::unique_ptr<KeptHandle>> Handles;
};

// An easy handle lent to one request; back to the idle ones, its options
// cleared and its connections kept, when the request ends in any way.
class Borrowed {
 public:
  explicit Borrowed(IdleHandles& idle) : idle_(idle) {
    {
      std::lock_guard lock(idle_.Lock);
      if (!idle_.Handles.empty()) {
        handle_ = std::move(idle_.Handles.back());
        idle_.Handles.pop_back();
      }
    }
    if (!handle_) {
      handle_ = std::make_unique<KeptHandle>();
      handle_->Handle.reset(curl_easy_init());
    }
  }
  ~Borrowed() {
    if (!handle_->Handle) return;
    curl_easy_reset(handle_->Handle.get());
    std::lock_guard lock(idle_.Lock);
    idle_.Handles.push_back(std::move(handle_));
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;

  CURL* Get() const { return handle_->Handle.get(); }
  TlsEnd& Tls() const { return handle_->Tls; }

 private:
  IdleHandles& idle_;
  std::unique_ptr<KeptHandle> handle_;
};

}  // namespace

// TLS sessions and resolved names are shared between the handles.
struct HttpClient::Session {
  std::optional<std::string> CertificateFile = CertificateSetting("SSL_CERT_FILE");
  std::optional<std::string> CertificateFolder = CertificateSetting("SSL_CERT_DIR");
  std::array<std::mutex, CURL_LOCK_DATA_LAST> ShareLocks;
  // Declared before the handles that use it, so that it outlives them.
  Share Shared;
  IdleHandles Idle;

  Session() : Shared(curl_share_init()) {
    if (!Shared) throw PlatformError("can't start the HTTP client: out of memory");
    curl_share_setopt(Shared.get(), CURLSHOPT_LOCKFUNC, &LockShared);
    curl_share_setopt(Shared.get(), CURLSHOPT_UNLOCKFUNC, &UnlockShared);
    curl_share_setopt(Shared.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(Shared.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(Shared.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }

  static void LockShared(CURL*, curl_lock_data data, curl_lock_access, void* session) {
    static_cast<Session*>(session)->ShareLocks[static_cast<std::size_t>(data)].lock();
  }
  static void UnlockShared(CURL*, curl_lock_data data, void* session) {
    static_cast<Session*>(session)->ShareLocks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(const std::string& baseAddress, std::chrono::milliseconds timeout)
    : baseAddress_(baseAddress), timeout_(timeout) {
  InitialiseCurlOnce();
  CURLUcode code;
  Url url = ParseAbsolute(baseAddress, code);
  if (code != CURLUE_OK)
    throw InvalidUrlError("The server address " + baseAddress + " isn't an absolute URL (" +
                          curl_url_strerror(code) + ")");
  session_ = std::make_shared<Session>();
}

HttpClient::~HttpClient() = default;

void HttpClient::Get(const std::string& relativePath, std::size_t maxBytes, const BodySink& sink) const {
  // Parsed afresh for each request, so threads share nothing but read-only text.
  CURLUcode code;
  Url url = ParseAbsolute(baseAddress_, code);
  if (code == CURLUE_OK)
    code = curl_url_set(url.get(), CURLUPART_URL, relativePath.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK)
    throw InvalidUrlError("can't make a URL of " + relativePath + " on " + baseAddress_ + " (" +
                          curl_url_strerror(code) + ")");
  const std::string address = UrlPart(url.get(), CURLUPART_URL);
  const std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https")
    throw NotSupportedError("can't request " + address + ": only http and https addresses are supported");

  Borrowed easy(session_->Idle);
  CURL* handle = easy.Get();
  if (handle == nullptr) throw PlatformError("can't start an HTTP request for " + address);

  // A header named with no value makes libcurl leave out its own: no default
  // Accept, and no Basic authorization from user info in the address.
  HeaderList headers(curl_slist_append(nullptr, "Accept:"));
  if (headers && !curl_slist_append(headers.get(), "Authorization:")) headers.reset();
  if (!headers) throw PlatformError("can't start an HTTP request for " + address);

  Transfer transfer;
  transfer.Handle = handle;
  transfer.MaxBytes = maxBytes;
  transfer.Sink = &sink;
  transfer.Tls = &easy.Tls();
  const bool secure = scheme == "https";
  char errorText[CURL_ERROR_SIZE] = {};

  Set(handle, CURLOPT_URL, address.c_str());
  Set(handle, CURLOPT_PROTOCOLS_STR, kProtocols);
  // Once on https, never down to plain http: someone on the path could
  // answer in the server's name.
  Set(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : kProtocols);
  Set(handle, CURLOPT_FOLLOWLOCATION, 1L);
  Set(handle, CURLOPT_MAXREDIRS, 50L);
  Set(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  Set(handle, CURLOPT_HTTPHEADER, headers.get());
  Set(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  Set(handle, CURLOPT_NOSIGNAL, 1L);
  // One clock for the whole request, connecting included.
  Set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  Set(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
  Set(handle, CURLOPT_ERRORBUFFER, errorText);
  Set(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
  Set(handle, CURLOPT_HEADERDATA, &transfer);
  Set(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  Set(handle, CURLOPT_WRITEDATA, &transfer);
  Set(handle, CURLOPT_SHARE, session_->Shared.get());
  if (session_->CertificateFile) Set(handle, CURLOPT_CAINFO, session_->CertificateFile->c_str());
  if (session_->CertificateFolder) Set(handle, CURLOPT_CAPATH, session_->CertificateFolder->c_str());
  Set(handle, CURLOPT_SSL_CTX_FUNCTION, &OnTlsContext);
  Set(handle, CURLOPT_SSL_CTX_DATA, &easy.Tls());

  CURLcode result = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  auto statusFailure = [&] { return StatusFailure(address, status, transfer.Reason); };
  // Left as they were: a redirect not followed shows no phrase.
  auto redirectFailure = [&](const std::string& why) { return StatusFailure(address, status, {}, why); };

  if (transfer.SinkError) {
    try {
      std::rethrow_exception(transfer.SinkError);
    } catch (const std::bad_alloc&) {
      throw OutOfMemoryFor(address);
    }
  }
  if (transfer.OverLimit) throw BodyOverLimit(address, maxBytes);
  if (transfer.HeadersOverLimit) throw HeadersOverLimit(address);
  if (!transfer.LeftTls.empty())
    throw HttpRequestError("GET " + address + " failed: " + RedirectLeavesHttps(transfer.LeftTls),
                           std::nullopt);
  if (transfer.BadStatus || status >= 400) throw statusFailure();
  if (result == CURLE_OPERATION_TIMEDOUT) throw RequestTimedOut(address, timeout_);
  if (result == CURLE_OK) {
    if (!IsSuccess(status)) throw statusFailure();
    // A body that ends only where the connection ends is whole only if the
    // server closed its TLS stream itself; a cut connection looks the same.
    if (transfer.Secure && !transfer.Framed && status != 204 && !transfer.Tls->CloseNotified)
      throw HttpRequestError("GET " + address + " failed: the connection was lost during the answer",
                             std::nullopt);
    return;
  }
  std::string reason = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
  // A redirect that is not followed (too many, or to another scheme) leaves
  // its own status as the answer.
  if (status >= 300 && status <= 399 &&
      (result == CURLE_TOO_MANY_REDIRECTS || result == CURLE_UNSUPPORTED_PROTOCOL)) {
    // libcurl has made the refused address the effective one.
    char* refused = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &refused);
    const UrlParts to = SplitUrl(refused != nullptr ? refused : "");
    if (result == CURLE_UNSUPPORTED_PROTOCOL && secure && IsWebScheme(to.Scheme) && !IsHttps(to.Scheme))
      throw redirectFailure(RedirectLeavesHttps(JoinUrl(to)));
    throw redirectFailure(reason);
  }
  throw HttpRequestError("GET " + address + " failed: " + reason, std::nullopt);
}

}  // namespace Tessaroy::Launcher
