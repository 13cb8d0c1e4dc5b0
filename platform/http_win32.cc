#include <windows.h>
// winhttp.h needs the types of windows.h first.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/http.h"
#include "platform/http_errors.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 50;
// WSAETIMEDOUT, without pulling in winsock2.h.
constexpr DWORD kSocketTimedOut = 10060;

struct InternetCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// An URI reference split as RFC 3986 appendix B splits it.
struct UrlParts {
  std::string Scheme;
  std::optional<std::string> Authority;
  std::string Path;
  std::optional<std::string> Query;
  std::optional<std::string> Fragment;
};

UrlParts Split(const std::string& text) {
  UrlParts parts;
  std::size_t at = 0;
  std::size_t colon = text.find(':');
  std::size_t stop = text.find_first_of("/?#");
  if (colon != std::string::npos && colon > 0 && (stop == std::string::npos || colon < stop)) {
    bool valid = std::isalpha(static_cast<unsigned char>(text[0])) != 0;
    for (std::size_t i = 1; i < colon && valid; ++i)
      valid = std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' ||
              text[i] == '.';
    if (valid) {
      parts.Scheme = text.substr(0, colon);
      at = colon + 1;
    }
  }
  if (text.compare(at, 2, "//") == 0) {
    std::size_t end = text.find_first_of("/?#", at + 2);
    if (end == std::string::npos) end = text.size();
    parts.Authority = text.substr(at + 2, end - at - 2);
    at = end;
  }
  std::size_t end = text.find_first_of("?#", at);
  if (end == std::string::npos) end = text.size();
  parts.Path = text.substr(at, end - at);
  at = end;
  if (at < text.size() && text[at] == '?') {
    end = text.find('#', at);
    if (end == std::string::npos) end = text.size();
    parts.Query = text.substr(at + 1, end - at - 1);
    at = end;
  }
  if (at < text.size() && text[at] == '#') parts.Fragment = text.substr(at + 1);
  return parts;
}

std::string Join(const UrlParts& parts) {
  std::string text;
  if (!parts.Scheme.empty()) text += parts.Scheme + ":";
  if (parts.Authority) text += "//" + *parts.Authority;
  text += parts.Path;
  if (parts.Query) text += "?" + *parts.Query;
  if (parts.Fragment) text += "#" + *parts.Fragment;
  return text;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      std::size_t last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      std::size_t next = input.find('/', 1);
      if (next == std::string::npos) next = input.size();
      output += input.substr(0, next);
      input.erase(0, next);
    }
  }
  return output;
}

// RFC 3986 section 5.2.2, strict.
UrlParts Resolve(const UrlParts& base, const UrlParts& reference) {
  UrlParts target;
  if (!reference.Scheme.empty()) {
    target = reference;
    target.Path = RemoveDotSegments(reference.Path);
    return target;
  }
  target.Scheme = base.Scheme;
  if (reference.Authority) {
    target.Authority = reference.Authority;
    target.Path = RemoveDotSegments(reference.Path);
    target.Query = reference.Query;
  } else {
    target.Authority = base.Authority;
    if (reference.Path.empty()) {
      target.Path = base.Path;
      target.Query = reference.Query ? reference.Query : base.Query;
    } else {
      if (reference.Path.front() == '/') {
        target.Path = RemoveDotSegments(reference.Path);
      } else {
        std::string merged;
        if (base.Authority && base.Path.empty()) {
          merged = "/" + reference.Path;
        } else {
          std::size_t last = base.Path.rfind('/');
          merged =
              (last == std::string::npos ? std::string() : base.Path.substr(0, last + 1)) + reference.Path;
        }
        target.Path = RemoveDotSegments(merged);
      }
      target.Query = reference.Query;
    }
  }
  target.Fragment = reference.Fragment;
  return target;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsWebScheme(const std::string& scheme) {
  std::string lower = Lower(scheme);
  return lower == "http" || lower == "https";
}

// Host and port of an http or https authority; none when it has no host.
struct Endpoint {
  std::wstring Host;
  INTERNET_PORT Port = 0;
  bool Secure = false;
};

std::optional<std::string> AuthorityProblem(const UrlParts& url) {
  if (!url.Authority) return "no host";
  std::string authority = *url.Authority;
  if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority, port;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string::npos) return "a bad IPv6 address";
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return "a bad port";
      port = authority.substr(close + 2);
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() && Lower(url.Scheme) != "file") return "no host";
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      (!port.empty() && std::stoi(port) > 65535))
    return "a bad port";
  return std::nullopt;
}

Endpoint EndpointOf(const UrlParts& url) {
  Endpoint endpoint;
  endpoint.Secure = Lower(url.Scheme) == "https";
  std::string authority = url.Authority.value_or("");
  if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority, port;
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    host = authority.substr(1, close - 1);
    if (close + 2 <= authority.size()) port = authority.substr(close + 2);
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  endpoint.Host = Widen(host);
  endpoint.Port = port.empty() ? (endpoint.Secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT)
                               : static_cast<INTERNET_PORT>(std::stoi(port));
  return endpoint;
}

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
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                        FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                    ::GetModuleHandleW(L"winhttp.dll"), error, 0,
                                    reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text =
        length != 0 && buffer != nullptr ? Narrow(std::wstring(buffer, length)) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text.empty() ? "WinHTTP error " + std::to_string(error) : text;
  }
  return WindowsErrorText(error);
}

bool IsTimeout(DWORD error) {
  // Wine reports the socket's own WSAETIMEDOUT where Windows says ERROR_WINHTTP_TIMEOUT.
  return error == ERROR_WINHTTP_TIMEOUT || error == kSocketTimedOut;
}

bool IsSuccess(DWORD status) { return status >= 200 && status <= 299; }

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD info) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

bool SameEndpoint(const Endpoint& a, const Endpoint& b) {
  return a.Port == b.Port && a.Secure == b.Secure && Lower(Narrow(a.Host)) == Lower(Narrow(b.Host));
}

// The handles kept for the run: the session, which holds the pool of kept-alive
// connections, and the connection handle of the base address's server.
struct Handles {
  Internet Session;
  std::optional<Endpoint> Base;
  Internet BaseConnection;
};

// One GET of one address, redirects included, against one deadline.
class Request {
 public:
  Request(const Handles& handles, const std::string& address, std::size_t maxBytes,
          std::chrono::milliseconds timeout, const BodySink& sink)
      : handles_(handles),
        address_(address),
        maxBytes_(maxBytes),
        timeout_(timeout),
        deadline_(Clock::now() + timeout),
        sink_(sink) {}

  void Run() {
    UrlParts url = Split(address_);
    for (int redirects = 0;; ++redirects) {
      Endpoint endpoint = EndpointOf(url);
      Internet ownConnection;
      HINTERNET connection = handles_.BaseConnection.get();
      if (!handles_.Base || !connection || !SameEndpoint(endpoint, *handles_.Base)) {
        ownConnection.reset(
            ::WinHttpConnect(handles_.Session.get(), endpoint.Host.c_str(), endpoint.Port, 0));
        if (!ownConnection) Fail(::GetLastError());
        connection = ownConnection.get();
      }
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
        UrlParts next = Resolve(url, Split(Narrow(*location)));
        if (redirects == kMaxRedirects)
          FailWithStatus(status, reason, "more than " + std::to_string(kMaxRedirects) + " redirects");
        if (!IsWebScheme(next.Scheme) || AuthorityProblem(next))
          FailWithStatus(status, reason,
                         "a redirect to " + Join(next) + ", which isn't an http or https address");
        url = next;
        continue;
      }
      if (!IsSuccess(status)) {
        std::string message = "GET " + address_ + " failed: " + std::to_string(status);
        if (!reason.empty()) message += " " + reason;
        throw HttpRequestError(message, static_cast<int>(status));
      }
      ReadBody(request.get());
      return;
    }
  }

 private:
  // Read to its end, so that the connection goes back to the pool; a request
  // closed before that takes its connection with it.
  void ReadBody(HINTERNET request) {
    std::optional<std::uint64_t> announced;
    if (auto length = QueryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH)) {
      try {
        announced = std::stoull(Narrow(*length));
      } catch (const std::exception&) {
      }
    }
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
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) TimedOut();
    int ms = static_cast<int>(std::min<long long>(left, 0x7fffffff));
    ::WinHttpSetTimeouts(request, ms, ms, ms, ms);
    // Wine waits for the headers without limit unless this is set too.
    DWORD response = static_cast<DWORD>(ms);
    ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
  }

  [[noreturn]] void Fail(DWORD error) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (IsRequestTimeout(IsTimeout(error), left)) TimedOut();
    throw HttpRequestError("GET " + address_ + " failed: " + DescribeError(error), std::nullopt);
  }

  [[noreturn]] void FailWithStatus(DWORD status, const std::string& reason, const std::string& why) {
    std::string shown = std::to_string(status) + (reason.empty() ? "" : " " + reason);
    throw HttpRequestError("GET " + address_ + " failed: " + shown + " (" + why + ")",
                           static_cast<int>(status));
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

struct HttpClient::Session {
  Handles Kept;
};

HttpClient::HttpClient(const std::string& baseAddress, std::chrono::milliseconds timeout)
    : baseAddress_(baseAddress), timeout_(timeout) {
  auto invalid = [&](const std::string& why) {
    return InvalidUrlError("The server address " + baseAddress + " isn't an absolute URL (" + why + ")");
  };
  for (char c : baseAddress)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      throw invalid("it holds a blank or a control character");
  UrlParts parts = Split(baseAddress);
  if (parts.Scheme.empty()) throw invalid("no scheme");
  if (auto problem = AuthorityProblem(parts)) throw invalid(*problem);

  // No user agent: WinHTTP then sends no such header. The system's proxy
  // settings apply; older systems know only the machine-wide ones.
  HINTERNET session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER)
    session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr)
    throw PlatformError("can't start the HTTP client: " + DescribeError(::GetLastError()));
  auto owned = std::make_shared<Session>();
  owned->Kept.Session.reset(session);
  if (IsWebScheme(parts.Scheme)) {
    // Connecting happens only when a request needs it.
    owned->Kept.Base = EndpointOf(parts);
    owned->Kept.BaseConnection.reset(
        ::WinHttpConnect(session, owned->Kept.Base->Host.c_str(), owned->Kept.Base->Port, 0));
  }
  session_ = std::move(owned);
}

HttpClient::~HttpClient() = default;

void HttpClient::Get(const std::string& relativePath, std::size_t maxBytes, const BodySink& sink) const {
  UrlParts target = Resolve(Split(baseAddress_), Split(relativePath));
  target.Fragment.reset();
  const std::string address = Join(target);
  if (!IsWebScheme(target.Scheme))
    throw NotSupportedError("can't request " + address + ": only http and https addresses are supported");
  if (auto problem = AuthorityProblem(target))
    throw InvalidUrlError("can't make a URL of " + relativePath + " on " + baseAddress_ + " (" + *problem +
                          ")");
  Request(session_->Kept, address, maxBytes, timeout_, sink).Run();
}

}  // namespace Tessaroy::Launcher
