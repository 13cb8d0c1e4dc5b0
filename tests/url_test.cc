/*
 * Checks splitting a URL into parts, joining them again, resolving a reference against a base, and
 * finding the host and port to connect to. Everything works on text alone, with no network.
 * Splitting comes first throughout, since resolving and the endpoint lookup take split parts, and
 * results are joined again for comparison with plain strings.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Tessaroy::Launcher {
namespace {

// Keeps an absent part, "-", apart from one that is present but empty, "<>".
std::string Show(const std::optional<std::string>& part) { return part ? "<" + *part + ">" : "-"; }

// Scheme and path are plain strings printed bare, so a missing scheme shows as a leading space and
// an empty path as two spaces in a row.
std::string Describe(const UrlParts& parts) {
  return parts.Scheme + " " + Show(parts.Authority) + " " + parts.Path + " " + Show(parts.Query) + " " +
         Show(parts.Fragment);
}

TEST(Url, SplitsAsRfc3986AppendixBAndJoinsBack) {
  struct Case {
    std::string Text;
    std::string Parts;
  };
  for (const Case& c : {
           Case{"https://user@example.com:8443/a/b?q=1#top",
                "https <user@example.com:8443> /a/b <q=1> <top>"},
           Case{"http://example.com", "http <example.com>  - -"},
           // Empty parts are told from absent ones.
           Case{"http://?#", "http <>  <> <>"},
           Case{"client/manifest", " - client/manifest - -"},
           Case{"//other/x", " <other> /x - -"},
           // A colon after the first "/" is no scheme, nor one after a bad scheme letter.
           Case{"a/b:c", " - a/b:c - -"},
           Case{"1a:b", " - 1a:b - -"},
           Case{"file:///tmp/", "file <> /tmp/ - -"},
           Case{"", " -  - -"},
       }) {
    UrlParts parts = SplitUrl(c.Text);
    EXPECT_EQ(Describe(parts), c.Parts) << c.Text;
    EXPECT_EQ(JoinUrl(parts), c.Text);
  }
}

TEST(Url, ResolvesTheExamplesOfRfc3986Section5_4) {
  // The base path is /b/c/d;p. Its last segment gives way to a relative path, so "../g" becomes
  // /b/c/../g and then /b/g, while "?y" keeps d;p and replaces just the query. Surplus ".." steps
  // stop at the root.
  const UrlParts base = SplitUrl("http://a/b/c/d;p?q");
  struct Case {
    std::string Reference;
    std::string Target;
  };
  for (const Case& c : {
           Case{"g:h", "g:h"},
           Case{"g", "http://a/b/c/g"},
           Case{"./g", "http://a/b/c/g"},
           Case{"g/", "http://a/b/c/g/"},
           Case{"/g", "http://a/g"},
           Case{"//g", "http://g"},
           Case{"?y", "http://a/b/c/d;p?y"},
           Case{"g?y", "http://a/b/c/g?y"},
           Case{"#s", "http://a/b/c/d;p?q#s"},
           Case{"g;x?y#s", "http://a/b/c/g;x?y#s"},
           Case{"", "http://a/b/c/d;p?q"},
           Case{".", "http://a/b/c/"},
           Case{"..", "http://a/b/"},
           Case{"../g", "http://a/b/g"},
           Case{"../../../g", "http://a/g"},
           Case{"../../../../g", "http://a/g"},
           Case{"/./g", "http://a/g"},
           Case{"/../g", "http://a/g"},
           Case{"g.", "http://a/b/c/g."},
           Case{"..g", "http://a/b/c/..g"},
           Case{"./../g", "http://a/b/g"},
           Case{"g/./h", "http://a/b/c/g/h"},
           Case{"g/../h", "http://a/b/c/h"},
           Case{"g;x=1/../y", "http://a/b/c/y"},
           // Strict: a scheme equal to the base's is still a scheme.
           Case{"http:g", "http:g"},
       })
    EXPECT_EQ(JoinUrl(ResolveUrl(base, SplitUrl(c.Reference))), c.Target) << c.Reference;
  // A base without a path gains its "/".
  EXPECT_EQ(JoinUrl(ResolveUrl(SplitUrl("http://host"), SplitUrl("client/manifest"))),
            "http://host/client/manifest");
}

TEST(Url, FindsTheServerOfAnAuthorityOrWhyThereIsNone) {
  struct Case {
    std::string Url;
    std::string Host;
    int Port;
    bool Secure;
    // Empty doesn't promise a host: a file URL has no problem and no server either.
    std::string Problem;
  };
  // The host starts after the "@", so colons in the user part don't count as port separators. An
  // empty port means the scheme's default, 65535 is the highest accepted, and the host keeps its
  // letter case.
  for (const Case& c : {
           Case{"http://example.com/", "example.com", 80, false, ""},
           Case{"HTTPS://Example.com/", "Example.com", 443, true, ""},
           Case{"https://reader:se:cret@127.0.0.1:8443/", "127.0.0.1", 8443, true, ""},
           Case{"http://[::1]:8080/", "::1", 8080, false, ""},
           Case{"https://[::1]/", "::1", 443, true, ""},
           Case{"http://host:/", "host", 80, false, ""},
           Case{"http://host:65535/", "host", 65535, false, ""},
           Case{"http://host:65536/", "host", 0, false, "a bad port"},
           Case{"http://host:123456/", "host", 0, false, "a bad port"},
           Case{"http://host:8x/", "host", 0, false, "a bad port"},
           Case{"http://[::1]x/", "::1", 0, false, "a bad port"},
           Case{"http://[::1/", "", 0, false, "a bad IPv6 address"},
           Case{"http:///", "", 0, false, "no host"},
           Case{"http://user@:80/", "", 0, false, "no host"},
           Case{"http:relative", "", 0, false, "no host"},
           Case{"file:///tmp/", "", 0, false, ""},
       }) {
    Endpoint endpoint = EndpointOf(SplitUrl(c.Url));
    EXPECT_EQ(endpoint.Problem, c.Problem) << c.Url;
    // Host, port and security are compared only where no problem is expected; in the other rows
    // those columns have no effect.
    if (!c.Problem.empty()) continue;
    EXPECT_EQ(endpoint.Host, c.Host) << c.Url;
    EXPECT_EQ(endpoint.Port, c.Port) << c.Url;
    EXPECT_EQ(endpoint.Secure, c.Secure) << c.Url;
  }
}

TEST(Url, TellsTheWebSchemesInAnyCase) {
  EXPECT_TRUE(IsWebScheme("http") && IsWebScheme("HTTPS") && IsHttps("HttpS"));
  // The whole name must match, without its colon, which is the form SplitUrl gives.
  EXPECT_FALSE(IsWebScheme("ftp") || IsWebScheme("") || IsHttps("http") || IsWebScheme("https:"));
}

}  // namespace
}  // namespace Tessaroy::Launcher
