/*
 * Splits, joins and resolves URL text, and works out which server a URL names. SplitUrl cuts a
 * text into parts without judging them, ResolveUrl combines two sets of parts into one target, and
 * EndpointOf reads host and port out of the authority. Malformed text raises no error here:
 * SplitUrl leaves it in the parts, and EndpointOf reports what it finds in Problem.
 */
#include "platform/url.h"

#include <cctype>

namespace Tessaroy::Launcher {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string input) {
  std::string output;
  // Segments move from the front of input to output, and ".." takes the last one back: "/a/b/../c"
  // builds "/a/b", drops "/b" and ends as "/a/c".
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
      // With no segment left to take back, ".." just disappears: "/../a" becomes "/a".
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // Searching from 1 keeps a leading slash with its segment, so at least one character moves
      // on each pass and the loop ends.
      std::size_t next = input.find('/', 1);
      if (next == std::string::npos) next = input.size();
      output += input.substr(0, next);
      input.erase(0, next);
    }
  }
  return output;
}

}  // namespace

UrlParts SplitUrl(const std::string& text) {
  UrlParts parts;
  std::size_t at = 0;
  std::size_t colon = text.find(':');
  std::size_t stop = text.find_first_of("/?#");
  // A colon ends a scheme only ahead of the first slash, question mark or hash: "a/b:c" is all
  // path.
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

std::string JoinUrl(const UrlParts& parts) {
  std::string text;
  if (!parts.Scheme.empty()) text += parts.Scheme + ":";
  if (parts.Authority) text += "//" + *parts.Authority;
  text += parts.Path;
  if (parts.Query) text += "?" + *parts.Query;
  if (parts.Fragment) text += "#" + *parts.Fragment;
  return text;
}

UrlParts ResolveUrl(const UrlParts& base, const UrlParts& reference) {
  UrlParts target;
  // A reference with a scheme takes nothing from the base, even when the two schemes are the same.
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
      // An empty path means the base's own document: against "/a/b?x", the reference "?y" gives
      // "/a/b?y", while "#s" keeps "?x".
      target.Query = reference.Query ? reference.Query : base.Query;
    } else {
      if (reference.Path.front() == '/') {
        target.Path = RemoveDotSegments(reference.Path);
      } else {
        std::string merged;
        // Without the added slash, host "h" and reference "g" would join up as "hg".
        if (base.Authority && base.Path.empty()) {
          merged = "/" + reference.Path;
        } else {
          std::size_t last = base.Path.rfind('/');
          // The base's last segment gives way to the reference: "/b/c/d" with "../g" merges to
          // "/b/c/../g", which then reduces to "/b/g".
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

bool IsWebScheme(const std::string& scheme) {
  std::string lower = Lower(scheme);
  return lower == "http" || lower == "https";
}

bool IsHttps(const std::string& scheme) { return Lower(scheme) == "https"; }

Endpoint EndpointOf(const UrlParts& url) {
  Endpoint endpoint;
  const std::string scheme = Lower(url.Scheme);
  endpoint.Secure = scheme == "https";
  if (!url.Authority) {
    endpoint.Problem = "no host";
    return endpoint;
  }
  std::string authority = *url.Authority;
  // User information ends at the last @ sign, so "u@v@h" leaves "h".
  if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string port;
  // Brackets are handled before the search for a port, since an IPv6 address has colons of its
  // own: "[::1]:8080" gives "::1" and "8080".
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string::npos) {
      endpoint.Problem = "a bad IPv6 address";
      return endpoint;
    }
    endpoint.Host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') {
        endpoint.Problem = "a bad port";
        return endpoint;
      }
      port = authority.substr(close + 2);
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    endpoint.Host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  } else {
    endpoint.Host = authority;
  }
  if (endpoint.Host.empty() && !authority.starts_with("[") && scheme != "file") {
    endpoint.Problem = "no host";
    return endpoint;
  }
  // The length test comes first and keeps stoul within range; "65535" passes and "65536" does not.
  // Host is already filled in when this fails, so Problem has to be checked before Host is used.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      (!port.empty() && std::stoul(port) > 65535)) {
    endpoint.Problem = "a bad port";
    return endpoint;
  }
  // An empty port, as in "h:", counts as none given. Schemes other than http and https then keep
  // port 0.
  if (!port.empty())
    endpoint.Port = static_cast<std::uint16_t>(std::stoul(port));
  else if (scheme == "http" || scheme == "https")
    endpoint.Port = endpoint.Secure ? 443 : 80;
  return endpoint;
}

}  // namespace Tessaroy::Launcher
