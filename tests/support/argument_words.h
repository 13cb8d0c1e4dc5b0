#pragma once

#include <string>
#include <vector>

namespace Tessaroy::Launcher::Testing {

// Lists of words that an argument line must carry to a started program
// exactly, through the Windows rules by which it is split there.
inline const std::vector<std::vector<std::string>> kRoundTripWords = {
    {},
    {"plain", "two words", "say \"hi\"", "end"},
    // Tabs and empty words are words too.
    {"tab\there", "", "last"},
    {""},
    {"", ""},
    // Backslashes count before a double quote only, the closing one included.
    {"C:\\My Games\\", "next"},
    {"back\\\"slash", "C:\\Games\\", "\\\\server\\share\\"},
    {"a\\\\\"b c", "two\\\\ \\\\", "\\", "\\\"", "\"", "\"\""},
    {"--no-launch", "--", "-x=\"y z\"", "--wait", "12"},
    {"Gr\xC3\xBC\xC3\x9F"
     "e",
     "\xE6\x97\xA5 \xE6\x9C\xAC"},
};

}  // namespace Tessaroy::Launcher::Testing
