#pragma once

#include <string>
#include <vector>

namespace Tessaroy::Launcher {

// Sorts paths relative to the build folder as the release lists them: by
// UTF-16 code unit, case-sensitive, with "\" between folder names, so that
// every publisher on every platform lists one build the same way.
void SortInReleaseOrder(std::vector<std::string>& relativePaths);

// The platform's relative path with "/" between folder names.
std::string ToReleasePath(const std::string& relativePath);

}  // namespace Tessaroy::Launcher
