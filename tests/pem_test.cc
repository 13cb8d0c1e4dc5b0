#include "format/pem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tessaroy::Launcher {
namespace {

// Label and contents (as text) of each block found.
std::vector<std::pair<std::string, std::string>> Found(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const PemBlock& block : ReadPemBlocks(text))
    found.emplace_back(block.Label, std::string(block.Contents.begin(), block.Contents.end()));
  return found;
}

using Blocks = std::vector<std::pair<std::string, std::string>>;

TEST(Pem, FindsEveryBlockAndIgnoresTheTextAround) {
  EXPECT_EQ(Found("Subject: test\n-----BEGIN EC PARAMETERS-----\nZm9v\n-----END EC PARAMETERS-----\n"
                  "between\r\n-----BEGIN EC PRIVATE KEY-----\r\nZm9v\r\nYmFy\r\n-----END EC PRIVATE KEY-----"
                  "\r\ntrailing text"),
            (Blocks{{"EC PARAMETERS", "foo"}, {"EC PRIVATE KEY", "foobar"}}));
  EXPECT_EQ(Found("-----BEGIN A-----Zm9v-----END A-----"), (Blocks{{"A", "foo"}}));
  EXPECT_EQ(Found("-----BEGIN X509 CRL-----\n  Zm 9v\tYg==\v\f\n-----END X509 CRL-----  \n"),
            (Blocks{{"X509 CRL", "foob"}}));
  EXPECT_EQ(Found("-----BEGIN -----\n-----END -----"), (Blocks{{"", ""}}));
  EXPECT_EQ(Found("-----BEGIN A-B-----\nZm9v\n-----END A-B-----\n"), (Blocks{{"A-B", "foo"}}));
}

TEST(Pem, SkipsBlocksThatAreNotWellFormed) {
  const std::string good = "-----BEGIN GOOD-----\nZm9v\n-----END GOOD-----\n";
  const std::vector<std::string> broken = {
      "-----BEGIN A-----\nZm9v\n-----END B-----\n",
      "-----BEGIN A-----\nZm9v\n",
      "-----BEGIN A-----\nZm9v*\n-----END A-----\n",
      "-----BEGIN A-----\nZm9\n-----END A-----\n",
      "-----BEGIN A-----\nProc-Type: 4,ENCRYPTED\n\nZm9v\n-----END A-----\n",
      "-----BEGIN A-----\nZm9v\xC2\xA0\n-----END A-----\n",
      "-----BEGIN A--B-----\nZm9v\n-----END A--B-----\n",
      "-----BEGIN -A-----\nZm9v\n-----END -A-----\n",
      "-----BEGIN A -----\nZm9v\n-----END A -----\n",
      "-----BEGIN A\tB-----\nZm9v\n-----END A\tB-----\n",
      "x-----BEGIN A-----\nZm9v\n-----END A-----\n",
      "-----BEGIN A-----\nZm9v\n-----END A-----x\n",
      "-----BEGIN A-----\nZm9v\n-----END A----\n",
  };
  for (const std::string& text : broken) {
    EXPECT_EQ(Found(text), Blocks{}) << text;
    EXPECT_EQ(Found(text + good), (Blocks{{"GOOD", "foo"}})) << text;
    EXPECT_EQ(Found(good + text), (Blocks{{"GOOD", "foo"}})) << text;
  }
  EXPECT_EQ(Found("-----BEGIN A-----\nZm9v\n" + good), (Blocks{{"GOOD", "foo"}}));
  EXPECT_EQ(Found(""), Blocks{});
}

}  // namespace
}  // namespace Tessaroy::Launcher
