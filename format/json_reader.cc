/*
 * Reads JSON on demand from a text it does not copy, with one cursor, p_, moving forward. The
 * caller enters an object or array, asks for its next member or element until the answer is false,
 * and reads or skips the value in between. The stack in frames_ holds one entry per open
 * container; it tells when a comma is due and gives error messages their path. Faults go through
 * Fail, which throws, so a reader is not meant to go on after one. ExpectEnd comes last, to refuse
 * anything after the root value.
 */
#include "format/json_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "format/json_escape.h"
#include "format/utf8.h"
#include "platform/errors.h"

namespace Tessaroy::Launcher {
namespace {

// Bytes that a string holds as they are: everything from the blank on but
// the quote, the backslash and the lead bytes of longer UTF-8 sequences.
constexpr std::array<bool, 256> kStringPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  plain['"'] = plain['\\'] = false;
  return plain;
}();

// Long keys are cut short in messages; the path stays readable.
constexpr std::size_t kMaxKeyInMessage = 64;
constexpr std::size_t kMaxValueInMessage = 48;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Of eight bytes, how many come before the
// first one that is not plain in a string (a control character, a quote, a
// backslash or a byte of a longer UTF-8 sequence); 8 when there is none.
// Taken as a little-endian word, borrows only ever mark bytes above a marked
// one, so the lowest mark is exact.
std::size_t PlainPrefix(const char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::uint64_t bytes = 0;
  // Built byte by byte, so the first character is the lowest byte on machines of either byte
  // order.
  for (int i = 0; i < 8; ++i) bytes |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
  // Sets the top bit of a zero byte. The XOR below turns a wanted character into zero, so this
  // finds quotes and backslashes.
  auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v; };
  // Taking 0x20 from a control character borrows and sets its top bit; bytes from 0x80 on have it
  // set already.
  const std::uint64_t marks =
      ((bytes - kOnes * 0x20) | bytes | hasZero(bytes ^ (kOnes * '"')) | hasZero(bytes ^ (kOnes * '\\'))) &
      kHighs;
  // In ab"cdefg the lowest mark is bit 23, which gives 2. With no mark countr_zero returns 64,
  // which gives 8.
  return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

// Takes exactly four digits of either case: 00e9 gives 0xE9. After a failure `value` may hold a
// partial result.
bool ReadHex4(const char* at, const char* end, std::uint32_t& value) {
  if (end - at < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = at[i];
    std::uint32_t digit;
    if (IsDigit(c))
      digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return false;
    value = value << 4 | digit;
  }
  return true;
}

// Decides how Path shows a key: plain names follow a dot, others, the empty key included, go in
// brackets as JSON strings.
bool IsPlainName(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

}  // namespace

// Keeps pointers into the text, which must therefore outlive the reader and the views it returns.
JsonReader::JsonReader(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {
  if (text.starts_with("\xEF\xBB\xBF")) Fail(p_, "byte-order mark before the root value");
}

void JsonReader::FailAtEnd() const { Fail(p_, "unexpected end of the input"); }

void JsonReader::Enter(bool isArray) {
  // Tested before the frame is stored, so that depth_ stays a valid index into frames_.
  if (depth_ == kMaxDepth) Fail(p_, "nesting deeper than 64 arrays and objects");
  frames_[static_cast<std::size_t>(depth_++)] = Frame{isArray, false, 0, nullptr, nullptr};
  ++p_;
}

void JsonReader::BeginObject() {
  if (PeekValue() != '{') FailExpected("an object");
  Enter(false);
}

void JsonReader::BeginArray() {
  if (PeekValue() != '[') FailExpected("an array");
  Enter(true);
}

// The innermost open container must be an object, and the value of its previous member must have
// been read or skipped. The key may be a view of keyScratch_, so use or copy it before the next
// call, including calls for nested objects.
bool JsonReader::NextMember(std::string_view& key) {
  Frame& frame = frames_[static_cast<std::size_t>(depth_ - 1)];
  // Until a new name is complete, errors belong to the object itself, and Path stops there.
  frame.InMember = false;
  SkipWhitespace();
  if (p_ < end_ && *p_ == '}') {
    ++p_;
    --depth_;
    return false;
  }
  if (frame.Count != 0) {
    if (p_ == end_ || *p_ != ',') Fail(p_, "expected ',' or '}' after a member, found " + Describe(p_));
    ++p_;
    SkipWhitespace();
  }
  // After a comma a name must follow, so {"a":1,} fails here at the brace.
  if (p_ == end_ || *p_ != '"') Fail(p_, "expected a member name in double quotes, found " + Describe(p_));
  // The frame keeps where the raw key lies, quotes included, instead of a decoded copy; Path
  // decodes it if an error needs it.
  frame.KeyBegin = p_;
  key = ReadString(keyScratch_);
  frame.KeyEnd = p_;
  frame.InMember = true;
  ++frame.Count;
  SkipWhitespace();
  if (p_ == end_ || *p_ != ':') Fail(p_, "expected ':' after the member name, found " + Describe(p_));
  ++p_;
  return true;
}

// The counterpart of NextMember for arrays, with the same duty to finish the previous value first.
bool JsonReader::NextElement() {
  Frame& frame = frames_[static_cast<std::size_t>(depth_ - 1)];
  frame.InMember = false;
  SkipWhitespace();
  if (p_ < end_ && *p_ == ']') {
    ++p_;
    --depth_;
    return false;
  }
  if (frame.Count != 0) {
    if (p_ == end_ || *p_ != ',') Fail(p_, "expected ',' or ']' after an element, found " + Describe(p_));
    // A bracket right after the comma is not tested here: for [1,] this returns true, and reading
    // the missing value fails.
    ++p_;
  }
  frame.InMember = true;
  ++frame.Count;
  return true;
}

std::int32_t JsonReader::ReadInt32() {
  return static_cast<std::int32_t>(ReadInteger(std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(), "32-bit"));
}

std::int64_t JsonReader::ReadInt64() {
  return ReadInteger(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                     "64-bit");
}

// Reads the digits as an unsigned magnitude, then checks form and range. On success p_ stands just
// after the last digit.
std::int64_t JsonReader::ReadInteger(std::int64_t min, std::int64_t max, std::string_view range) {
  const char c = PeekValue();
  if (c != '-' && !IsDigit(c)) FailExpected("an integer");
  const char* at = p_;
  const bool negative = c == '-';
  if (negative) ++p_;
  const char* digits = p_;
  // May wrap on a long run of digits; the count check below rejects such a run whatever the sum.
  std::uint64_t magnitude = 0;
  while (p_ < end_ && IsDigit(*p_)) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p_++ - '0');
  const std::size_t count = static_cast<std::size_t>(p_ - digits);
  // 1.0 and 1e3 are refused too, though their values are whole. For 01 or a lone minus, ScanNumber
  // throws its own message first.
  if (count == 0 || (*digits == '0' && count > 1) ||
      (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E'))) {
    // Not a bare integer: the number's own faults come first.
    p_ = at;
    ScanNumber();
    Fail(at, "expected an integer without fraction or exponent");
  }
  // Nineteen digits cannot wrap the accumulator; the limits have at most that many.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
  if (count > 19 || magnitude > limit) Fail(at, "integer out of the signed " + std::string(range) + " range");
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // The lowest 64-bit value has magnitude 2^63, which has no positive signed form, so one is taken
  // off before negating and again after. Zero is set apart because magnitude - 1 would wrap for
  // -0.
  return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
}

// Checks a number against the JSON grammar and moves past it without computing its value. p_ must
// be on a minus sign or digit. The result is true when there is neither fraction nor exponent.
bool JsonReader::ScanNumber() {
  const char* at = p_;
  if (*p_ == '-') ++p_;
  if (p_ == end_ || !IsDigit(*p_)) Fail(at, "invalid number: no digit after the minus sign");
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && IsDigit(*p_)) Fail(at, "invalid number: leading zero");
  } else {
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  bool integral = true;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !IsDigit(*p_)) Fail(at, "invalid number: no digit after the decimal point");
    while (p_ < end_ && IsDigit(*p_)) ++p_;
    integral = false;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !IsDigit(*p_)) Fail(at, "invalid number: no digit in the exponent");
    while (p_ < end_ && IsDigit(*p_)) ++p_;
    integral = false;
  }
  return integral;
}

void JsonReader::ScanLiteral(std::string_view literal) {
  if (static_cast<std::size_t>(end_ - p_) < literal.size() ||
      std::memcmp(p_, literal.data(), literal.size()) != 0)
    Fail(p_, "invalid literal, expected " + std::string(literal));
  // What follows is not looked at: in truex the x is left for the next check of a separator or the
  // end.
  p_ += literal.size();
}

// p_ must be on the opening quote. Without escapes the result is a view of the input and `scratch`
// is untouched; otherwise it is a view of `scratch`, valid until that changes.
std::string_view JsonReader::ReadString(std::string& scratch) {
  ++p_;
  const char* run = p_;
  bool decoded = false;
  for (;;) {
    for (;;) {
      // PlainPrefix reads eight bytes at once, so the last few before the end are tested singly.
      if (end_ - p_ < 8) {
        while (p_ < end_ && kStringPlain[static_cast<unsigned char>(*p_)]) ++p_;
        break;
      }
      const std::size_t plain = PlainPrefix(p_);
      p_ += plain;
      if (plain < 8) break;
    }
    if (p_ == end_) Fail(p_, "unterminated string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      std::string_view contents(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      if (!decoded) return contents;
      scratch.append(contents);
      return scratch;
    }
    if (c == '\\') {
      if (!decoded) scratch.clear();
      decoded = true;
      // Copies the stretch before the escape; a new one starts after it. For ab\ncd, scratch gets
      // ab, the line feed, then cd at the closing quote.
      scratch.append(run, p_);
      ReadEscape(scratch);
      run = p_;
    } else if (c < 0x20) {
      Fail(p_, "control character in a string");
    } else {
      char32_t codePoint;
      const auto* at = reinterpret_cast<const unsigned char*>(p_);
      const std::size_t length = DecodeUtf8(at, reinterpret_cast<const unsigned char*>(end_), codePoint);
      if (length == 0) Fail(p_, "invalid UTF-8 in a string");
      // A well-formed sequence stays part of the current run and needs no copying.
      p_ += length;
    }
  }
}

// p_ must be on the backslash. Appends the decoded character and leaves p_ after the escape, or
// after both halves of a surrogate pair.
void JsonReader::ReadEscape(std::string& out) {
  const char* at = p_;
  if (end_ - p_ < 2) Fail(p_ + 1, "unterminated string");
  char simple = 0;
  switch (p_[1]) {
    case '"':
      simple = '"';
      break;
    case '\\':
      simple = '\\';
      break;
    case '/':
      simple = '/';
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u':
      break;
    default:
      Fail(at, "invalid escape sequence in a string");
  }
  if (simple != 0) {
    out.push_back(simple);
    p_ += 2;
    return;
  }
  std::uint32_t unit;
  if (!ReadHex4(p_ + 2, end_, unit)) Fail(at, "invalid \\u escape in a string");
  p_ += 6;
  // A low half cannot come first; a high half must be followed at once by an escaped low half.
  if (unit >= 0xDC00 && unit <= 0xDFFF) Fail(at, "unpaired surrogate in a \\u escape");
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    std::uint32_t low;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u' || !ReadHex4(p_ + 2, end_, low) || low < 0xDC00 ||
        low > 0xDFFF)
      Fail(at, "unpaired surrogate in a \\u escape");
    p_ += 6;
    // D83D and DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600.
    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  AppendUtf8(out, unit);
}

// Checks the skipped text as strictly as a read would, with a loop over frames_ instead of
// recursion, so the nesting limit holds here too. Names inside go through keyScratch_, which can
// overwrite the key the caller got for this value.
void JsonReader::SkipValue() {
  const int outer = depth_;
  std::string_view key;
  std::string scratch;
  for (;;) {
    const char c = PeekValue();
    if (c == '{') {
      Enter(false);
      // False means the object was empty and is already closed, so it counts as a finished value
      // below. In [1,{}] the object ends first, then NextElement closes the array and the depth is
      // back at `outer`.
      if (NextMember(key)) continue;
    } else if (c == '[') {
      Enter(true);
      if (NextElement()) continue;
    } else if (c == '"') {
      ReadString(scratch);
    } else if (c == '-' || IsDigit(c)) {
      ScanNumber();
    } else if (c == 't') {
      ScanLiteral("true");
    } else if (c == 'f') {
      ScanLiteral("false");
    } else if (c == 'n') {
      ScanLiteral("null");
    } else {
      Fail(p_, "expected a value, found " + Describe(p_));
    }
    // A value has ended: go on to the next value of the containers it
    // closes, or stop once the skipped value itself is done.
    for (;;) {
      if (depth_ == outer) return;
      const bool more =
          frames_[static_cast<std::size_t>(depth_ - 1)].IsArray ? NextElement() : NextMember(key);
      if (more) break;
    }
  }
}

void JsonReader::ExpectEnd() {
  SkipWhitespace();
  if (p_ != end_) Fail(p_, "expected the end of the input after the root value, found " + Describe(p_));
}

void JsonReader::FailExpected(std::string_view expected) {
  SkipWhitespace();
  Fail(p_, "expected " + std::string(expected) + ", found " + Describe(p_));
}

// Shows the text from `offset` up to p_, so it must be called right after the value in question
// was read.
void JsonReader::FailWritten(std::size_t offset, std::string_view expected) const {
  const char* at = begin_ + offset;
  std::size_t length = static_cast<std::size_t>(p_ - at);
  std::string shown;
  if (length > kMaxValueInMessage) {
    // The loop below steps back over UTF-8 continuation bytes, so that the cut does not split a
    // character.
    length = kMaxValueInMessage;
    while (length > 0 && (static_cast<unsigned char>(at[length]) & 0xC0) == 0x80) --length;
    shown = std::string(at, length) + "...";
  } else {
    shown.assign(at, length);
  }
  Fail(at, "expected " + std::string(expected) + ", found " + shown);
}

void JsonReader::Fail(const char* at, std::string_view what) const {
  std::size_t line = 1;
  const char* lineStart = begin_;
  for (const char* c = begin_; c < at; ++c) {
    if (*c == '\n') {
      ++line;
      lineStart = c + 1;
    }
  }
  throw MalformedJsonError("malformed JSON at " + Path() + " (line " + std::to_string(line) + ", byte " +
                           std::to_string(at - lineStart + 1) + "): " + std::string(what));
}

std::string JsonReader::Describe(const char* at) const {
  if (at == end_) return "the end of the input";
  const std::string_view rest(at, static_cast<std::size_t>(end_ - at));
  for (std::string_view literal : {"true", "false", "null"})
    if (rest.starts_with(literal)) return std::string(literal);
  switch (*at) {
    case '{':
      return "an object";
    case '[':
      return "an array";
    case '"':
      return "a string";
    default:
      break;
  }
  if (*at == '-' || IsDigit(*at)) return "a number";
  const auto byte = static_cast<unsigned char>(*at);
  // Named in words, since in quotes it would read as three apostrophes.
  if (byte == '\'') return "an apostrophe";
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + *at + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Blanks, control characters and bytes from 0x7F on are shown in hex: a tab is "byte 0x09".
  return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

// Follows the open containers from the root, giving for example $.files[2]["a b"], and stops at
// the first that is between members.
std::string JsonReader::Path() const {
  std::string path = "$";
  for (int i = 0; i < depth_; ++i) {
    const Frame& frame = frames_[static_cast<std::size_t>(i)];
    if (!frame.InMember) break;
    if (frame.IsArray) {
      path += '[';
      // Count was already raised for the current element, so the index is one less.
      path += std::to_string(frame.Count - 1);
      path += ']';
      continue;
    }
    // The key was read once already, so reading it again cannot fail.
    JsonReader keyReader(
        std::string_view(frame.KeyBegin, static_cast<std::size_t>(frame.KeyEnd - frame.KeyBegin)));
    std::string scratch;
    std::string key(keyReader.ReadString(scratch));
    // A shortened key goes in brackets even if its characters are plain, as the dots are not part
    // of a name.
    if (key.size() > kMaxKeyInMessage) {
      std::size_t cut = kMaxKeyInMessage;
      while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
      key = key.substr(0, cut) + "...";
    } else if (IsPlainName(key)) {
      path += '.';
      path += key;
      continue;
    }
    path += "[";
    AppendJsonString(path, key);
    path += "]";
  }
  return path;
}

}  // namespace Tessaroy::Launcher
