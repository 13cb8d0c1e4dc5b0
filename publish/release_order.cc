#include "publish/release_order.h"

#include <algorithm>

#include "platform/file.h"

namespace Tessaroy::Launcher {
namespace {

// UTF-16 code units of a UTF-8 path with "\" between folder names. A byte
// that is not valid UTF-8 keeps its place as a lone low surrogate, so every
// distinct name still sorts apart.
std::u16string SortKey(const std::string& path) {
  std::u16string key;
  key.reserve(path.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(path.data());
  std::size_t n = path.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char lead = bytes[i];
    std::size_t length = lead < 0x80         ? 1
                         : (lead >> 5) == 6  ? 2
                         : (lead >> 4) == 14 ? 3
                         : (lead >> 3) == 30 ? 4
                                             : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length > 0 && i + length <= n;
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (bytes[i + k] & 0xC0) == 0x80;
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    if (!valid) {
      key.push_back(static_cast<char16_t>(0xDC00 + lead));
      ++i;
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
    i += length;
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
