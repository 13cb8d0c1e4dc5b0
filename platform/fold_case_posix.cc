/*
 * Lowers only ASCII A to Z, byte by byte, so multi-byte UTF-8 sequences pass through unchanged.
 */
#include "platform/fold_case.h"

namespace Tessaroy::Launcher {

std::string FoldCase(const std::string& text) {
  std::string key = text;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string FileNameKey(const std::string& path) { return path; }

}  // namespace Tessaroy::Launcher
