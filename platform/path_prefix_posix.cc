/*
 * Compares byte by byte with no regard to separators, so "/data" also begins "/database", and an
 * empty prefix begins every path.
 */
#include "platform/path_prefix.h"

namespace Tessaroy::Launcher {

bool PathStartsWith(const std::string& path, const std::string& prefix) { return path.starts_with(prefix); }

}  // namespace Tessaroy::Launcher
