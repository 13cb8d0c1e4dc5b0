// Any text splits into parts that join back to it; resolved against a fixed
// base it keeps a scheme and loses every dot segment; its server parses
// without a fault, and a web URL without a problem has a port.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace Tessaroy::Launcher;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const UrlParts parts = SplitUrl(text);
  if (JoinUrl(parts) != text) std::abort();
  static const UrlParts base = SplitUrl("https://user@example.com:8443/releases/a/b?q#f");
  const UrlParts resolved = ResolveUrl(base, parts);
  if (resolved.Scheme.empty()) std::abort();
  if (resolved.Path.find("/./") != std::string::npos || resolved.Path.find("/../") != std::string::npos)
    std::abort();
  EndpointOf(parts);
  const Endpoint endpoint = EndpointOf(resolved);
  if (endpoint.Problem.empty() && IsWebScheme(resolved.Scheme) && endpoint.Port == 0 &&
      resolved.Authority->find(":0") == std::string::npos)
    std::abort();
  return 0;
}
