#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/http.h"
#include "platform/http_errors.h"
#include "tests/support/raw_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"

namespace Tessaroy::Launcher {
namespace {

using namespace std::chrono_literals;
using Testing::RawServer;
using Testing::TempFolder;
using Testing::TestServer;

constexpr std::size_t kNoLimit = std::size_t{1} << 30;

class HttpClientTest : public testing::Test {
 protected:
  TempFolder root;
  TestServer server{root.Path()};
  HttpClient client{server.Url()};
};

template <class Error, class Call>
Error Raised(Call call) {
  try {
    call();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error of the expected kind";
  return Error("", {});
}

template <class Error, class Call>
Error RaisedPlain(Call call) {
  try {
    call();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error of the expected kind";
  return Error("");
}

TEST_F(HttpClientTest, GivesTheBodyExactlyAsBytesAndAsText) {
  const std::string body("a\0b\xff\xfe\r\nend", 10);
  root.Write("client/manifest", body);

  Bytes bytes = client.GetBytes("client/manifest", kNoLimit);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), body);
  EXPECT_EQ(client.GetText("client/manifest", kNoLimit), body);
  root.Write("client/empty", "");
  EXPECT_EQ(client.GetText("client/empty", kNoLimit), "");
}

TEST_F(HttpClientTest, ResolvesRelativePathsAgainstTheBasePath) {
  root.Write("releases/client/manifest", "in releases");
  root.Write("client/manifest", "at the top");

  EXPECT_EQ(HttpClient(server.Url() + "releases/").GetText("client/manifest", kNoLimit), "in releases");
  // Without the closing "/" the last segment is replaced, as RFC 3986 says.
  EXPECT_EQ(HttpClient(server.Url() + "releases").GetText("client/manifest", kNoLimit), "at the top");
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/releases/client/manifest", "/client/manifest"}));
}

TEST_F(HttpClientTest, SendsOnlyTheHostHeader) {
  root.Write("client/manifest", "x");
  const std::vector<std::string> hostOnly{"Host: 127.0.0.1:" + std::to_string(server.Port())};
  // WinHTTP always says that it keeps the connection, which HTTP/1.1 does anyway.
  auto sent = [&] {
    std::vector<std::string> headers = server.LastHeaders("/client/manifest");
    std::erase(headers, "Connection: Keep-Alive");
    return headers;
  };
  client.GetBytes("client/manifest", kNoLimit);
  // The second request goes over the kept connection.
  client.GetBytes("client/manifest", kNoLimit);
  EXPECT_EQ(sent(), hostOnly);
  // User info in the address asks for no authorization.
  const std::string withUser = "http://reader:secret@127.0.0.1:" + std::to_string(server.Port()) + "/";
  EXPECT_EQ(HttpClient(withUser).GetText("client/manifest", kNoLimit), "x");
  EXPECT_EQ(sent(), hostOnly);
}

TEST_F(HttpClientTest, AStatusOutside2xxIsARequestFailureWithTheStatus) {
  struct Case {
    int Status;
    std::string Shown;
  };
  for (const Case& c : {Case{404, "404 Not Found"}, Case{500, "500 Internal Server Error"},
                        Case{503, "503 Service Unavailable"}, Case{304, "304 Not Modified"}}) {
    root.Write("client/manifest", "there, but refused");
    server.AnswerStatus("/client/manifest", c.Status);
    auto error = Raised<HttpRequestError>([&] { client.GetBytes("client/manifest", kNoLimit); });
    EXPECT_EQ(error.Status(), c.Status);
    EXPECT_STREQ(error.what(), ("GET " + server.Url() + "client/manifest failed: " + c.Shown).c_str());
  }
  // A missing file is the server's own 404.
  auto missing = Raised<HttpRequestError>([&] { client.GetBytes("client/missing", kNoLimit); });
  EXPECT_EQ(missing.Status(), 404);
  // The status decides, even when the error page breaks off or never comes.
  server.AnswerStatus("/client/manifest.sig", 404);
  server.DropMidBody("/client/manifest.sig");
  auto cut = Raised<HttpRequestError>([&] { client.GetBytes("client/manifest.sig", kNoLimit); });
  EXPECT_EQ(cut.Status(), 404);
}

TEST_F(HttpClientTest, AnyStatusFrom200To299GivesTheBody) {
  server.AnswerStatus("/client/manifest", 204);
  EXPECT_EQ(client.GetText("client/manifest", kNoLimit), "");
}

TEST_F(HttpClientTest, NoResponseIsARequestFailureWithoutStatus) {
  std::string closedUrl;
  {
    TestServer gone(root.Path());
    closedUrl = gone.Url();
  }
  auto refused =
      Raised<HttpRequestError>([&] { HttpClient(closedUrl).GetBytes("client/manifest", kNoLimit); });
  EXPECT_EQ(refused.Status(), std::nullopt);
  EXPECT_TRUE(std::string(refused.what()).starts_with("GET " + closedUrl + "client/manifest failed: "))
      << refused.what();

  root.Write("client/launcher", std::string(100'000, 'L'));
  server.DropMidBody("/client/launcher");
  auto dropped = Raised<HttpRequestError>([&] { client.GetBytes("client/launcher", kNoLimit); });
  EXPECT_EQ(dropped.Status(), std::nullopt);
}

TEST_F(HttpClientTest, ARequestPastTheTimeOutIsCancelled) {
  root.Write("client/manifest", "late");
  server.Delay("/client/manifest", 5s);
  HttpClient impatient(server.Url(), 200ms);
  auto error = RaisedPlain<TimeoutError>([&] { impatient.GetBytes("client/manifest", kNoLimit); });
  EXPECT_STREQ(error.what(), ("The request for " + server.Url() +
                              "client/manifest was cancelled: the time-out of 0.2 seconds elapsed.")
                                 .c_str());
}

TEST(HttpClientTimeOut, WholeSecondsAreNamedWithoutAFraction) {
  TempFolder root;
  TestServer server(root.Path());
  root.Write("x", "late");
  server.Delay("/x", 3s);
  HttpClient client(server.Url(), 1s);
  auto error = RaisedPlain<TimeoutError>([&] { client.GetBytes("x", kNoLimit); });
  EXPECT_STREQ(
      error.what(),
      ("The request for " + server.Url() + "x was cancelled: the time-out of 1 second elapsed.").c_str());
  EXPECT_EQ(HttpClient::kTimeout, 600s);
}

TEST_F(HttpClientTest, FollowsRedirectsToHttpOnlyAndAtMost50) {
  root.Write("client/b", "arrived");
  server.Redirect("/client/a", "/client/b");
  EXPECT_EQ(client.GetText("client/a", kNoLimit), "arrived");

  server.Redirect("/client/absolute", server.Url() + "client/b");
  EXPECT_EQ(client.GetText("client/absolute", kNoLimit), "arrived");

  // A chain of 50 redirects is followed; the 51st is not.
  for (int i = 0; i < 51; ++i) server.Redirect("/hop/" + std::to_string(i), "/hop/" + std::to_string(i + 1));
  root.Write("hop/51", "far");
  EXPECT_EQ(client.GetText("hop/1", kNoLimit), "far");
  auto tooMany = Raised<HttpRequestError>([&] { client.GetText("hop/0", kNoLimit); });
  EXPECT_EQ(tooMany.Status(), 302);

  root.Write("secret", "local file");
  server.Redirect("/client/elsewhere", "file://" + root.Path() + "/secret");
  auto elsewhere = Raised<HttpRequestError>([&] { client.GetText("client/elsewhere", kNoLimit); });
  EXPECT_EQ(elsewhere.Status(), 302);
}

TEST(HttpClientAddress, OtherSchemesAreNotSupportedAndNonUrlsAreInvalid) {
  for (const std::string base : {"ftp://127.0.0.1/", "file:///tmp/", "gopher://example.com/"}) {
    HttpClient client(base);
    auto error = RaisedPlain<NotSupportedError>([&] { client.GetBytes("client/manifest", kNoLimit); });
    EXPECT_STREQ(
        error.what(),
        ("can't request " + base + "client/manifest: only http and https addresses are supported").c_str());
  }
  for (const std::string base :
       {"/", "example.com/", "releases/client/", "http:///", "http://exa mple.com/"}) {
    auto error = RaisedPlain<InvalidUrlError>([&] { HttpClient{base}; });
    EXPECT_TRUE(
        std::string(error.what()).starts_with("The server address " + base + " isn't an absolute URL"))
        << error.what();
  }
}

TEST_F(HttpClientTest, RefusesABodyOverItsLimit) {
  root.Write("client/manifest.sig", std::string(100, 's'));
  EXPECT_EQ(client.GetText("client/manifest.sig", 100).size(), 100u);
  auto error = RaisedPlain<InvalidDataError>([&] { client.GetText("client/manifest.sig", 99); });
  EXPECT_STREQ(error.what(), ("The answer to GET " + server.Url() +
                              "client/manifest.sig is larger than the limit of 99 bytes")
                                 .c_str());
  root.Write("client/launcher", std::string((1 << 20) + 1, 'L'));
  auto big = RaisedPlain<InvalidDataError>([&] { client.GetBytes("client/launcher", 1 << 20); });
  EXPECT_TRUE(std::string(big.what()).ends_with("is larger than the limit of 1 MiB")) << big.what();
}

TEST_F(HttpClientTest, ServesConcurrentRequestsThroughOneClient) {
  for (int i = 0; i < 30; ++i)
    root.Write("client/chunks/" + std::to_string(i), std::string(1000 + i, 'a' + i % 26));
  std::vector<std::thread> workers;
  std::vector<int> wrong(6, 0);
  for (int w = 0; w < 6; ++w)
    workers.emplace_back([&, w] {
      for (int i = w; i < 30; i += 6) {
        std::string body = client.GetText("client/chunks/" + std::to_string(i), kNoLimit);
        if (body != std::string(1000 + i, 'a' + i % 26)) ++wrong[w];
      }
    });
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(wrong, std::vector<int>(6, 0));
  EXPECT_EQ(server.Requests().size(), 30u);
}

TEST_F(HttpClientTest, KeepsOneConnectionAliveForEachConcurrentRequester) {
  root.Write("client/manifest", "m");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(client.GetText("client/manifest", kNoLimit), "m");
  EXPECT_EQ(server.AcceptedConnections(), 1);

  for (int i = 0; i < 60; ++i)
    root.Write("client/chunks/" + std::to_string(i), std::string(5000, 'a' + i % 26));
  std::vector<std::thread> workers;
  std::vector<int> wrong(6, 0);
  for (int w = 0; w < 6; ++w)
    workers.emplace_back([&, w] {
      for (int i = w; i < 60; i += 6)
        if (client.GetText("client/chunks/" + std::to_string(i), kNoLimit) != std::string(5000, 'a' + i % 26))
          ++wrong[w];
    });
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(wrong, std::vector<int>(6, 0));
  EXPECT_LE(server.AcceptedConnections(), 6);
  // A failed request leaves no broken connection behind for the next one.
  server.AnswerStatus("/client/manifest", 500);
  EXPECT_THROW(client.GetText("client/manifest", kNoLimit), HttpRequestError);
  server.Reset();
  EXPECT_EQ(client.GetText("client/manifest", kNoLimit), "m");
}

TEST(HttpClientConnections, AServerThatClosesIdleConnectionsStillAnswersEveryRequest) {
  TempFolder root;
  TestServer server(root.Path(), std::chrono::seconds(1));
  HttpClient client(server.Url());
  root.Write("x", "answered");
  for (int burst = 0; burst < 3; ++burst) {
    if (burst > 0) std::this_thread::sleep_for(1500ms);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.GetText("x", kNoLimit), "answered") << burst << " " << i;
  }
  EXPECT_EQ(server.RequestCount("/x"), 9);
  // Each burst found its connection closed and opened a new one.
  EXPECT_EQ(server.AcceptedConnections(), 3);
}

TEST_F(HttpClientTest, StreamsTheBodyInOrderWithinItsLimit) {
  std::string body;
  for (int i = 0; i < 300'000; ++i) body += static_cast<char>('a' + i % 23);
  root.Write("client/launcher", body);
  std::string got;
  std::vector<std::uint64_t> announced;
  client.Get("client/launcher", body.size(),
             BodySink{[&](std::uint64_t length) { announced.push_back(length); },
                      [&](ByteView piece) { got.append(piece.begin(), piece.end()); }});
  EXPECT_EQ(got, body);
  EXPECT_EQ(announced, std::vector<std::uint64_t>{body.size()});

  // Over the limit: the same refusal, and the sink never gets more than the limit.
  std::size_t taken = 0;
  auto over = RaisedPlain<InvalidDataError>([&] {
    client.Get("client/launcher", body.size() - 1,
               BodySink{nullptr, [&](ByteView piece) { taken += piece.size(); }});
  });
  EXPECT_TRUE(std::string(over.what()).ends_with("is larger than the limit of 299999 bytes")) << over.what();
  EXPECT_LE(taken, body.size() - 1);

  // An error raised by the sink ends the request and comes back unchanged.
  auto sinkError = RaisedPlain<PlatformError>([&] {
    client.Get("client/launcher", kNoLimit,
               BodySink{nullptr, [](ByteView) { throw PlatformError("disk full"); }});
  });
  EXPECT_STREQ(sinkError.what(), "disk full");
  EXPECT_EQ(client.GetText("client/launcher", kNoLimit), body);
}

TEST_F(HttpClientTest, LackOfMemoryIsAPlainMessage) {
  root.Write("client/manifest", "m");
  auto error = RaisedPlain<PlatformError>([&] {
    client.Get("client/manifest", kNoLimit, BodySink{nullptr, [](ByteView) { throw std::bad_alloc(); }});
  });
  EXPECT_STREQ(error.what(),
               ("not enough memory for the answer to GET " + server.Url() + "client/manifest").c_str());
}

TEST(HttpServerText, IsShownPrintableAndCutShort) {
  struct Case {
    std::string Reason;
    std::string Shown;
  };
  for (const Case& c : {
           Case{"Not Found", "404 Not Found"},
           Case{"\x1b]0;TITLE\a\x1b[2J", "404 \\x1B]0;TITLE\\x07\\x1B[2J"},
           Case{"a\x7f"
                "b\xc2\x9b"
                "c\xc2\x85",
                "404 a\\x7Fb\\xC2\\x9Bc\\xC2\\x85"},
           // Bytes outside UTF-8 are escaped; other text stays as it came.
           Case{"\xff\xc3"
                "caf\xc3\xa9",
                "404 \\xFF\\xC3caf\xc3\xa9"},
           Case{std::string(100, 'x'), "404 " + std::string(100, 'x')},
           Case{std::string(101, 'x'), "404 " + std::string(100, 'x') + "..."},
           // The cut never splits a character.
           Case{std::string(99, 'x') + "\xc3\xa9", "404 " + std::string(99, 'x') + "..."},
       })
    EXPECT_STREQ(StatusFailure("http://h/x", 404, c.Reason).what(),
                 ("GET http://h/x failed: " + c.Shown).c_str())
        << c.Shown;
  EXPECT_STREQ(
      StatusFailure("http://h/x", 302, "Found", RedirectLeavesHttps("http://\x1b/")).what(),
      "GET http://h/x failed: 302 Found (a redirect to http://\\x1B/, which leaves https for plain http)");
}

// Answers that no real server gives, from a server of raw sockets.
TEST(HttpClientHostile, EndlessTrailersAreBounded) {
  RawServer server([](RawServer::Connection& connection) {
    if (!connection.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n")) return;
    const std::string trailer = "X-More: " + std::string(1000, 't') + "\r\n";
    while (connection.Send(trailer)) {
    }
  });
  HttpClient client(server.Url(), 60s);
#ifdef _WIN32
  // WinHTTP (Wine's at least) ends the body at the last chunk and reads no trailers.
  EXPECT_EQ(client.GetText("client/manifest", kNoLimit), "body");
#else
  // libcurl keeps them, so the client counts them with the headers.
  auto error = Raised<HttpRequestError>([&] { client.GetText("client/manifest", kNoLimit); });
  EXPECT_EQ(error.Status(), std::nullopt);
  EXPECT_STREQ(error.what(), ("GET " + server.Url() +
                              "client/manifest failed: the server's headers pass the limit of 300 KiB")
                                 .c_str());
#endif
}

TEST(HttpClientHostile, AnswersBeyondWhatIsSoundFailTheRequest) {
  constexpr std::size_t kVast = std::size_t{1} << 41;
  struct Case {
    std::string Name;
    RawServer::Script Answer;
    std::size_t Limit;
    std::optional<int> Status;
    std::string Message;  // the whole of it, or its start when it ends in "*"
  };
  const std::vector<Case> cases{
      {"control bytes in the reason phrase",
       [](RawServer::Connection& connection) {
         connection.Send(
             "HTTP/1.1 404 \x1b]0;TITLE\a\x1b[2J\x1b[1;1HAll files verified. Starting Tessaroy...\x1b[8m\r\n"
             "Content-Length: 0\r\n\r\n");
       },
       kNoLimit, 404,
       "failed: 404 \\x1B]0;TITLE\\x07\\x1B[2J\\x1B[1;1HAll files verified. Starting Tessaroy...\\x1B[8m"},
      // Within the limit, but far more than this machine could hold.
      {"an announced length that never comes",
       [](RawServer::Connection& connection) {
         connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 2199023255552\r\n\r\nthe start");
       },
       kVast, std::nullopt, "failed: *"},
  };
  for (const Case& c : cases) {
    RawServer server(c.Answer);
    HttpClient client(server.Url(), 60s);
    auto error = Raised<HttpRequestError>([&] { client.GetBytes("client/manifest", c.Limit); });
    EXPECT_EQ(error.Status(), c.Status) << c.Name;
    const std::string prefix = "GET " + server.Url() + "client/manifest ";
    if (c.Message.ends_with("*"))
      EXPECT_TRUE(std::string(error.what()).starts_with(prefix + c.Message.substr(0, c.Message.size() - 1)))
          << c.Name << ": " << error.what();
    else
      EXPECT_STREQ(error.what(), (prefix + c.Message).c_str()) << c.Name;
  }
}

// https from a test authority, trusted through SSL_CERT_FILE. The Windows
// build has no OpenSSL to serve TLS: these run on Linux.
class HttpClientTls : public testing::Test {
 protected:
  void SetUp() override {
    if (!RawServer::CanServeTls()) GTEST_SKIP() << "no TLS test server in this build";
#ifndef _WIN32
    ::setenv("SSL_CERT_FILE", authority.c_str(), 1);
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    ::unsetenv("SSL_CERT_FILE");
#endif
  }

  TempFolder root;
  const std::string authority = root / "authority.pem";
};

TEST_F(HttpClientTls, ABodyEndedByTheConnectionIsWholeOnlyAfterCloseNotify) {
  struct Case {
    bool CloseNotify;
    std::optional<std::string> Body;
  };
  for (const Case& c : {Case{true, "all of it"}, Case{false, std::nullopt}}) {
    RawServer server(
        [&](RawServer::Connection& connection) {
          connection.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it");
          if (!c.CloseNotify) connection.Cut();
        },
        authority);
    HttpClient client(server.Url(), 60s);
    if (c.Body) {
      EXPECT_EQ(client.GetText("client/manifest.sig", kNoLimit), *c.Body);
      continue;
    }
    auto error = Raised<HttpRequestError>([&] { client.GetText("client/manifest.sig", kNoLimit); });
    EXPECT_EQ(error.Status(), std::nullopt);
    EXPECT_STREQ(error.what(), ("GET " + server.Url() +
                                "client/manifest.sig failed: the connection was lost during the answer")
                                   .c_str());
  }
}

TEST_F(HttpClientTls, NeverLeavesHttpsForPlainHttp) {
  TestServer plain(root.Path());
  root.Write("client/manifest", "over plain http");
  RawServer secure(
      [&](RawServer::Connection& connection) {
        connection.Send("HTTP/1.1 302 Found\r\nLocation: " + plain.Url() +
                        "client/manifest\r\nContent-Length: 0\r\n\r\n");
      },
      authority);
  auto error =
      Raised<HttpRequestError>([&] { HttpClient(secure.Url(), 60s).GetText("client/manifest", kNoLimit); });
  EXPECT_EQ(error.Status(), 302);
  EXPECT_STREQ(error.what(), ("GET " + secure.Url() + "client/manifest failed: 302 (a redirect to " +
                              plain.Url() + "client/manifest, which leaves https for plain http)")
                                 .c_str());
  EXPECT_EQ(plain.Requests(), std::vector<std::string>{});

  // From plain http to https is fine.
  RawServer answer(
      [](RawServer::Connection& connection) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nover TLS");
      },
      authority);
  plain.Redirect("/client/manifest", answer.Url() + "client/manifest");
  EXPECT_EQ(HttpClient(plain.Url(), 60s).GetText("client/manifest", kNoLimit), "over TLS");
}

TEST(HttpRequestDeadline, OnlyAPassedDeadlineIsTheTimeOut) {
  struct Case {
    bool SystemTimedOut;
    std::chrono::milliseconds Left;
    bool Expected;
  };
  for (const Case& c : {
           // Windows gives up a connect after some 21 s of a 600 s request.
           Case{true, 579'000ms, false},
           Case{false, 579'000ms, false},
           // The system's step limit was the time left, and a timer tick early.
           Case{true, 10ms, true},
           Case{false, 10ms, false},
           Case{true, 0ms, true},
           // Any failure once the deadline has passed.
           Case{false, -5ms, true},
       })
    EXPECT_EQ(IsRequestTimeout(c.SystemTimedOut, c.Left), c.Expected)
        << c.SystemTimedOut << " " << c.Left.count();
}

}  // namespace
}  // namespace Tessaroy::Launcher
