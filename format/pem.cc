#include "format/pem.h"

#include <optional>

#include "format/base64.h"

namespace Tessaroy::Launcher {
namespace {

constexpr std::string_view kBeginMarker = "-----BEGIN ";
constexpr std::string_view kEndMarker = "-----END ";
constexpr std::string_view kMarkerClose = "-----";

bool IsPemWhiteSpace(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\v' ||
         character == '\f' || character == '\r';
}

// Printable ASCII but '-'; single '-' or ' ' may only join two of them.
bool IsValidLabel(std::string_view label) {
  auto isLabelCharacter = [](char c) { return c >= 0x21 && c <= 0x7E && c != '-'; };
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (isLabelCharacter(label[i])) continue;
    bool joiner = label[i] == '-' || label[i] == ' ';
    if (!joiner || i == 0 || i + 1 == label.size() || !isLabelCharacter(label[i + 1])) return false;
  }
  return true;
}

// The contents between the boundaries, with white space anywhere. Stops at
// the first character that can't belong to them, so a run of broken blocks
// costs no more than one pass over the text.
std::optional<Bytes> DecodeContents(std::string_view body) {
  std::string compact;
  compact.reserve(body.size());
  for (char character : body) {
    if (IsPemWhiteSpace(character)) continue;
    bool base64 = (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
                  (character >= '0' && character <= '9') || character == '+' || character == '/' ||
                  character == '=';
    if (!base64) return std::nullopt;
    compact += character;
  }
  return DecodeBase64(compact);
}

}  // namespace

std::vector<PemBlock> ReadPemBlocks(std::string_view text) {
  std::vector<PemBlock> blocks;
  std::size_t nextEnd = 0;  // the first end marker at or after the current body, once searched
  bool endSearched = false;
  for (std::size_t search = 0;;) {
    std::size_t begin = text.find(kBeginMarker, search);
    if (begin == std::string_view::npos) break;
    search = begin + 1;
    if (begin > 0 && !IsPemWhiteSpace(text[begin - 1])) continue;
    std::size_t labelStart = begin + kBeginMarker.size();
    std::size_t labelEnd = text.find(kMarkerClose, labelStart);
    if (labelEnd == std::string_view::npos) break;
    std::string_view label = text.substr(labelStart, labelEnd - labelStart);
    if (!IsValidLabel(label)) continue;

    std::size_t bodyStart = labelEnd + kMarkerClose.size();
    if (!endSearched || (nextEnd != std::string_view::npos && nextEnd < bodyStart)) {
      nextEnd = text.find(kEndMarker, bodyStart);
      endSearched = true;
    }
    if (nextEnd == std::string_view::npos) break;
    std::size_t end = nextEnd;
    std::size_t endLabelStart = end + kEndMarker.size();
    if (text.substr(endLabelStart, label.size()) != label ||
        text.substr(endLabelStart + label.size(), kMarkerClose.size()) != kMarkerClose)
      continue;
    std::size_t after = endLabelStart + label.size() + kMarkerClose.size();
    if (after < text.size() && !IsPemWhiteSpace(text[after])) continue;

    std::optional<Bytes> contents = DecodeContents(text.substr(bodyStart, end - bodyStart));
    if (!contents) continue;
    blocks.push_back({std::string(label), std::move(*contents)});
    search = after;
  }
  return blocks;
}

}  // namespace Tessaroy::Launcher
