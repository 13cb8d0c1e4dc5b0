/*
 * Resolves the path through SystemPath, falling back to LongForm when that gives nothing, or to
 * the path unchanged when ExtendedPath throws.
 */
#include <exception>
#include <optional>

#include "platform/extended_path.h"
#include "platform/final_path.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {

std::string FinalPath(const std::string& path) {
  std::wstring extended;
  try {
    extended = ExtendedPath(path);
  } catch (const std::exception&) {
    return path;
  }
  std::optional<std::wstring> final = SystemPath(extended);
  if (!final) return LongForm(path);
  std::string resolved = Narrow(*final);
  bool separator = !path.empty() && (path.back() == '\\' || path.back() == '/');
  // "C:\Games/" resolved to "C:\Games" comes back as "C:\Games\".
  if (separator && !resolved.empty() && resolved.back() != '\\') resolved += '\\';
  return resolved;
}

}  // namespace Tessaroy::Launcher
