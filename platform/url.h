#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Tessaroy::Launcher {

// A URI reference split as RFC 3986 appendix B splits it: absent parts are
// told from empty ones, and nothing is decoded or checked.
struct UrlParts {
  std::string Scheme;
  std::optional<std::string> Authority;
  std::string Path;
  std::optional<std::string> Query;
  std::optional<std::string> Fragment;
};

UrlParts SplitUrl(const std::string& text);
// The parts written back as text; JoinUrl(SplitUrl(text)) == text.
std::string JoinUrl(const UrlParts& parts);
// `reference` resolved against `base` by RFC 3986 section 5.2, strictly.
UrlParts ResolveUrl(const UrlParts& base, const UrlParts& reference);

// http or https, in any letter case.
bool IsWebScheme(const std::string& scheme);
// https, in any letter case: the scheme of a TLS connection.
bool IsHttps(const std::string& scheme);

// The server that a URL's authority names, parsed once: the host (an IPv6
// literal without its brackets) and the port, the scheme's default when the
// authority gives none. `Problem` is empty, or why the URL names no server
// ("no host", "a bad port", "a bad IPv6 address"); a file URL may have no host.
struct Endpoint {
  std::string Host;
  std::uint16_t Port = 0;
  bool Secure = false;
  std::string Problem;
};

Endpoint EndpointOf(const UrlParts& url);

}  // namespace Tessaroy::Launcher
