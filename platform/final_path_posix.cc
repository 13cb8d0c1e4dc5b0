#include "platform/final_path.h"

namespace Tessaroy::Launcher {

// The kernel's own paths of executables have their links resolved already.
std::string FinalPath(const std::string& path) { return path; }

}  // namespace Tessaroy::Launcher
