#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tessaroy::Launcher {

// Writes the UTF-8 text as a JSON string in pure ASCII, quotes included.
// Printable ASCII stands for itself except " & ' + < > \ and `; backspace,
// tab, line feed, form feed, carriage return and the backslash take their
// short escapes; everything else becomes \u and four upper-case hex digits
// per UTF-16 code unit (two escapes above U+FFFF). The double quote is
// \u0022. A byte that is not part of well-formed UTF-8 becomes \uFFFD, so
// writing never fails.
//
// `out` must have room for JsonStringRoom(utf8.size()) bytes; returns the end
// of what was written.
char* WriteJsonString(char* out, std::string_view utf8);
constexpr std::size_t JsonStringRoom(std::size_t length) { return 6 * length + 2; }

// The exact length that WriteJsonString gives the text, quotes included.
std::size_t JsonStringLength(std::string_view utf8);

// The same, appended to a string.
void AppendJsonString(std::string& out, std::string_view utf8);

}  // namespace Tessaroy::Launcher
