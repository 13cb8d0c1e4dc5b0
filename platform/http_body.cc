#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace Tessaroy::Launcher {
namespace {

constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
constexpr std::size_t kLargestBlock = std::size_t{16} << 20;
// A chunk object (a little over 4 MiB at most) comes in one block.
constexpr std::size_t kLargestUpFront = std::size_t{8} << 20;

// Gathers a body of unannounced length in blocks, each no larger than what
// the limit still allows, and joins them at the end: an endless body costs
// the limit, where a doubling buffer would briefly hold half as much again.
class BodyBuffer {
 public:
  explicit BodyBuffer(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  // Room for an announced length is taken up front only up to
  // kLargestUpFront: a server may announce what it never sends. A longer
  // body grows in blocks as it arrives. (The client refuses an announced
  // length over the limit before this.)
  void Expect(std::uint64_t length) {
    if (blocks_.empty() && length <= kLargestUpFront)
      blocks_.emplace_back().reserve(static_cast<std::size_t>(length));
  }

  void Take(ByteView piece) {
    while (!piece.empty()) {
      if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
        std::size_t next =
            blocks_.empty() ? kFirstBlock : std::min(blocks_.back().capacity() * 2, kLargestBlock);
        blocks_.emplace_back().reserve(std::max<std::size_t>(1, std::min(next, maxBytes_ - size_)));
      }
      Bytes& block = blocks_.back();
      std::size_t part = std::min(piece.size(), block.capacity() - block.size());
      block.insert(block.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(part));
      size_ += part;
      piece = piece.subspan(part);
    }
  }

  Bytes Join() && {
    if (blocks_.size() == 1) return std::move(blocks_.front());
    Bytes body;
    body.reserve(size_);
    for (Bytes& block : blocks_) {
      body.insert(body.end(), block.begin(), block.end());
      Bytes().swap(block);
    }
    return body;
  }

 private:
  std::size_t maxBytes_;
  std::size_t size_ = 0;
  std::vector<Bytes> blocks_;
};

}  // namespace

Bytes HttpClient::GetBytes(const std::string& relativePath, std::size_t maxBytes) const {
  BodyBuffer buffer(maxBytes);
  Get(relativePath, maxBytes,
      BodySink{[&](std::uint64_t length) { buffer.Expect(length); },
               [&](ByteView piece) { buffer.Take(piece); }});
  return std::move(buffer).Join();
}

std::string HttpClient::GetText(const std::string& relativePath, std::size_t maxBytes) const {
  Bytes body = GetBytes(relativePath, maxBytes);
  return std::string(body.begin(), body.end());
}

}  // namespace Tessaroy::Launcher
