#include "format/windows_names.h"

#include <gtest/gtest.h>

namespace Tessaroy::Launcher {
namespace {

TEST(WindowsNames, RefusesTheFirstNameWindowsCantHold) {
  struct Case {
    const char* path;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"data/readme.txt", std::nullopt},
      {"Tessaroy.exe", std::nullopt},
      {".hidden/a..b", std::nullopt},
      {"CONSOLE.txt", std::nullopt},
      {"COM0", std::nullopt},
      {"LPT10.txt", std::nullopt},
      {"xCON", std::nullopt},
      {"a b/c d", std::nullopt},
      {"data/readme.", "\"readme.\" ends in a dot or a blank, which Windows drops"},
      {"data /x", "\"data \" ends in a dot or a blank, which Windows drops"},
      {"./x/../y", std::nullopt},
      {"x/.../y", "\"...\" ends in a dot or a blank, which Windows drops"},
      {"CON", "\"CON\" is a device name on Windows"},
      {"music/nul.ogg", "\"nul.ogg\" is a device name on Windows"},
      {"Aux.tar.gz/x", "\"Aux.tar.gz\" is a device name on Windows"},
      {"a/prn", "\"prn\" is a device name on Windows"},
      {"com1.txt", "\"com1.txt\" is a device name on Windows"},
      {"x/COM9", "\"COM9\" is a device name on Windows"},
      {"LpT5.log", "\"LpT5.log\" is a device name on Windows"},
      {"a<b", "\"a<b\" holds a character that Windows refuses in names"},
      {"a>b", "\"a>b\" holds a character that Windows refuses in names"},
      {"c:d", "\"c:d\" holds a character that Windows refuses in names"},
      {"say \"hi\"", "\"say \"hi\"\" holds a character that Windows refuses in names"},
      {"a|b", "\"a|b\" holds a character that Windows refuses in names"},
      {"why?", "\"why?\" holds a character that Windows refuses in names"},
      {"*.pak", "\"*.pak\" holds a character that Windows refuses in names"},
      {"tab\there", "\"tab\\x09here\" holds a character that Windows refuses in names"},
      {"x/\x1f", "\"\\x1F\" holds a character that Windows refuses in names"},
      {"sub\\CON", "\"CON\" is a device name on Windows"},
      // The first name that Windows can't hold is the one named.
      {"CON./a:b", "\"CON.\" ends in a dot or a blank, which Windows drops"},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsNameProblem(c.path), c.problem) << c.path;
}

}  // namespace
}  // namespace Tessaroy::Launcher
