#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "format/date_time_text.h"
#include "format/json_escape.h"

namespace Tessaroy::Launcher {

// Compact JSON text built in one buffer. Sized up front from the caller's
// estimate, so the common path is plain stores; it grows when a piece needs
// more room. Numbers and date-times ask for their longest form, so an exact
// estimate wants kSlack bytes more. One writer per output, used by one thread.
class JsonOutput {
 public:
  static constexpr std::size_t kSlack = 64;

  explicit JsonOutput(std::size_t expectedSize) {
    text_.resize(expectedSize);
    at_ = text_.data();
    end_ = at_ + text_.size();
  }
  JsonOutput(const JsonOutput&) = delete;
  JsonOutput& operator=(const JsonOutput&) = delete;

  void Put(char c) {
    Room(1);
    *at_++ = c;
  }
  // Bytes that need no escaping: punctuation, prepared keys, literals.
  void Put(std::string_view raw) {
    Room(raw.size());
    std::memcpy(at_, raw.data(), raw.size());
    at_ += raw.size();
  }
  void PutString(std::string_view utf8) {
    // Short of room for the worst case, ask for no more than the text needs.
    if (static_cast<std::size_t>(end_ - at_) < JsonStringRoom(utf8.size())) Room(JsonStringLength(utf8));
    at_ = WriteJsonString(at_, utf8);
  }
  void PutInteger(std::int64_t value) {
    Room(20);
    at_ = std::to_chars(at_, end_, value).ptr;
  }
  // A date-time string; its text never needs escaping.
  void PutDateTime(const DateTime& value) {
    Room(kMaxDateTimeTextLength + 2);
    *at_++ = '"';
    at_ = WriteDateTimeText(at_, value);
    *at_++ = '"';
  }

  std::string Finish() && {
    text_.resize(static_cast<std::size_t>(at_ - text_.data()));
    return std::move(text_);
  }

 private:
  void Room(std::size_t count) {
    if (static_cast<std::size_t>(end_ - at_) < count) Grow(count);
  }
  void Grow(std::size_t count) {
    const std::size_t used = static_cast<std::size_t>(at_ - text_.data());
    text_.resize(std::max(2 * text_.size(), used + count));
    at_ = text_.data() + used;
    end_ = text_.data() + text_.size();
  }

  std::string text_;
  char* at_;
  char* end_;
};

}  // namespace Tessaroy::Launcher
