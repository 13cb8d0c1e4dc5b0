#include "publish/release_order.h"

#include <algorithm>

#include "format/utf8.h"
#include "platform/file.h"

namespace Tessaroy::Launcher {
namespace {

// UTF-16 code units of a UTF-8 path with "\" between folder names. A byte
// that is not part of well-formed UTF-8 keeps its place as a lone low
// surrogate, so every distinct name still sorts apart.
std::u16string SortKey(const std::string& path) {
  std::u16string key;
  key.reserve(path.size());
  const auto* p = reinterpret_cast<const unsigned char*>(path.data());
  const auto* end = p + path.size();
  while (p < end) {
    char32_t code;
    std::size_t length = DecodeUtf8(p, end, code);
    if (length == 0) {
      key.push_back(static_cast<char16_t>(0xDC00 + *p));
      ++p;
      continue;
    }
    if (code == kPathSeparator || code == '/') code = '\\';
    if (code >= 0x10000) {
      code -= 0x10000;
      key.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      key.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      key.push_back(static_cast<char16_t>(code));
    }
    p += length;
  }
  return key;
}

}  // namespace

void SortInReleaseOrder(std::vector<std::string>& relativePaths) {
  std::vector<std::pair<std::u16string, std::string>> keyed;
  keyed.reserve(relativePaths.size());
  for (auto& path : relativePaths) keyed.emplace_back(SortKey(path), std::move(path));
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < keyed.size(); ++i) relativePaths[i] = std::move(keyed[i].second);
}

std::string ToReleasePath(const std::string& relativePath) {
  std::string path = relativePath;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::replace(path.begin(), path.end(), kPathSeparator, '/');
  return path;
}

}  // namespace Tessaroy::Launcher
