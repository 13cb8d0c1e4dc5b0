#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Tessaroy::Launcher {

// A strict pull reader over one JSON text, for filling records straight
// from the tokens. It knows where it is (the path of the value, the line and
// the byte in the line), and every refusal is a MalformedJsonError whose
// message says what was wrong and where:
//   malformed JSON at $.files[3].chunks[0].size (line 1, byte 812): <what>
// Lines and bytes count from 1. At most kMaxDepth arrays and objects may be
// open at once, the root included; a deeper one is refused before it is
// entered. The text must outlive the reader; one reader serves one thread.
class JsonReader {
 public:
  static constexpr int kMaxDepth = 64;

  // Refuses a byte-order mark at the start.
  explicit JsonReader(std::string_view text);
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // The first byte of the next value, past white space; refuses the end of
  // the input. Reads nothing.
  char PeekValue() {
    SkipWhitespace();
    if (p_ == end_) FailAtEnd();
    return *p_;
  }
  // Consumes the next value when it is null.
  bool TryReadNull() {
    if (PeekValue() != 'n') return false;
    ScanLiteral("null");
    return true;
  }

  // The next value must be an object (PeekValue() == '{'); enters it.
  void BeginObject();
  // Moves to the next member of the innermost object and past its colon:
  // true with its unescaped key (valid until the next call), or false once
  // the object is closed.
  bool NextMember(std::string_view& key);
  // The next value must be an array (PeekValue() == '['); enters it.
  void BeginArray();
  // Moves to the next element of the innermost array, or closes it (false).
  bool NextElement();

  // A number of optional minus sign and digits only, within the type's range.
  std::int32_t ReadInt32();
  std::int64_t ReadInt64();
  // The next value must be a string (PeekValue() == '"'). Its unescaped
  // contents, either a view into the text or the decoded copy in `scratch`.
  std::string_view ReadString(std::string& scratch);
  // Skips the next value, whatever its type and depth (iteratively).
  void SkipValue();
  // Only white space may follow the root value.
  void ExpectEnd();

  // Offset of the next byte to read.
  std::size_t Offset() const { return static_cast<std::size_t>(p_ - begin_); }
  // "expected <expected>, found <what the next value is>" at the next value.
  [[noreturn]] void FailExpected(std::string_view expected);
  // "expected <expected>, found <the value just read, as written>" at the
  // value that began at `offset`; a long value is cut short.
  [[noreturn]] void FailWritten(std::size_t offset, std::string_view expected) const;

 private:
  struct Frame {
    bool IsArray;
    // Set while the reader is inside a member or element, so the path names it.
    bool InMember;
    std::int64_t Count;
    // The member's key as it stands in the text, quotes included.
    const char* KeyBegin;
    const char* KeyEnd;
  };

  void SkipWhitespace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  [[noreturn]] void FailAtEnd() const;
  void Enter(bool isArray);
  std::int64_t ReadInteger(std::int64_t min, std::int64_t max, std::string_view range);
  // Past a number of the JSON grammar; true when it has neither fraction nor exponent.
  bool ScanNumber();
  void ScanLiteral(std::string_view literal);
  void ReadEscape(std::string& out);
  [[noreturn]] void Fail(const char* at, std::string_view what) const;
  std::string Describe(const char* at) const;
  std::string Path() const;

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::array<Frame, kMaxDepth> frames_;
  std::string keyScratch_;
};

}  // namespace Tessaroy::Launcher
