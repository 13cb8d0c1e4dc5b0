// Any text either fails to decode or decodes to bytes that encode back to a
// text decoding to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "format/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace Tessaroy::Launcher;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<Bytes> decoded = DecodeBase64(text);
  if (!decoded) return 0;
  if (decoded->size() > size / 4 * 3) std::abort();
  std::string encoded = EncodeBase64(*decoded);
  if (encoded.size() != (decoded->size() + 2) / 3 * 4) std::abort();
  std::optional<Bytes> again = DecodeBase64(encoded);
  if (!again || *again != *decoded) std::abort();
  return 0;
}
