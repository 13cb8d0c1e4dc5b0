/*
 * Runs tables of release-style paths through WindowsNameProblem and ShortNameProblem, and compares
 * the entire optional message each returns. An empty optional means the path is accepted;
 * otherwise the text must match exactly, including the quoted path component. Rows are independent
 * and share no state, so their order doesn't matter.
 */
#include "format/windows_names.h"

#include <gtest/gtest.h>

namespace Tessaroy::Launcher {
namespace {

TEST(WindowsNames, RefusesTheFirstNameWindowsCantHold) {
  struct Case {
    const char* path;
    // The full expected message, so rewording it in the checker breaks these rows; std::nullopt
    // expects acceptance.
    std::optional<std::string> problem;
  };
  // Device names match in either case and with an extension, even after blanks, as in "CON .txt";
  // "COM1x.txt" and "LPT10.txt" pass because more follows the digit. The bytes C2 B9, C2 B2 and C2
  // B3 are superscript 1, 2 and 3 in UTF-8 and count as port digits, while C2 B4 doesn't. Control
  // characters are expected back escaped, so a tab reads \x09.
  const Case cases[] = {
      {"data/readme.txt", std::nullopt},
      {"Tessaroy.exe", std::nullopt},
      {".hidden/a..b", std::nullopt},
      {"CONSOLE.txt", std::nullopt},
      {"COM", std::nullopt},
      {"COM1x.txt", std::nullopt},
      {"CONIN", std::nullopt},
      {"COM\xC2\xB9\xC2\xB9", std::nullopt},
      {"COM\xC2\xB4", std::nullopt},
      {" CON.txt", std::nullopt},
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
      {"COM0", "\"COM0\" is a device name on Windows"},
      {"lpt0.dat", "\"lpt0.dat\" is a device name on Windows"},
      {"data/CON .txt", "\"CON .txt\" is a device name on Windows"},
      {"NUL  .dat", "\"NUL  .dat\" is a device name on Windows"},
      {"com\xC2\xB9", "\"com\xC2\xB9\" is a device name on Windows"},
      {"COM\xC2\xB2.txt", "\"COM\xC2\xB2.txt\" is a device name on Windows"},
      {"a/LPT\xC2\xB3", "\"LPT\xC2\xB3\" is a device name on Windows"},
      {"conin$", "\"conin$\" is a device name on Windows"},
      {"CONOUT$.log", "\"CONOUT$.log\" is a device name on Windows"},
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

TEST(WindowsNames, RefusesTheShapeOfAShortName) {
  const std::string why = "\" has the form of a short name, which Windows may give to another file";
  struct Case {
    const char* path;
    const char* refused;  // the name refused, or none
  };
  // The refused rows have at most 8 characters before the dot and 3 after, with hex digits
  // following the last tilde: "a~b.txt" is caught because b is one. Length counts characters, not
  // bytes: the last row's base is 12 bytes but 7 characters.
  const Case cases[] = {
      {"LONGFI~1.PAK", "LONGFI~1.PAK"},
      {"data/longfi~1.pak", "longfi~1.pak"},
      {"PROGRA~1/x.txt", "PROGRA~1"},
      {"a~b.txt", "a~b.txt"},
      {"AB~1234F", "AB~1234F"},
      {"A~1.", "A~1."},
      {"x~y~2.c", "x~y~2.c"},
      {"~notes.txt", nullptr},
      {"readme~.txt", nullptr},
      {"a~b-long-name.txt", nullptr},
      {"LONGFIL~1.PAK", nullptr},  // base of 9
      {"LONGFI~1.PAKS", nullptr},  // extension of 4
      {"A~1.B.C", nullptr},        // two dots: no short name
      {"A~1-2.txt", nullptr},
      {"A~1_.txt", nullptr},
      {"~", nullptr},
      {"~1", nullptr},
      {"notes.txt", nullptr},
      {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4~1.txt", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4~1.txt"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> expected;
    if (c.refused) {
      // The optional needs a value before the appends below may dereference it.
      expected = "\"";
      *expected += c.refused;
      *expected += why;
    }
    // Streaming the path identifies the failing row, since every row shares this line.
    EXPECT_EQ(ShortNameProblem(c.path), expected) << c.path;
  }
}

}  // namespace
}  // namespace Tessaroy::Launcher
