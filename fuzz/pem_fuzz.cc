// Any text gives blocks whose labels and contents write back to a text that
// reads as the same blocks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "format/base64.h"
#include "format/pem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace Tessaroy::Launcher;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<PemBlock> blocks = ReadPemBlocks(text);
  std::string written;
  for (const PemBlock& block : blocks) {
    if (block.Contents.size() > size) std::abort();
    written += "-----BEGIN " + block.Label + "-----\n" + EncodeBase64(block.Contents) + "\n-----END " +
               block.Label + "-----\n";
  }
  std::vector<PemBlock> again = ReadPemBlocks(written);
  if (again.size() != blocks.size()) std::abort();
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (again[i].Label != blocks[i].Label || again[i].Contents != blocks[i].Contents) std::abort();
  return 0;
}
