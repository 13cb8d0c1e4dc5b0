#include "platform/ascii_case.h"
#include "platform/fold_case.h"

namespace Tessaroy::Launcher {

std::string FoldCase(const std::string& text) { return AsciiLower(text); }

std::string FileNameKey(const std::string& path) { return path; }

}  // namespace Tessaroy::Launcher
