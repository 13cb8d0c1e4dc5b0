// InflateChunk on arbitrary server bytes: it takes exactly the bodies that
// zlib's one-shot uncompress reads whole, as one stream of at most the
// largest chunk, gives the same bytes for any room it is told to expect,
// and refuses every other body with InvalidDataError.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "format/chunk_object.h"
#include "format/chunker.h"
#include "platform/errors.h"

namespace {

using namespace Tessaroy::Launcher;

constexpr std::size_t kLargestChunk = static_cast<std::size_t>(Chunker::kMaximumSize);

// zlib's own answer: the inflated bytes of a body that is one whole stream
// of at most the largest chunk, with nothing after it.
std::optional<Bytes> Uncompressed(ByteView body) {
  // One byte of room more, so that a longer stream shows as too long; kept
  // from run to run, as fresh 4 MiB would cost more than the inflating.
  static Bytes room(kLargestChunk + 1);
  uLongf produced = static_cast<uLongf>(room.size());
  uLong consumed = static_cast<uLong>(body.size());
  if (uncompress2(room.data(), &produced, body.data(), &consumed) != Z_OK) return std::nullopt;
  if (consumed != body.size() || produced > kLargestChunk) return std::nullopt;
  return Bytes(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(produced));
}

std::optional<Bytes> Inflated(ByteView body, std::size_t expectedSize) {
  try {
    return InflateChunk(body, expectedSize);
  } catch (const InvalidDataError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView body(data, size);
  std::optional<Bytes> expected = Uncompressed(body);
  std::optional<Bytes> inflated = Inflated(body, 0);
  if (expected.has_value() != inflated.has_value()) std::abort();
  if (!expected) return 0;
  if (*inflated != *expected) std::abort();
  // Room for exactly the chunk, as the manifest's size gives it.
  std::optional<Bytes> again = Inflated(body, expected->size());
  if (!again || *again != *expected) std::abort();
  return 0;
}
