/*
 * Performs HTTP GETs through WinHTTP and hands the body to the caller's sink block by block.
 * Constructing the client checks the base address and opens one session that later requests share.
 * A request resolves its path against that base, then loops over redirects until a final answer
 * arrives. Sending, waiting for the headers and reading each get only the time left until one
 * deadline, so a chain of redirects can't stretch the time-out. A failed request ends in an
 * exception, and its own handles close as the stack unwinds.
 */
#include <windows.h>
// winhttp.h needs the types of windows.h first.
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/http.h"
#include "platform/http_errors.h"
#include "platform/url.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {
namespace {

using Clock = std::chrono::steady_clock;

// Run follows 50 redirects and fails on the 51st, so one request sends at most 51 GETs.
constexpr int kMaxRedirects = 50;
// WSAETIMEDOUT, without pulling in winsock2.h.
constexpr DWORD kSocketTimedOut = 10060;

// HINTERNET is a plain void pointer, hence unique_ptr<void>; the closer runs only for handles that
// aren't null.
struct InternetCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// Frequent failures get fixed wording, other WinHTTP codes the text of winhttp.dll, and the rest
// goes to WindowsErrorText.
std::string DescribeError(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "can't connect to the server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name can't be resolved";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer isn't valid HTTP";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the secure connection failed";
    default:
      break;
  }
  if (error >= WINHTTP_ERROR_BASE && error <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function allocates the text itself and stores its address through
    // the cast pointer; IGNORE_INSERTS is needed because no arguments are passed for placeholders.
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                        FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                    ::GetModuleHandleW(L"winhttp.dll"), error, 0,
                                    reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Copied before LocalFree releases the buffer. The loop below then strips the final period and
    // blanks, so that the text fits inside a longer message.
    std::string text =
        length != 0 && buffer != nullptr ? Narrow(std::wstring(buffer, length)) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text.empty() ? "WinHTTP error " + std::to_string(error) : text;
  }
  return WindowsErrorText(error);
}

// Tells only what kind of error it is; Fail also looks at the deadline before it calls the request
// timed out.
bool IsTimeout(DWORD error) {
  // Wine reports the socket's own WSAETIMEDOUT where Windows says ERROR_WINHTTP_TIMEOUT.
  return error == ERROR_WINHTTP_TIMEOUT || error == kSocketTimedOut;
}

// Only a last coding of chunked marks where the body ends: "gzip, chunked" counts, "chunked, gzip"
// doesn't.
bool IsChunked(const std::optional<std::wstring>& coding) {
  if (!coding) return false;
  std::string lower = Narrow(*coding);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!lower.empty() && (lower.back() == ' ' || lower.back() == '\t')) lower.pop_back();
  return lower.ends_with("chunked");
}

bool IsSuccess(DWORD status) { return status >= 200 && status <= 299; }

// Other 3xx answers, such as 300 and 304, aren't followed and end in StatusFailure, as does a
// redirect without a Location header.
bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Asks twice: the first call is meant to fail and yields the size in bytes, the second fetches the
// text. Returns nullopt when the header is absent.
std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD info) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  // The first size counts the terminating null, the second doesn't. For "42" the first call gives
  // 6 bytes, so 4 characters are reserved; the second gives 4 bytes, and the value is cut to 2
  // characters.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

// The four-iterator form of std::equal also compares lengths, so a host that is merely a prefix of
// the other doesn't match.
bool SameHost(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool SameEndpoint(const Endpoint& a, const Endpoint& b) {
  return a.Port == b.Port && a.Secure == b.Secure && SameHost(a.Host, b.Host);
}

// The handles kept for the run: the session, which holds the pool of kept-alive
// connections, and the connection handle of the base address's server.
struct Handles {
  // Declared first, so it is destroyed last, after the connection opened from it.
  Internet Session;
  std::optional<Endpoint> Base;
  Internet BaseConnection;
};

// One GET of one address, redirects included, against one deadline.
class Request {
 public:
  // The clock starts here, not at the first send. Handles, address and sink are held by reference
  // and must outlive the request.
  Request(const Handles& handles, const std::string& address, std::size_t maxBytes,
          std::chrono::milliseconds timeout, const BodySink& sink)
      : handles_(handles),
        address_(address),
        maxBytes_(maxBytes),
        timeout_(timeout),
        deadline_(Clock::now() + timeout),
        sink_(sink) {}

  // `url` is the address split, and `endpoint` its checked server.
  void Run(UrlParts url, Endpoint endpoint) {
    // Each pass sends one GET. A followed redirect replaces url and endpoint and continues, which
    // closes this pass's request and then its own connection, if it opened one.
    for (int redirects = 0;; ++redirects) {
      Internet ownConnection;
      HINTERNET connection = handles_.BaseConnection.get();
      // A hop to the base server borrows the kept connection handle, even after a detour to
      // another host; any other server gets a handle that lives for this pass only.
      if (!handles_.Base || !connection || !SameEndpoint(endpoint, *handles_.Base)) {
        ownConnection.reset(
            ::WinHttpConnect(handles_.Session.get(), Widen(endpoint.Host).c_str(), endpoint.Port, 0));
        if (!ownConnection) Fail(::GetLastError());
        connection = ownConnection.get();
      }
      // An empty path must be sent as "/". The query is tested for presence, not content, so a
      // bare "?" at the end survives.
      std::string target = url.Path.empty() ? "/" : url.Path;
      if (url.Query) target += "?" + *url.Query;
      // HTTP/1.1, no extra headers, the path sent exactly as resolved.
      Internet request(
          ::WinHttpOpenRequest(connection, L"GET", Widen(target).c_str(), L"HTTP/1.1", WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES,
                               WINHTTP_FLAG_ESCAPE_DISABLE | (endpoint.Secure ? WINHTTP_FLAG_SECURE : 0)));
      if (!request) Fail(::GetLastError());
      // Redirects are followed here, so that each one is checked and counted.
      DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
      ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
      SetTimeouts(request.get());
      // WinHTTP adds its "Connection: Keep-Alive" whatever the request says
      // before; with HTTP/1.1 it asks for nothing that isn't the default.
      if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                0, 0))
        Fail(::GetLastError());
      // Sending has used up time, so the limit is set again: with a 30 s time-out and 12 s spent
      // so far, 18 s remain for the headers.
      SetTimeouts(request.get());
      if (!::WinHttpReceiveResponse(request.get(), nullptr)) Fail(::GetLastError());

      DWORD status = 0;
      DWORD size = sizeof status;
      if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        Fail(::GetLastError());
      std::string reason = Narrow(QueryHeader(request.get(), WINHTTP_QUERY_STATUS_TEXT).value_or(L""));

      std::optional<std::wstring> location =
          IsRedirect(status) ? QueryHeader(request.get(), WINHTTP_QUERY_LOCATION) : std::nullopt;
      if (location) {
        // A relative Location is resolved against the address of this hop, not the first one, so
        // url may be replaced only after this.
        UrlParts next = ResolveUrl(url, SplitUrl(Narrow(*location)));
        if (redirects == kMaxRedirects)
          FailWithStatus(status, reason, "more than " + std::to_string(kMaxRedirects) + " redirects");
        // EndpointOf reports an unusable server through Problem; such a target is refused with the
        // same message as a foreign scheme.
        Endpoint nextEndpoint = EndpointOf(next);
        if (!IsWebScheme(next.Scheme) || !nextEndpoint.Problem.empty())
          FailWithStatus(status, reason, RedirectToOtherScheme(JoinUrl(next)));
        // WinHTTP's own policy would refuse it too, but redirects are ours.
        if (IsHttps(url.Scheme) && !IsHttps(next.Scheme))
          FailWithStatus(status, reason, RedirectLeavesHttps(JoinUrl(next)));
        // address_ stays as it was, so errors after a redirect still name the address first asked
        // for.
        url = std::move(next);
        endpoint = std::move(nextEndpoint);
        continue;
      }
      if (!IsSuccess(status)) throw StatusFailure(address_, status, reason);
      // A 204 has no body, so it needs neither a length nor chunks even over https.
      ReadBody(request.get(), endpoint.Secure && status != 204);
      return;
    }
  }

 private:
  // Read to its end, so that the connection goes back to the pool; a request
  // closed before that takes its connection with it.
  void ReadBody(HINTERNET request, bool secureBody) {
    std::optional<std::wstring> length = QueryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
    std::optional<std::uint64_t> announced;
    if (length) {
      try {
        // Text that isn't a number leaves announced empty; the limit is then enforced by the loop
        // alone.
        announced = std::stoull(Narrow(*length));
      } catch (const std::exception&) {
      }
    }
    // WinHTTP doesn't tell whether a TLS stream ended with close_notify, so
    // a body that ends only with the connection can't be told from a cut one.
    if (secureBody && !length && !IsChunked(QueryHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING)))
      throw HttpRequestError("GET " + address_ +
                                 " failed: over https the answer has neither a length nor chunks, so a lost "
                                 "connection can't be told from its end",
                             std::nullopt);
    // Checked before the sink hears of the size, so Expect is never given more than maxBytes_.
    if (announced && *announced > maxBytes_) OverLimit();
    if (announced && sink_.Expect) sink_.Expect(*announced);
    std::vector<std::uint8_t> block(1 << 16);
    std::size_t received = 0;
    for (;;) {
      SetTimeouts(request);
      DWORD got = 0;
      if (!::WinHttpReadData(request, block.data(), static_cast<DWORD>(block.size()), &got))
        Fail(::GetLastError());
      if (got == 0) break;
      // Written as a subtraction because received never exceeds maxBytes_, whereas a sum could
      // overflow. With a limit of 100000 and 65536 received, a block of 34464 still passes and one
      // of 34465 fails before the sink sees it.
      if (got > maxBytes_ - received) OverLimit();
      received += got;
      sink_.Take(ByteView(block.data(), got));
    }
    // A connection closed early ends the read like a finished body.
    if (announced && received < *announced)
      throw HttpRequestError("GET " + address_ + " failed: the connection closed after " +
                                 std::to_string(received) + " of " + std::to_string(*announced) + " bytes",
                             std::nullopt);
  }

  // Every step may take only what is left of the whole request's time.
  void SetTimeouts(HINTERNET request) {
    // The cast drops fractions, so less than one millisecond counts as none. It must not reach
    // WinHTTP as 0, which would mean waiting without limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) TimedOut();
    // The API takes an int, so longer times are capped at about 24.8 days per step.
    int ms = static_cast<int>(std::min<long long>(left, 0x7fffffff));
    ::WinHttpSetTimeouts(request, ms, ms, ms, ms);
    // Wine waits for the headers without limit unless this is set too.
    DWORD response = static_cast<DWORD>(ms);
    ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
  }

  // Never returns, so callers can go on as if their step had succeeded. Takes the error code as an
  // argument because later system calls may overwrite the last error.
  [[noreturn]] void Fail(DWORD error) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (IsRequestTimeout(IsTimeout(error), left)) TimedOut();
    throw HttpRequestError("GET " + address_ + " failed: " + DescribeError(error), std::nullopt);
  }

  [[noreturn]] void FailWithStatus(DWORD status, const std::string& reason, const std::string& why) {
    throw StatusFailure(address_, status, reason, why);
  }

  [[noreturn]] void TimedOut() { throw RequestTimedOut(address_, timeout_); }

  [[noreturn]] void OverLimit() { throw BodyOverLimit(address_, maxBytes_); }

  const Handles& handles_;
  const std::string& address_;
  std::size_t maxBytes_;
  std::chrono::milliseconds timeout_;
  Clock::time_point deadline_;
  const BodySink& sink_;
};

}  // namespace

// Filled by the constructor and only read by requests afterwards.
struct HttpClient::Session {
  Handles Kept;
};

HttpClient::HttpClient(const std::string& baseAddress, std::chrono::milliseconds timeout)
    : baseAddress_(baseAddress), timeout_(timeout) {
  auto invalid = [&](const std::string& why) {
    return InvalidUrlError("The server address " + baseAddress + " isn't an absolute URL (" + why + ")");
  };
  // The cast keeps bytes from 0x80 up, as in UTF-8 text, from turning negative where char is
  // signed and being taken for control characters.
  for (char c : baseAddress)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      throw invalid("it holds a blank or a control character");
  UrlParts parts = SplitUrl(baseAddress);
  if (parts.Scheme.empty()) throw invalid("no scheme");
  Endpoint base = EndpointOf(parts);
  if (!base.Problem.empty()) throw invalid(base.Problem);

  // No user agent: WinHTTP then sends no such header. The system's proxy
  // settings apply; older systems know only the machine-wide ones.
  HINTERNET session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  // Only this error leads to a second try with the older proxy mode; any other is reported below.
  if (session == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER)
    session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr)
    throw PlatformError("can't start the HTTP client: " + DescribeError(::GetLastError()));
  auto owned = std::make_shared<Session>();
  owned->Kept.Session.reset(session);
  // A base with another scheme is accepted here, and Get refuses it unless the resolved address is
  // http or https. Base then stays empty, and each hop opens its own connection.
  if (IsWebScheme(parts.Scheme)) {
    // Connecting happens only when a request needs it.
    owned->Kept.BaseConnection.reset(::WinHttpConnect(session, Widen(base.Host).c_str(), base.Port, 0));
    // Moved only after Host and Port have been used above. A null BaseConnection isn't an error
    // yet: Run notices it and connects for itself.
    owned->Kept.Base = std::move(base);
  }
  session_ = std::move(owned);
}

HttpClient::~HttpClient() = default;

void HttpClient::Get(const std::string& relativePath, std::size_t maxBytes, const BodySink& sink) const {
  UrlParts target = ResolveUrl(SplitUrl(baseAddress_), SplitUrl(relativePath));
  // A fragment is never sent to a server, so it is dropped before the address is put together for
  // messages.
  target.Fragment.reset();
  const std::string address = JoinUrl(target);
  if (!IsWebScheme(target.Scheme))
    throw NotSupportedError("can't request " + address + ": only http and https addresses are supported");
  Endpoint endpoint = EndpointOf(target);
  if (!endpoint.Problem.empty())
    throw InvalidUrlError("can't make a URL of " + relativePath + " on " + baseAddress_ + " (" +
                          endpoint.Problem + ")");
  try {
    // The temporary Request lives until Run returns, and address and sink outlive it.
    Request(session_->Kept, address, maxBytes, timeout_, sink).Run(std::move(target), std::move(endpoint));
  } catch (const std::bad_alloc&) {
    // By now unwinding has closed the request's handles and freed its read block. Other
    // exceptions, the sink's own included, pass through unchanged.
    throw OutOfMemoryFor(address);
  }
}

}  // namespace Tessaroy::Launcher
