/*
 * Checks the JSON reader and writer for Manifest and InstallState against exact texts, exact error
 * messages and exact field values. Small helpers bind each record type to its type information, so
 * a test passes either a record to Write or a text to ReadManifest or ReadState. Refusal tests
 * turn the thrown MalformedJsonError into a string and compare it with one built by At from a
 * path, a line, a byte and a reason. Date-time tests share a fixture that sets the process time
 * zone before each test and restores it afterwards; the other tests keep no state between them.
 */
#include "format/launcher_json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"

namespace Tessaroy::Launcher {
namespace {

using namespace std::string_literals;

// Default values in declared key order. The text must end in an empty list and one brace, because
// WritesFreshRecordsInDeclaredOrder cuts its last three characters to put a filled list there.
constexpr const char* kFreshManifest =
    R"({"format":1,"version":"","publishedAt":"0001-01-01T00:00:00","executable":"Tessaroy.exe",)"
    R"("launcherVersion":"","launcherHash":"","files":[]})";
constexpr const char* kFreshState = R"({"version":"","files":[]})";

// 2024-03-05T07:08:09 as ticks since 0001-01-01.
constexpr std::int64_t k20240305T070809 = 638'452'192'890'000'000;
// The two hashes differ in every character, so a hash written to or read from the wrong member
// shows up in a comparison.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// The result is empty when the root value is null, and malformed input throws instead. An empty
// optional therefore means "no record", not "failed".
std::optional<Manifest> ReadManifest(std::string_view json) {
  return LauncherJson::Read(json, LauncherJson::Manifest());
}
std::optional<InstallState> ReadState(std::string_view json) {
  return LauncherJson::Read(json, LauncherJson::InstallState());
}
std::string Write(const Manifest& manifest) {
  return LauncherJson::Write(manifest, LauncherJson::Manifest());
}
std::string Write(const InstallState& state) {
  return LauncherJson::Write(state, LauncherJson::InstallState());
}

// The message of the malformed-JSON error that reading raises.
std::string Refusal(const std::function<void()>& read) {
  // Only the malformed-JSON error is caught. Another exception type passes through and fails the
  // running test, so it can't be taken for a proper refusal.
  try {
    read();
  } catch (const MalformedJsonError& error) {
    // The text is copied into the returned string before the error object is destroyed at the end
    // of the handler.
    return error.what();
  }
  // This text matches no expected message, so input that is wrongly accepted fails the comparison
  // and says why in the test output.
  return "(read without error)";
}
// The record that was read is discarded, since a refusal test needs the error text alone.
std::string ManifestRefusal(std::string_view json) {
  return Refusal([&] { ReadManifest(json); });
}
std::string StateRefusal(std::string_view json) {
  return Refusal([&] { ReadState(json); });
}

std::string At(const std::string& path, int line, std::size_t byte, const std::string& what) {
  return "malformed JSON at " + path + " (line " + std::to_string(line) + ", byte " + std::to_string(byte) +
         "): " + what;
}

// Files can be used without a check because a fresh InstallState holds an empty list, not an
// absent one. The path, size and hash here are repeated literally in the expected JSON of
// WritesTheDateTimeForms, so both must change together.
InstallState StateWithModified(DateTime modified) {
  InstallState state;
  state.Files->push_back(InstalledFile{"a", 1, modified, "h"});
  return state;
}

// Reading an offset converts to the machine's local time, so the expected
// local values come from the system's own conversion. On POSIX the zone is
// fixed at UTC+3 for them; Windows takes it from its own settings.
class JsonDateTime : public testing::Test {
 protected:
  // The TZ value has the POSIX sign, which is the amount to add to local time to get UTC. "-3"
  // therefore means three hours ahead of UTC, and the name in angle brackets is just a label.
  void SetUp() override {
#ifndef _WIN32
    // The old value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer that getenv returned.
    if (const char* zone = std::getenv("TZ")) saved_ = zone;
    ::setenv("TZ", "<+03>-3", 1);
    ::tzset();
    // Stops the test early if the zone did not take effect. Three hours are 3 * 3600 * 10,000,000
    // = 108,000,000,000 ticks.
    ASSERT_EQ(LocalUtcOffsetTicks(k20240305T070809), 3 * 3600 * kTicksPerSecond);
#endif
  }
  // The zone belongs to the whole process, so it must be put back or later tests would run in
  // UTC+3. The tzset call makes the C library read the restored variable.
  void TearDown() override {
#ifndef _WIN32
    // An absent value removes the variable again; setting it to an empty text instead would not be
    // the same as leaving it unset.
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
#endif
  }

  // The local time of a UTC instant.
  static std::int64_t Local(std::int64_t utcTicks) { return utcTicks + LocalUtcOffsetTicks(utcTicks); }
  // The offset that local time carries, as +hh:mm or -hh:mm.
  static std::string OffsetText(std::int64_t utcTicks) {
    // The sign is taken from the whole offset and the digits from its magnitude, since dividing a
    // negative offset would put a minus sign into both parts. An offset of -198,000,000,000 ticks
    // gives 330 minutes, then 5 and 30, and the text "-05:30".
    const std::int64_t offset = LocalUtcOffsetTicks(utcTicks);
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / (60 * kTicksPerSecond);
    // The usual result takes six characters and the terminator. The call to snprintf is given the
    // buffer's size, so a longer result would be cut, not written past the end.
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                  static_cast<int>(minutes % 60));
    return text;
  }

 private:
  // Stays empty when TZ was not set at all, which differs from TZ being set to an empty text.
  std::optional<std::string> saved_;
};

// The fraction loses its trailing zeros and disappears when it is zero: 1,200,000 ticks are
// written as ".12", and 1 tick as ".0000001". The kind picks the ending: Z for Utc, nothing for
// Unspecified, an offset for Local.
TEST_F(JsonDateTime, WritesTheDateTimeForms) {
  struct Case {
    DateTime value;
    // A null pointer marks the row whose text depends on the machine's offset and so has to be
    // built inside the loop.
    const char* text;
  } cases[] = {
      {{k20240305T070809 + 1'200'000, DateTimeKind::Utc}, "2024-03-05T07:08:09.12Z"},
      {{k20240305T070809, DateTimeKind::Utc}, "2024-03-05T07:08:09Z"},
      {{k20240305T070809 + 1'234'567, DateTimeKind::Utc}, "2024-03-05T07:08:09.1234567Z"},
      {{k20240305T070809 + 1, DateTimeKind::Utc}, "2024-03-05T07:08:09.0000001Z"},
      {{k20240305T070809 + 5'000'000, DateTimeKind::Unspecified}, "2024-03-05T07:08:09.5"},
      {{0, DateTimeKind::Unspecified}, "0001-01-01T00:00:00"},
      {{3'155'378'975'999'999'999, DateTimeKind::Utc}, "9999-12-31T23:59:59.9999999Z"},
      {{638'447'616'000'000'000, DateTimeKind::Utc}, "2024-02-29T00:00:00Z"},
      // Local time carries the machine's offset (UTC+3 on POSIX).
      {{k20240305T070809, DateTimeKind::Local}, nullptr},
  };
  for (const auto& c : cases) {
    // The clock time in the text stays 07:08:09, because the ticks of a Local value already are
    // local time. Writing adds the offset behind them and shifts nothing.
    const std::string text =
        c.text != nullptr ? c.text : "2024-03-05T07:08:09" + OffsetText(k20240305T070809);
    EXPECT_EQ(Write(StateWithModified(c.value)),
              R"({"version":"","files":[{"path":"a","size":1,"modified":")" + text + R"(","hash":"h"}]})")
        << text;
  }
}

// The ending of the text decides the kind: Z gives Utc, an offset gives Local, and neither gives
// Unspecified. The row with sixteen fraction digits is the longest accepted; its counterpart with
// seventeen is in RefusesEveryOtherForm.
TEST_F(JsonDateTime, ReadsTheAcceptedForms) {
  struct Case {
    const char* text;
    // For rows of kind Local these are the ticks of the UTC instant, not the value expected in the
    // record. For "07:08:09+02" that is 638,452,192,890,000,000 minus two hours, 72,000,000,000
    // ticks, which gives 638,452,120,890,000,000.
    std::int64_t ticks;
    DateTimeKind kind;
  } cases[] = {
      {"2024-03-05", 638'451'936'000'000'000, DateTimeKind::Unspecified},
      {"2024-03-05T07:08", 638'452'192'800'000'000, DateTimeKind::Unspecified},
      {"2024-03-05T07:08Z", 638'452'192'800'000'000, DateTimeKind::Utc},
      {"2024-03-05T07:08:09", k20240305T070809, DateTimeKind::Unspecified},
      {"2024-03-05T07:08:09Z", k20240305T070809, DateTimeKind::Utc},
      {"2024-03-05T07:08:09.5", k20240305T070809 + 5'000'000, DateTimeKind::Unspecified},
      // Only the first seven fraction digits count; they are cut, not rounded.
      {"2024-03-05T07:08:09.123456789Z", k20240305T070809 + 1'234'567, DateTimeKind::Utc},
      {"2024-03-05T07:08:09.1234567899999999Z", k20240305T070809 + 1'234'567, DateTimeKind::Utc},
      // An offset gives local time, here of the UTC instant given: 07:08:09
      // at +02 is 05:08:09 UTC, 08:08:09 at +03.
      {"2024-03-05T07:08:09+02", 638'452'120'890'000'000, DateTimeKind::Local},
      {"2024-03-05T07:08:09+02:00", 638'452'120'890'000'000, DateTimeKind::Local},
      {"2024-03-05T07:08:09-05:30", 638'452'390'890'000'000, DateTimeKind::Local},
      {"2024-03-05T07:08+14:00", 638'451'688'800'000'000, DateTimeKind::Local},
      {"2024-02-29T00:00:00Z", 638'447'616'000'000'000, DateTimeKind::Utc},
      {"0001-01-01T00:00:00", 0, DateTimeKind::Unspecified},
      {"9999-12-31T23:59:59.9999999Z", 3'155'378'975'999'999'999, DateTimeKind::Utc},
      // Matched after unescaping.
      {"\\u0032024-03-05T07:08:09Z", k20240305T070809, DateTimeKind::Utc},
  };
  for (const auto& c : cases) {
    auto state = ReadState(R"({"files":[{"modified":")"s + c.text + R"("}]})");
    // Each level is checked before the next is dereferenced. ASSERT leaves the test on failure, so
    // the lines below never touch an absent list or entry.
    ASSERT_TRUE(state && state->Files && state->Files->size() == 1 && (*state->Files)[0]) << c.text;
    // Local rows are moved from UTC to the machine's zone before the comparison. With the fixed
    // POSIX zone that adds 108,000,000,000 ticks; on Windows it adds whatever the system reports
    // for that instant.
    EXPECT_EQ((*state->Files)[0]->Modified.Ticks, c.kind == DateTimeKind::Local ? Local(c.ticks) : c.ticks)
        << c.text;
    EXPECT_EQ((*state->Files)[0]->Modified.Kind, c.kind) << c.text;
  }
}

TEST_F(JsonDateTime, RefusesEveryOtherForm) {
  // Several rows sit just past a limit that ReadsTheAcceptedForms touches. An offset of +14:00 is
  // accepted and +14:30 is not, and February 29 is valid in 2024 but not in 2023. The last two
  // rows are well formed, but their UTC instants fall before the first tick and after the last
  // one.
  const char* refused[] = {
      "2024-03-05 07:08:09Z",  // a blank instead of T
      "2024-03-05t07:08:09z",
      "2024-03-05T07:08:09z",
      "2024-03-05T07:08:09+0200",
      "2024-03-05Z",
      "2024-03-05+02:00",
      "2024-02-30",
      "2023-02-29",
      "2024-04-31",
      "2024-13-01",
      "2024-00-10",
      "2024-03-00",
      "2024-03-05T24:00:00",
      "2024-03-05T07:60",
      "2024-03-05T07:08:60",
      "2024-03-05T07:08:09+14:30",
      "2024-03-05T07:08:09+15:00",
      "2024-03-05T07:08:09+02:60",
      "2024-03-05T07:08:09+2",
      "0000-01-01",
      "2024-3-05",
      "24-03-05",
      "2024-03-05T07",
      "2024-03-05T07:08:09.",
      "2024-03-05T07:08.5",
      "2024-03-05T07:08:09.12345678901234567Z",  // 17 fraction digits
      "2024-03-05T07:08:09Z ",
      "2024-03-05T07:08:09ZZ",
      "",
      // Outside the date-time range once the offset is applied.
      "0001-01-01T00:00+01:00",
      "9999-12-31T23:59-01:00",
  };
  // The prefix has 22 bytes, so the value's opening quote is byte 23. The error points at that
  // quote for every row, not at the character inside the text that breaks the form.
  const std::string prefix = R"({"files":[{"modified":)";
  for (const char* text : refused) {
    const std::string value = "\""s + text + "\"";
    EXPECT_EQ(StateRefusal(prefix + value + "}]}"),
              At("$.files[0].modified", 1, prefix.size() + 1,
                 "expected a date-time in an accepted form, found " + value));
  }
  // Null is refused here, unlike for strings and lists, because a date-time member has no absent
  // state.
  EXPECT_EQ(StateRefusal(prefix + "null}]}"),
            At("$.files[0].modified", 1, 23, "expected a date-time string, found null"));
  EXPECT_EQ(ManifestRefusal(R"({"publishedAt":null})"),
            At("$.publishedAt", 1, 16, "expected a date-time string, found null"));
  EXPECT_EQ(ManifestRefusal(R"({"publishedAt":638452192890000000})"),
            At("$.publishedAt", 1, 16, "expected a date-time string, found a number"));
  // A long value is cut short in the message.
  EXPECT_EQ(ManifestRefusal(R"({"publishedAt":")" + std::string(100, '9') + "\"}"),
            At("$.publishedAt", 1, 16,
               "expected a date-time in an accepted form, found \"" + std::string(47, '9') + "..."));
}

// The fraction 9,876,543 has seven digits and no trailing zero, so a digit lost on either side
// would change the ticks. The Local round also passes through the written offset, which must
// cancel out when the text is read in the same zone.
TEST_F(JsonDateTime, KeepsAllSevenDigitsAndTheKindOnARoundTrip) {
  for (DateTimeKind kind : {DateTimeKind::Utc, DateTimeKind::Unspecified, DateTimeKind::Local}) {
    const DateTime modified{k20240305T070809 + 9'876'543, kind};
    auto state = ReadState(Write(StateWithModified(modified)));
    ASSERT_TRUE(state);
    EXPECT_EQ((*state->Files)[0]->Modified.Ticks, modified.Ticks);
    EXPECT_EQ((*state->Files)[0]->Modified.Kind, kind);
  }
}

TEST(JsonEscapes, WritesPureAsciiWithTheContractsEscapes) {
  struct Case {
    // A std::string, not a pointer, because one row contains a zero byte that would end a C
    // string. Where a literal is split after \xFF, the split keeps the following b from being read
    // as another hex digit.
    std::string text;
    const char* json;
  } cases[] = {
      {"Tessaroy 1.2.0 (build 7) ~ a/b", R"("Tessaroy 1.2.0 (build 7) ~ a/b")"},
      {"say \"hi\"", R"("say \u0022hi\u0022")"},
      {"a\\b", R"("a\\b")"},
      {"<a+b>", R"("\u003Ca\u002Bb\u003E")"},
      {"&'`", R"("\u0026\u0027\u0060")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x01\x1F\x7F"s + '\0', R"("\u0001\u001F\u007F\u0000")"},
      {"\xC3\xA9", R"("\u00E9")"},                // e with acute accent
      {"\xE2\x82\xAC", R"("\u20AC")"},            // euro sign
      {"\xEF\xBF\xBF", R"("\uFFFF")"},            // last character below the surrogates' range
      {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},  // U+1F600: two escapes, one per surrogate
      {"\xF4\x8F\xBF\xBF", R"("\uDBFF\uDFFF")"},  // U+10FFFF
      // Bytes that are not UTF-8 become the replacement character, one each.
      {"a\xFF"
       "b\xC3",
       R"("a\uFFFDb\uFFFD")"},
      {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")"},
  };
  for (const auto& c : cases) {
    // The version text serves as the carrier, since the rest of a fresh record is constant and the
    // whole output can be compared.
    InstallState state;
    state.Version = c.text;
    EXPECT_EQ(Write(state), R"({"version":)"s + c.json + R"(,"files":[]})") << c.json;
  }
}

// Each of these bytes is written as six characters, so 10,000 become 60,000 and 5,000 become
// 30,000. Output space that was reckoned from the input length alone would run out here.
TEST(JsonEscapes, WritesTextsThatGrowManyTimesOver) {
  InstallState state;
  state.Version = std::string(10'000, '<');
  state.Files->push_back(InstalledFile{std::string(5'000, '\x01'), 1, {}, "h"});
  std::string lessThan, control;
  for (int i = 0; i < 10'000; ++i) lessThan += "\\u003C";
  for (int i = 0; i < 5'000; ++i) control += "\\u0001";
  const std::string json = Write(state);
  EXPECT_EQ(json, R"({"version":")" + lessThan + R"(","files":[{"path":")" + control +
                      R"(","size":1,"modified":"0001-01-01T00:00:00","hash":"h"}]})");
  // Reading the long text back shows that the escapes also shrink to the original bytes.
  EXPECT_EQ(ReadState(json)->Version, state.Version);
}

// The reader accepts more than the writer produces: lower-case hex digits, an escaped slash, a
// quote after a backslash, raw UTF-8 and a raw 0x7F.
TEST(JsonEscapes, ReadsEscapesAndUtf8) {
  struct Case {
    const char* json;
    std::string text;
  } cases[] = {
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\/\\\"\b\f\n\r\t")", "/\\\"\b\f\n\r\t"},
      {R"("\u0000")", "\0"s},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F"},
      {R"("a\u002Bb")", "a+b"},
  };
  for (const auto& c : cases) {
    auto state = ReadState(R"({"version":)"s + c.json + "}");
    // The version is checked as well as the record, because it is optional and is dereferenced in
    // the next line.
    ASSERT_TRUE(state && state->Version) << c.json;
    EXPECT_EQ(*state->Version, c.text) << c.json;
  }
}

TEST(JsonEscapes, RefusesBadStrings) {
  struct Case {
    std::string json;
    std::size_t byte;  // counted after the string's opening quote
    const char* what;
  } cases[] = {
      {R"("\x")", 1, "invalid escape sequence in a string"},
      {R"("\U00E9")", 1, "invalid escape sequence in a string"},
      {R"("ab\u12G4")", 3, "invalid \\u escape in a string"},
      {R"("\u12")", 1, "invalid \\u escape in a string"},
      {R"("\uD800")", 1, "unpaired surrogate in a \\u escape"},
      {R"("\uDC00\uD800")", 1, "unpaired surrogate in a \\u escape"},
      {R"("\uD800\u0041")", 1, "unpaired surrogate in a \\u escape"},
      {R"("\uD800\n")", 1, "unpaired surrogate in a \\u escape"},
      {"\"\xC0\x80\"", 1, "invalid UTF-8 in a string"},          // overlong
      {"\"\xED\xA0\x80\"", 1, "invalid UTF-8 in a string"},      // a surrogate
      {"\"\xF4\x90\x80\x80\"", 1, "invalid UTF-8 in a string"},  // above U+10FFFF
      {"\"\xE2\x82\"", 1, "invalid UTF-8 in a string"},          // cut short
      {"\"a\x80\"", 2, "invalid UTF-8 in a string"},
      {"\"a\tb\"", 2, "control character in a string"},
      {"\"a\nb\"", 2, "control character in a string"},
  };
  // Eleven bytes long, so the opening quote is byte 12 and the first byte of the text is
  // prefix.size() + 2, which is what adding 1 and c.byte yields for c.byte = 1.
  const std::string prefix = R"({"version":)";
  for (const auto& c : cases) {
    EXPECT_EQ(StateRefusal(prefix + c.json + "}"), At("$.version", 1, prefix.size() + 1 + c.byte, c.what))
        << c.json;
  }
  // An unterminated string is reported where the input ends, one past its last byte: the text has
  // 15 bytes and the error names byte 16.
  EXPECT_EQ(StateRefusal(R"({"version":"abc)"), At("$.version", 1, 16, "unterminated string"));
  // A backslash as the last byte counts as an unterminated string, not as an invalid escape.
  EXPECT_EQ(StateRefusal(R"({"version":"abc\)"), At("$.version", 1, 17, "unterminated string"));
}

// The members differ in width: a chunk's size and stored are signed 32-bit, while the size of a
// file is signed 64-bit in both record types. Both tables include the lowest and highest value of
// their range. The lowest needs care in a reader, because its magnitude does not fit as a positive
// number of the same width.
TEST(JsonIntegers, ReadsDigitsWithinTheMembersRange) {
  struct Case {
    const char* number;
    // Wide enough for both tables; the 32-bit members are widened when they are compared with it.
    std::int64_t value;
  } chunkSizes[] =
      {{"5", 5}, {"-5", -5}, {"0", 0}, {"-0", 0}, {"2147483647", 2147483647}, {"-2147483648", -2147483648LL}},
    fileSizes[] = {{"2147483648", 2147483648LL},
                   {"9223372036854775807", INT64_MAX},
                   {"-9223372036854775808", INT64_MIN},
                   {"5000000000", 5'000'000'000}};
  for (const auto& c : chunkSizes) {
    auto manifest =
        ReadManifest(R"({"files":[{"chunks":[{"size":)"s + c.number + ",\"stored\":" + c.number + "}]}]}");
    ASSERT_TRUE(manifest) << c.number;
    EXPECT_EQ((*(*manifest->Files)[0]->Chunks)[0]->Size, c.value) << c.number;
    EXPECT_EQ((*(*manifest->Files)[0]->Chunks)[0]->Stored, c.value) << c.number;
  }
  for (const auto& c : fileSizes) {
    // The first value, 2147483648, is one more than a 32-bit member can hold, so it would fail if
    // the file size were read like a chunk's size.
    auto manifest = ReadManifest(R"({"files":[{"size":)"s + c.number + "}]}");
    ASSERT_TRUE(manifest) << c.number;
    EXPECT_EQ((*manifest->Files)[0]->Size, c.value) << c.number;
    auto state = ReadState(R"({"files":[{"size":)"s + c.number + "}]}");
    EXPECT_EQ((*state->Files)[0]->Size, c.value) << c.number;
  }
}

// The form of a number matters, not its value: 5.0 and 1E+0 are whole numbers but are still
// refused. Null is refused too, so an integer member is never absent.
TEST(JsonIntegers, RefusesFractionsExponentsStringsNullAndOutOfRange) {
  struct Case {
    // The JSON text up to the number. Its length plus one is the byte at which the error must be
    // reported.
    const char* prefix;
    const char* path;
    const char* number;
    const char* what;
  } cases[] = {
      {R"({"files":[{"chunks":[{"size":)", "$.files[0].chunks[0].size", "2147483648",
       "integer out of the signed 32-bit range"},
      {R"({"files":[{"chunks":[{"stored":)", "$.files[0].chunks[0].stored", "2147483648",
       "integer out of the signed 32-bit range"},
      {R"({"format":)", "$.format", "2147483648", "integer out of the signed 32-bit range"},
      {R"({"format":)", "$.format", "-2147483649", "integer out of the signed 32-bit range"},
      {R"({"format":)", "$.format", "99999999999999999999999", "integer out of the signed 32-bit range"},
      {R"({"files":[{"size":)", "$.files[0].size", "9223372036854775808",
       "integer out of the signed 64-bit range"},
      {R"({"files":[{"size":)", "$.files[0].size", "-9223372036854775809",
       "integer out of the signed 64-bit range"},
      {R"({"format":)", "$.format", "5.0", "expected an integer without fraction or exponent"},
      {R"({"format":)", "$.format", "1e1", "expected an integer without fraction or exponent"},
      {R"({"format":)", "$.format", "1E+0", "expected an integer without fraction or exponent"},
      {R"({"files":[{"size":)", "$.files[0].size", "1.5", "expected an integer without fraction or exponent"},
      {R"({"format":)", "$.format", R"("5")", "expected an integer, found a string"},
      {R"({"format":)", "$.format", "null", "expected an integer, found null"},
      {R"({"format":)", "$.format", "true", "expected an integer, found true"},
      {R"({"files":[{"chunks":[{"size":)", "$.files[0].chunks[0].size", "null",
       "expected an integer, found null"},
      {R"({"files":[{"chunks":[{"stored":)", "$.files[0].chunks[0].stored", "null",
       "expected an integer, found null"},
      {R"({"files":[{"size":)", "$.files[0].size", "null", "expected an integer, found null"},
      {R"({"format":)", "$.format", "+1", "expected an integer, found '+'"},
      {R"({"format":)", "$.format", "01", "invalid number: leading zero"},
      {R"({"format":)", "$.format", "-", "invalid number: no digit after the minus sign"},
  };
  for (const auto& c : cases) {
    const std::string prefix = c.prefix;
    // One tail serves all rows although some prefixes open fewer levels than it closes. The error
    // is raised at the number, before the tail could matter.
    EXPECT_EQ(ManifestRefusal(prefix + c.number + "}]}]}"), At(c.path, 1, prefix.size() + 1, c.what))
        << c.number;
  }
  // The same rule for the other record type, whose entries have their own size member.
  EXPECT_EQ(StateRefusal(R"({"files":[{"size":null}]})"),
            At("$.files[0].size", 1, 19, "expected an integer, found null"));
}

// An unknown key is no error; its value is parsed and dropped. Repeated keys are applied in order,
// so the last one decides.
TEST(JsonKeys, MatchesKeysExactlyAndSkipsTheRest) {
  // Another letter case is another key: skipped, the default stays.
  auto manifest = ReadManifest(R"({"Format":2,"Version":"x","FILES":[1]})");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->Format, 1);
  EXPECT_EQ(manifest->Version, "");
  // The skipped list holds a number, which would be refused as a file entry if "FILES" were taken
  // for "files".
  EXPECT_EQ(manifest->Files->size(), 0u);
  EXPECT_EQ(ReadState(R"({"Version":"1.0"})")->Version, "");

  // The later of two equal keys wins, a null included; a later list replaces an earlier one.
  EXPECT_EQ(ReadState(R"({"version":"1","version":"2"})")->Version, "2");
  // The later null clears the earlier text instead of being ignored.
  EXPECT_FALSE(ReadState(R"({"version":"1","version":null})")->Version);
  EXPECT_EQ(ReadState(R"({"files":[{"path":"a"}],"files":[]})")->Files->size(), 0u);
  // The element is copied out with auto, because the temporary manifest it belongs to is destroyed
  // at the end of this statement.
  auto chunk =
      (*(*ReadManifest(R"({"files":[{"chunks":[{"size":1,"hash":"a","size":2,"hash":"b"}]}]})")->Files)[0]
            ->Chunks)[0];
  EXPECT_EQ(chunk->Size, 2);
  EXPECT_EQ(chunk->Hash, "b");

  // Keys are compared after unescaping.
  EXPECT_EQ(ReadState(R"({"\u0076ersion":"x"})")->Version, "x");

  // Unknown keys go with their whole value, whatever it holds.
  std::string nested = "1";
  // Each of the ten rounds wraps the value in another object. The string that holds a closing
  // brace would mislead a skipper that merely counted brackets without regard to strings.
  for (int i = 0; i < 10; ++i) nested = R"({"a":)" + nested + R"(,"b":[{},[],"}",null])" + "}";
  // Known keys stand after and between the unknown ones, so they are found only if skipping stops
  // exactly at the end of each value. The inner "path":"no" must not reach the entry that contains
  // the unknown object.
  auto state =
      ReadState(R"({"extra":)" + nested + R"(,"version":"v","more":[1,-2.5e3,"s\"",true,false,null,{}],)" +
                R"("files":[{"x":{"path":"no"},"path":"yes","y":[]}]})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Version, "v");
  EXPECT_EQ((*state->Files)[0]->Path, "yes");
}

// The limit covers skipped values as well as records, since both add to the same count of open
// arrays and objects.
TEST(JsonDepth, AllowsSixtyFourLevelsCountingTheRoot) {
  // Returns depth opening brackets and as many closing ones, so the innermost array is empty and
  // each bracket adds one level.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The root object is level 1 and the 63 arrays bring the count to exactly 64.
  EXPECT_TRUE(ReadState(R"({"extra":)" + nested(63) + "}"));
  std::string path = "$.extra";
  for (int i = 0; i < 63; ++i) path += "[0]";
  // The 64th bracket opens level 65. It follows the nine bytes of {"extra": and is therefore byte
  // 73, and its path has 63 indexes because the first bracket is the value of "extra" itself.
  EXPECT_EQ(StateRefusal(R"({"extra":)" + nested(64) + "}"),
            At(path, 1, 73, "nesting deeper than 64 arrays and objects"));

  // The records' own levels count: root, files, file, chunks and chunk are five.
  const std::string inChunk = R"({"files":[{"chunks":[{"x":)";
  // Five levels of records and 59 arrays make 64; one more array in the next check makes 65.
  EXPECT_TRUE(ReadManifest(inChunk + nested(59) + "}]}]}"));
  // The full path would repeat the index 59 times, so the comparison stops after 60 characters,
  // partway through the seventh index that follows x.
  EXPECT_EQ(ManifestRefusal(inChunk + nested(60) + "}]}]}").substr(0, 60),
            "malformed JSON at $.files[0].chunks[0].x[0][0][0][0][0][0][0");

  // Objects count like arrays.
  std::string objects = "1";
  // The number in the middle is not a level, so 64 rounds give 64 levels. The outermost object is
  // the root here, and its key "a" is skipped as unknown.
  for (int i = 0; i < 64; ++i) objects = R"({"a":)" + objects + "}";
  EXPECT_TRUE(ReadState(objects));
  EXPECT_NE(StateRefusal(R"({"a":)" + objects + "}").find("nesting deeper than 64"), std::string::npos);

  // Far deeper input is refused at the limit, not by running out of stack.
  EXPECT_NE(StateRefusal(R"({"x":)" + std::string(1'000'000, '[')).find("(line 1, byte 69): nesting deeper"),
            std::string::npos);
}

// The path tells how far the reader had come. A fault where a member name or a comma is due
// carries the path of the enclosing object; once the name is read, the member's own path is used.
// After a trailing comma in an array, the index already names the element that is missing.
TEST(JsonStructure, RefusesAnythingButOneStrictJsonValue) {
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {"", At("$", 1, 1, "unexpected end of the input")},
      {" \n ", At("$", 2, 2, "unexpected end of the input")},
      {"\xEF\xBB\xBF{}", At("$", 1, 1, "byte-order mark before the root value")},
      {"{} x", At("$", 1, 4, "expected the end of the input after the root value, found 'x'")},
      {"{}{}", At("$", 1, 3, "expected the end of the input after the root value, found an object")},
      {"null null", At("$", 1, 6, "expected the end of the input after the root value, found null")},
      {"{} // note", At("$", 1, 4, "expected the end of the input after the root value, found '/'")},
      {"/* note */ {}", At("$", 1, 1, "expected an object or null, found '/'")},
      {R"({"version":"1", /* note */ "files":[]})",
       At("$", 1, 17, "expected a member name in double quotes, found '/'")},
      {R"({"version":"1",})", At("$", 1, 16, "expected a member name in double quotes, found '}'")},
      {R"({"files":[null,]})", At("$.files[1]", 1, 16, "expected an object or null, found ']'")},
      {R"({"x":[1,]})", At("$.x[1]", 1, 9, "expected a value, found ']'")},
      {R"({"x":[,1]})", At("$.x[0]", 1, 7, "expected a value, found ','")},
      {R"({'version':'1'})", At("$", 1, 2, "expected a member name in double quotes, found an apostrophe")},
      {R"({version:"1"})", At("$", 1, 2, "expected a member name in double quotes, found 'v'")},
      {R"({"version" "1"})", At("$.version", 1, 12, "expected ':' after the member name, found a string")},
      {R"({"version":"1" "files":[]})", At("$", 1, 16, "expected ',' or '}' after a member, found a string")},
      {R"({"version":"1")", At("$", 1, 15, "expected ',' or '}' after a member, found the end of the input")},
      {R"({"x":[1 2]})", At("$.x", 1, 9, "expected ',' or ']' after an element, found a number")},
      {R"({"x":{"a":1,}})", At("$.x", 1, 13, "expected a member name in double quotes, found '}'")},
      {R"({"x":)", At("$.x", 1, 6, "unexpected end of the input")},
      {"[]", At("$", 1, 1, "expected an object or null, found an array")},
      {R"("text")", At("$", 1, 1, "expected an object or null, found a string")},
      {"nul", At("$", 1, 1, "invalid literal, expected null")},
      {R"({"x":tru})", At("$.x", 1, 6, "invalid literal, expected true")},
      {R"({"x":True})", At("$.x", 1, 6, "expected a value, found 'T'")},
      {R"({"x":-})", At("$.x", 1, 6, "invalid number: no digit after the minus sign")},
      {R"({"x":1.})", At("$.x", 1, 6, "invalid number: no digit after the decimal point")},
      {R"({"x":1e})", At("$.x", 1, 6, "invalid number: no digit in the exponent")},
      {R"({"x":.5})", At("$.x", 1, 6, "expected a value, found '.'")},
      {R"({"x":NaN})", At("$.x", 1, 6, "expected a value, found 'N'")},
      {"{\"x\":\x01}", At("$.x", 1, 6, "expected a value, found byte 0x01")},
      {"{\"x\":\xC3\xA9}", At("$.x", 1, 6, "expected a value, found byte 0xC3")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StateRefusal(c.json), c.message) << c.json;
  }
  // The manifest that follows the mark is valid, so the mark alone causes the refusal.
  EXPECT_EQ(ManifestRefusal("\xEF\xBB\xBF" + std::string(kFreshManifest)),
            At("$", 1, 1, "byte-order mark before the root value"));
}

TEST(JsonStructure, AcceptsWhiteSpaceAroundTokensAndNullAsNoRecord) {
  // Uses all four JSON white-space characters, before and after the root and between tokens.
  auto state = ReadState(" \t\r\n{ \"version\" :\r\n\"1\" , \"files\" : [ { \"size\" : 3 } , null ] }\n\t ");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Version, "1");
  ASSERT_EQ(state->Files->size(), 2u);
  EXPECT_EQ((*state->Files)[0]->Size, 3);
  // A null in the list keeps its place as an empty entry, so positions in the list match those in
  // the JSON.
  EXPECT_FALSE((*state->Files)[1]);

  // A root of null is valid input and gives an empty result without an error.
  EXPECT_FALSE(ReadState("null"));
  EXPECT_FALSE(ReadState(" null\r\n"));
  EXPECT_FALSE(ReadManifest("null"));
}

TEST(JsonErrors, NameThePathLineAndBytePosition) {
  // The third line has four blanks, a brace, the quoted key, a colon and a blank before the
  // number, which makes 13 bytes and puts the number at byte 14.
  EXPECT_EQ(StateRefusal("{\n  \"files\": [\n    {\"size\": 1.5}\n  ]\n}"),
            At("$.files[0].size", 3, 14, "expected an integer without fraction or exponent"));
  EXPECT_EQ(StateRefusal("{\r\n\"version\":5}"),
            At("$.version", 2, 11, "expected a string or null, found a number"));

  const std::string chunk = R"({"hash":"h","size":1,"stored":1})";
  const std::string file = R"({"path":"p","size":1,"hash":"h","chunks":[)" + chunk + "]}";
  // Three good files come before the bad one, each with its own chunk. The expected path shows
  // that the file index moves on to 3 while the chunk index starts again at 0 in each file.
  const std::string json =
      R"({"files":[)" + file + "," + file + "," + file + R"(,{"chunks":[{"size":1.5}]}]})";
  // The whole text is one line, so the byte is the zero-based offset plus one. The search is exact
  // because "1.5" occurs nowhere in the good files.
  EXPECT_EQ(ManifestRefusal(json), At("$.files[3].chunks[0].size", 1, json.find("1.5") + 1,
                                      "expected an integer without fraction or exponent"));

  // Keys that are not plain names are quoted, escaped to ASCII, and cut when long.
  EXPECT_EQ(StateRefusal(R"({"extra key":{"x":tru}})"),
            At(R"($["extra key"].x)", 1, 19, "invalid literal, expected true"));
  EXPECT_EQ(StateRefusal(R"({"\u00e9":[1,]})"),
            At(R"($["\u00E9"][1])", 1, 14, "expected a value, found ']'"));
  // The name keeps its first 64 characters and the dots go inside the quotes. Being cut is enough
  // to get the quoted form, even though the letters alone would make a plain name.
  EXPECT_EQ(StateRefusal(R"({")" + std::string(100, 'k') + R"(":tru})"),
            At(R"($[")" + std::string(64, 'k') + R"(..."])", 1, 105, "invalid literal, expected true"));
}

// The messages are written out in full instead of being built with At, so the fixed wording around
// path, line and byte is itself checked.
TEST(JsonRecordTypes, RefusesValuesOfTheWrongJsonType) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"version":5})",
       "malformed JSON at $.version (line 1, byte 12): expected a string or null, found a number"},
      {R"({"launcherHash":[]})",
       "malformed JSON at $.launcherHash (line 1, byte 17): expected a string or null, found an array"},
      {R"({"files":{}})",
       "malformed JSON at $.files (line 1, byte 10): expected an array or null, found an object"},
      {R"({"files":"x"})",
       "malformed JSON at $.files (line 1, byte 10): expected an array or null, found a string"},
      {R"({"files":[5]})",
       "malformed JSON at $.files[0] (line 1, byte 11): expected an object or null, found a number"},
      {R"({"files":[{"chunks":[[]]}]})",
       "malformed JSON at $.files[0].chunks[0] (line 1, byte 22): expected an object or null, found an "
       "array"},
      {R"({"files":[{"path":false}]})",
       "malformed JSON at $.files[0].path (line 1, byte 19): expected a string or null, found false"},
  };
  for (const auto& c : cases) EXPECT_EQ(ManifestRefusal(c.json), c.message) << c.json;
}

TEST(JsonRecords, WritesFreshRecordsInDeclaredOrder) {
  EXPECT_EQ(Write(Manifest{}), kFreshManifest);
  EXPECT_EQ(Write(InstallState{}), kFreshState);
  // Fixes the length as well, counted independently of the constant's text.
  EXPECT_EQ(std::string(kFreshState).size(), 25u);

  Manifest manifest;
  manifest.Files->emplace_back(ManifestFile{});
  (*manifest.Files)[0]->Chunks->emplace_back(ManifestChunk{});
  // Dropping the last three characters of the fresh text leaves it ending in "files": and the
  // filled list with its closing brace follows.
  EXPECT_EQ(Write(manifest),
            std::string(kFreshManifest, std::string(kFreshManifest).size() - 3) +
                R"([{"path":"","size":0,"hash":"","chunks":[{"hash":"","size":0,"stored":0}]}]})");
  InstallState state;
  state.Files->emplace_back(InstalledFile{});
  EXPECT_EQ(Write(state),
            R"({"version":"","files":[{"path":"","size":0,"modified":"0001-01-01T00:00:00","hash":""}]})");
}

// The values are assigned in a different order from the output, so the expected text shows that
// the declared order decides. The format is set last and is written first.
TEST(JsonRecords, WritesAPublishedManifestExactly) {
  Manifest manifest;
  manifest.Version = "1.2.0";
  manifest.PublishedAt = {k20240305T070809 + 1'200'000, DateTimeKind::Utc};
  manifest.LauncherVersion = "1.1.0";
  manifest.LauncherHash = kHashB;
  // List order, not path or hash order; a repeated chunk is written each time.
  manifest.Files->push_back(
      ManifestFile{"z/last.dat", 600, kHashA,
                   std::vector<std::optional<ManifestChunk>>{ManifestChunk{kHashB, 300, 20},
                                                             ManifestChunk{kHashB, 300, 20}}});
  // The list is given explicitly as empty, which must be written as [] and not as null.
  manifest.Files->push_back(ManifestFile{"a/empty", 0, kHashB, std::vector<std::optional<ManifestChunk>>{}});
  manifest.Format = -7;
  EXPECT_EQ(
      Write(manifest),
      R"({"format":-7,"version":"1.2.0","publishedAt":"2024-03-05T07:08:09.12Z","executable":"Tessaroy.exe",)"
      R"("launcherVersion":"1.1.0","launcherHash":")" +
          kHashB + R"(","files":[{"path":"z/last.dat","size":600,"hash":")" + kHashA +
          R"(","chunks":[{"hash":")" + kHashB + R"(","size":300,"stored":20},{"hash":")" + kHashB +
          R"(","size":300,"stored":20}]},{"path":"a/empty","size":0,"hash":")" + kHashB +
          R"(","chunks":[]}]})");

  // An absent member keeps its key and gets the value null; it is not left out. The format and the
  // date-time have no absent state and keep their defaults.
  Manifest absent;
  absent.Version = absent.Executable = absent.LauncherVersion = absent.LauncherHash = std::nullopt;
  absent.Files = std::nullopt;
  EXPECT_EQ(Write(absent),
            R"({"format":1,"version":null,"publishedAt":"0001-01-01T00:00:00","executable":null,)"
            R"("launcherVersion":null,"launcherHash":null,"files":null})");
}

// A missing key leaves the default in place, while an explicit null makes the member absent. For a
// path that is the difference between an empty text and no text, and a caller has to expect both.
TEST(JsonRecords, ReadsMissingKeysAsDefaultsAndNullsAsAbsent) {
  auto manifest = ReadManifest("{}");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(Write(*manifest), kFreshManifest);
  EXPECT_EQ(manifest->PublishedAt.Ticks, 0);
  EXPECT_EQ(manifest->PublishedAt.Kind, DateTimeKind::Unspecified);
  auto state = ReadState("{}");
  ASSERT_TRUE(state);
  EXPECT_EQ(Write(*state), kFreshState);

  auto nulls = ReadManifest(
      R"({"version":null,"executable":null,"launcherVersion":null,"launcherHash":null,)"
      R"("files":[null,{"path":null,"hash":null,"chunks":[null,{"hash":null}]},{"chunks":null}]})");
  ASSERT_TRUE(nulls);
  // The combined condition is false just when all four members are absent, so one value left in
  // place fails the check.
  EXPECT_FALSE(nulls->Version || nulls->Executable || nulls->LauncherVersion || nulls->LauncherHash);
  ASSERT_EQ(nulls->Files->size(), 3u);
  EXPECT_FALSE((*nulls->Files)[0]);
  const ManifestFile& file = *(*nulls->Files)[1];
  EXPECT_FALSE(file.Path || file.Hash);
  ASSERT_EQ(file.Chunks->size(), 2u);
  EXPECT_FALSE((*file.Chunks)[0]);
  EXPECT_FALSE((*file.Chunks)[1]->Hash);
  // The third entry shows both cases at once: its chunks are null and so absent, and its missing
  // path stays an empty text.
  EXPECT_FALSE((*nulls->Files)[2]->Chunks);
  EXPECT_EQ((*nulls->Files)[2]->Path, "");

  auto oneNull = ReadState(R"({"files":[null]})");
  ASSERT_EQ(oneNull->Files->size(), 1u);
  EXPECT_FALSE((*oneNull->Files)[0]);

  // An entry without "modified" or "hash" keeps the zero date-time and the empty text.
  auto entry = ReadState(R"({"files":[{"path":"a","size":3}]})");
  EXPECT_EQ((*entry->Files)[0]->Modified.Ticks, 0);
  EXPECT_EQ((*entry->Files)[0]->Hash, "");
}

// Covers values that are easily lost on the way: absent entries, absent members, a size beyond 32
// bits, the largest stored value, a negative size and a text that needs escapes.
TEST(JsonRecords, RoundTripsEveryMemberAbsentOnesIncluded) {
  Manifest manifest;
  manifest.Version = "1.2.0 \xC3\xBC+<>\"";
  manifest.PublishedAt = {k20240305T070809 + 1'234'567, DateTimeKind::Utc};
  manifest.Executable = std::nullopt;
  manifest.LauncherVersion = "1.1.0";
  manifest.LauncherHash = std::nullopt;
  manifest.Files->push_back(ManifestFile{
      "bin/game.dat", 5'000'000'000, kHashA,
      std::vector<std::optional<ManifestChunk>>{ManifestChunk{kHashA, 4'194'304, 2'147'483'647}, std::nullopt,
                                                ManifestChunk{std::nullopt, -1, 0}}});
  manifest.Files->push_back(std::nullopt);
  // The path is absent but the hash is an empty text, so the two must stay distinct through
  // writing and reading.
  manifest.Files->push_back(ManifestFile{std::nullopt, 0, "", std::nullopt});

  const std::string json = Write(manifest);
  auto read = ReadManifest(json);
  ASSERT_TRUE(read);
  // Equal texts alone would not show a member that writing loses each time, so the fields are also
  // checked one by one below.
  EXPECT_EQ(Write(*read), json);
  EXPECT_EQ(read->Version, manifest.Version);
  EXPECT_EQ(read->PublishedAt.Ticks, manifest.PublishedAt.Ticks);
  EXPECT_EQ(read->PublishedAt.Kind, DateTimeKind::Utc);
  EXPECT_FALSE(read->Executable);
  EXPECT_FALSE(read->LauncherHash);
  ASSERT_EQ(read->Files->size(), 3u);
  const ManifestFile& first = *(*read->Files)[0];
  EXPECT_EQ(first.Size, 5'000'000'000);
  ASSERT_EQ(first.Chunks->size(), 3u);
  EXPECT_EQ((*first.Chunks)[0]->Stored, 2'147'483'647);
  EXPECT_FALSE((*first.Chunks)[1]);
  EXPECT_FALSE((*first.Chunks)[2]->Hash);
  EXPECT_EQ((*first.Chunks)[2]->Size, -1);
  EXPECT_FALSE((*read->Files)[1]);
  EXPECT_FALSE((*read->Files)[2]->Path);
  EXPECT_FALSE((*read->Files)[2]->Chunks);

  InstallState state;
  state.Version = std::nullopt;
  state.Files->push_back(InstalledFile{"b", 9, {638'775'412'135'897'932, DateTimeKind::Utc}, std::nullopt});
  // The entry "a" is added after "b" and must stay there, because the writer keeps the list's
  // order. Its ticks end in a whole second, so its text has no fraction, while the entry before it
  // has all seven digits.
  state.Files->push_back(InstalledFile{"a", 1, {638'775'412'130'000'000, DateTimeKind::Utc}, kHashA});
  const std::string stateJson = Write(state);
  EXPECT_EQ(stateJson,
            R"({"version":null,"files":[{"path":"b","size":9,"modified":"2025-03-14T09:26:53.5897932Z",)"
            R"("hash":null},{"path":"a","size":1,"modified":"2025-03-14T09:26:53Z","hash":")" +
                kHashA + R"("}]})");
  auto readState = ReadState(stateJson);
  ASSERT_TRUE(readState);
  EXPECT_EQ(Write(*readState), stateJson);
  EXPECT_FALSE(readState->Version);
  EXPECT_EQ((*readState->Files)[0]->Modified.Ticks, 638'775'412'135'897'932);
  EXPECT_EQ((*readState->Files)[0]->Modified.Kind, DateTimeKind::Utc);
  EXPECT_FALSE((*readState->Files)[0]->Hash);
}

// Keys are out of order at each level, and unknown ones stand in the root and in the chunk. Both
// records are compared by their written form, which has one fixed order.
TEST(JsonRecords, ReadsOtherKeyOrdersAndExtraKeysAsTheSameRecord) {
  Manifest manifest;
  manifest.Version = "2.0";
  manifest.PublishedAt = {k20240305T070809, DateTimeKind::Utc};
  manifest.Files->push_back(
      ManifestFile{"a", 5, kHashA, std::vector<std::optional<ManifestChunk>>{ManifestChunk{kHashB, 5, 9}}});
  const std::string shuffled =
      R"({"files":[{"chunks":[{"stored":9,"extra":{},"size":5,"hash":")" + kHashB + R"("}],"hash":")" +
      kHashA +
      R"(","size":5,"path":"a"}],"note":"x","launcherHash":"","launcherVersion":"","executable":"Tessaroy.exe",)"
      R"("publishedAt":"2024-03-05T07:08:09Z","version":"2.0","format":1})";
  EXPECT_EQ(Write(*ReadManifest(shuffled)), Write(manifest));
}

TEST(JsonContract, GivesTheSameTypeInformationAndServesManyThreads) {
  // Equal addresses mean that repeated calls return the same object, not a new one each time.
  EXPECT_EQ(&LauncherJson::Manifest(), &LauncherJson::Manifest());
  EXPECT_EQ(&LauncherJson::InstallState(), &LauncherJson::InstallState());

  Manifest manifest;
  // The path contains a backslash, so each file also needs an escape on writing and its decoding
  // on reading.
  for (int i = 0; i < 50; ++i)
    manifest.Files->push_back(
        ManifestFile{"f\\" + std::to_string(i), i, kHashA,
                     std::vector<std::optional<ManifestChunk>>(3, ManifestChunk{kHashB, i, i})});
  const std::string json = Write(manifest);
  std::vector<std::thread> threads;
  // Each thread adds to its own element, so the counters need no lock. The vector is complete
  // before the first thread starts and is not resized while they run.
  std::vector<int> matches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index t is captured by value because the loop changes it while earlier threads run. The
    // rest is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) matches[t] += Write(*ReadManifest(json)) == json;
    });
  }
  // The joins must come before the counters are read; without them the main thread would race with
  // the additions.
  for (auto& thread : threads) thread.join();
  // Each thread made 50 round trips, so a smaller count means that at least one of its results
  // differed.
  for (int count : matches) EXPECT_EQ(count, 50);
}

}  // namespace
}  // namespace Tessaroy::Launcher
