/*
 * Turns the manifest and install-state records into JSON text and back. Writing passes over a
 * record twice: the SizeOf functions add up the length to reserve, then the Put functions append
 * the text to one JsonOutput. Reading passes over the input once: ReadRoot makes a JsonReader, and
 * the Get functions hand it down the nesting, each consuming its own value and filling its record
 * in place. A new member needs its key, its share of the size, and a line in both the Put and the
 * Get function.
 */
#include "format/launcher_json.h"

#include <cstdint>

#include "format/date_time_text.h"
#include "format/json_output.h"
#include "format/json_reader.h"

namespace Tessaroy::Launcher {
namespace {

// A key name prepared once: the bare name that keys are matched against on
// reading, and the quoted name with its colon that writing copies out.
template <std::size_t N>
struct PreparedKey {
  // N counts the literal's terminating zero, which isn't stored; its place and the 2 extra bytes
  // go to the quotes and the colon. "size" has N = 5 and fills 7 bytes, with quotes at 0 and 5 and
  // the colon at 6.
  char Encoded[N + 2]{};

  consteval PreparedKey(const char (&name)[N]) {
    Encoded[0] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) Encoded[i + 1] = name[i];
    Encoded[N] = '"';
    Encoded[N + 1] = ':';
  }
  constexpr std::string_view Name() const { return {Encoded + 1, N - 1}; }
  constexpr std::string_view Quoted() const { return {Encoded, N + 2}; }
};

// The 13 keys of the five records: member names with a lower-case first letter.
constexpr PreparedKey kFormat("format");
constexpr PreparedKey kVersion("version");
constexpr PreparedKey kPublishedAt("publishedAt");
constexpr PreparedKey kExecutable("executable");
constexpr PreparedKey kLauncherVersion("launcherVersion");
constexpr PreparedKey kLauncherHash("launcherHash");
constexpr PreparedKey kFiles("files");
constexpr PreparedKey kPath("path");
constexpr PreparedKey kSize("size");
constexpr PreparedKey kHash("hash");
constexpr PreparedKey kChunks("chunks");
constexpr PreparedKey kStored("stored");
constexpr PreparedKey kModified("modified");

// ---- Writing -------------------------------------------------------------

// The size of the output when no text needs escaping, so that the buffer is
// allocated once for the usual manifest of plain hashes and paths.
std::size_t SizeOf(const Text& text) { return text ? text->size() + 2 : 4; }

// The magnitude is unsigned because negating the smallest int64 would overflow. A negative value
// starts at 2, for the sign and the first digit: -1234 is divided three times and gives 5.
std::size_t SizeOf(std::int64_t value) {
  std::size_t digits = value < 0 ? 2 : 1;
  for (std::uint64_t rest = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
       rest >= 10; rest /= 10)
    ++digits;
  return digits;
}

// Counts one comma per element, so a list that isn't empty comes out one byte too long, which only
// over-reserves: three null elements give 2 + 3 + 12 = 17 for the 16 bytes of [null,null,null].
template <class T, class SizeOfElement>
std::size_t SizeOf(const List<T>& list, SizeOfElement sizeOfElement) {
  if (!list) return 4;
  std::size_t size = 2 + list->size();
  for (const std::optional<T>& element : *list) size += element ? sizeOfElement(*element) : 4;
  return size;
}

// The 4 is two braces and the two commas between three members; a further member adds one comma
// besides its key and value.
std::size_t SizeOfChunk(const ManifestChunk& chunk) {
  return 4 + kHash.Quoted().size() + kSize.Quoted().size() + kStored.Quoted().size() + SizeOf(chunk.Hash) +
         SizeOf(chunk.Size) + SizeOf(chunk.Stored);
}

std::size_t SizeOfManifestFile(const ManifestFile& file) {
  return 5 + kPath.Quoted().size() + kSize.Quoted().size() + kHash.Quoted().size() + kChunks.Quoted().size() +
         SizeOf(file.Path) + SizeOf(file.Size) + SizeOf(file.Hash) + SizeOf(file.Chunks, SizeOfChunk);
}

// The date isn't formatted just to measure it: kMaxDateTimeTextLength and 2 quotes are counted in
// its place.
std::size_t SizeOfInstalledFile(const InstalledFile& file) {
  return 5 + kPath.Quoted().size() + kSize.Quoted().size() + kModified.Quoted().size() +
         kHash.Quoted().size() + SizeOf(file.Path) + SizeOf(file.Size) + kMaxDateTimeTextLength + 2 +
         SizeOf(file.Hash);
}

// Only the first member of an object passes `first`; the others need the comma before them. The
// colon is part of the prepared key, so the value must follow directly.
template <class Key>
void PutKey(JsonOutput& out, const Key& key, bool first = false) {
  if (!first) out.Put(',');
  out.Put(key.Quoted());
}

void PutText(JsonOutput& out, const Text& text) {
  if (text)
    out.PutString(*text);
  else
    out.Put("null");
}

// Keeps an absent list (null) apart from an empty one ([]). An absent element still takes its
// place in the array, so positions survive a round trip through GetList.
template <class T, class PutElement>
void PutList(JsonOutput& out, const List<T>& list, PutElement putElement) {
  if (!list) {
    out.Put("null");
    return;
  }
  out.Put('[');
  bool first = true;
  for (const std::optional<T>& element : *list) {
    if (!first) out.Put(',');
    first = false;
    if (element)
      putElement(out, *element);
    else
      out.Put("null");
  }
  out.Put(']');
}

// Keys go out in the order the members are declared; another order would change the bytes written
// for the same record, though GetChunk takes them in any order.
void PutChunk(JsonOutput& out, const ManifestChunk& chunk) {
  out.Put('{');
  PutKey(out, kHash, true);
  PutText(out, chunk.Hash);
  PutKey(out, kSize);
  out.PutInteger(chunk.Size);
  PutKey(out, kStored);
  out.PutInteger(chunk.Stored);
  out.Put('}');
}

void PutManifestFile(JsonOutput& out, const ManifestFile& file) {
  out.Put('{');
  PutKey(out, kPath, true);
  PutText(out, file.Path);
  PutKey(out, kSize);
  out.PutInteger(file.Size);
  PutKey(out, kHash);
  PutText(out, file.Hash);
  PutKey(out, kChunks);
  PutList(out, file.Chunks, PutChunk);
  out.Put('}');
}

void PutInstalledFile(JsonOutput& out, const InstalledFile& file) {
  out.Put('{');
  PutKey(out, kPath, true);
  PutText(out, file.Path);
  PutKey(out, kSize);
  out.PutInteger(file.Size);
  PutKey(out, kModified);
  out.PutDateTime(file.Modified);
  PutKey(out, kHash);
  PutText(out, file.Hash);
  out.Put('}');
}

std::string WriteManifest(const Manifest& manifest) {
  // The 8 is two braces and the six commas between seven members. The files are walked here for
  // their sizes and again by PutList for their text.
  JsonOutput out(JsonOutput::kSlack + 8 + kFormat.Quoted().size() + kVersion.Quoted().size() +
                 kPublishedAt.Quoted().size() + kExecutable.Quoted().size() +
                 kLauncherVersion.Quoted().size() + kLauncherHash.Quoted().size() + kFiles.Quoted().size() +
                 SizeOf(manifest.Format) + SizeOf(manifest.Version) + kMaxDateTimeTextLength + 2 +
                 SizeOf(manifest.Executable) + SizeOf(manifest.LauncherVersion) +
                 SizeOf(manifest.LauncherHash) + SizeOf(manifest.Files, SizeOfManifestFile));
  out.Put('{');
  PutKey(out, kFormat, true);
  out.PutInteger(manifest.Format);
  PutKey(out, kVersion);
  PutText(out, manifest.Version);
  PutKey(out, kPublishedAt);
  out.PutDateTime(manifest.PublishedAt);
  PutKey(out, kExecutable);
  PutText(out, manifest.Executable);
  PutKey(out, kLauncherVersion);
  PutText(out, manifest.LauncherVersion);
  PutKey(out, kLauncherHash);
  PutText(out, manifest.LauncherHash);
  PutKey(out, kFiles);
  PutList(out, manifest.Files, PutManifestFile);
  out.Put('}');
  return std::move(out).Finish();
}

std::string WriteInstallState(const InstallState& state) {
  JsonOutput out(JsonOutput::kSlack + 3 + kVersion.Quoted().size() + kFiles.Quoted().size() +
                 SizeOf(state.Version) + SizeOf(state.Files, SizeOfInstalledFile));
  out.Put('{');
  PutKey(out, kVersion, true);
  PutText(out, state.Version);
  PutKey(out, kFiles);
  PutList(out, state.Files, PutInstalledFile);
  out.Put('}');
  return std::move(out).Finish();
}

// ---- Reading -------------------------------------------------------------

void GetText(JsonReader& reader, Text& text) {
  // Null makes the field absent even where it has a default, whereas a missing key never gets here
  // and leaves the default alone.
  if (reader.TryReadNull()) {
    text.reset();
    return;
  }
  if (reader.PeekValue() != '"') reader.FailExpected("a string or null");
  // The field's own string serves as the scratch buffer, so an escaped text is decoded straight
  // into the record. After an earlier null there is no string yet, and one is created.
  std::string& target = text ? *text : text.emplace();
  const std::string_view contents = reader.ReadString(target);
  // Unescaped contents are already in the target; plain ones are a view of the input.
  if (contents.data() != target.data()) target.assign(contents);
}

// A DateTime has no absent state, so null is refused here, unlike in GetText.
void GetDateTime(JsonReader& reader, DateTime& value) {
  if (reader.PeekValue() != '"') reader.FailExpected("a date-time string");
  // Taken after PeekValue has skipped the white space and before the string is read, so that
  // FailWritten points at the opening quote.
  const std::size_t at = reader.Offset();
  std::string scratch;
  const std::string_view text = reader.ReadString(scratch);
  const std::optional<DateTime> parsed = ParseDateTimeText(text);
  if (!parsed) reader.FailWritten(at, "a date-time in an accepted form");
  value = *parsed;
}

template <class T, class GetElement>
void GetList(JsonReader& reader, List<T>& list, GetElement getElement) {
  if (reader.TryReadNull()) {
    list.reset();
    return;
  }
  if (reader.PeekValue() != '[') reader.FailExpected("an array or null");
  reader.BeginArray();
  // A repeated key gives a new list in place of the earlier one.
  std::vector<std::optional<T>>& elements = list.emplace();
  while (reader.NextElement()) {
    // Starts absent, so a null needs nothing more. The reference stays valid while getElement
    // runs, because `elements` grows only on the next turn and nested lists have vectors of their
    // own.
    std::optional<T>& element = elements.emplace_back();
    if (reader.TryReadNull()) continue;
    if (reader.PeekValue() != '{') reader.FailExpected("an object or null");
    getElement(reader, element.emplace());
  }
}

// The reader must stand at '{', which GetList has checked. Each turn has to consume one whole
// value before NextMember is called again, hence SkipValue for an unknown key. Keys match by exact
// case, so "Hash" is skipped as unknown.
void GetChunk(JsonReader& reader, ManifestChunk& chunk) {
  reader.BeginObject();
  std::string_view key;
  while (reader.NextMember(key)) {
    if (key == kHash.Name())
      GetText(reader, chunk.Hash);
    else if (key == kSize.Name())
      chunk.Size = reader.ReadInt32();
    else if (key == kStored.Name())
      chunk.Stored = reader.ReadInt32();
    else
      reader.SkipValue();
  }
}

void GetManifestFile(JsonReader& reader, ManifestFile& file) {
  reader.BeginObject();
  std::string_view key;
  while (reader.NextMember(key)) {
    if (key == kPath.Name())
      GetText(reader, file.Path);
    else if (key == kSize.Name())
      file.Size = reader.ReadInt64();
    else if (key == kHash.Name())
      GetText(reader, file.Hash);
    else if (key == kChunks.Name())
      GetList(reader, file.Chunks, GetChunk);
    else
      reader.SkipValue();
  }
}

void GetInstalledFile(JsonReader& reader, InstalledFile& file) {
  reader.BeginObject();
  std::string_view key;
  while (reader.NextMember(key)) {
    if (key == kPath.Name())
      GetText(reader, file.Path);
    else if (key == kSize.Name())
      file.Size = reader.ReadInt64();
    else if (key == kModified.Name())
      GetDateTime(reader, file.Modified);
    else if (key == kHash.Name())
      GetText(reader, file.Hash);
    else
      reader.SkipValue();
  }
}

// A repeated key overwrites the earlier value, and a missing one is no error: the input {} gives
// Format 1 and Executable "Tessaroy.exe", so the caller can't tell these defaults from values that
// were written out.
void GetManifest(JsonReader& reader, Manifest& manifest) {
  reader.BeginObject();
  std::string_view key;
  while (reader.NextMember(key)) {
    if (key == kFormat.Name())
      manifest.Format = reader.ReadInt32();
    else if (key == kVersion.Name())
      GetText(reader, manifest.Version);
    else if (key == kPublishedAt.Name())
      GetDateTime(reader, manifest.PublishedAt);
    else if (key == kExecutable.Name())
      GetText(reader, manifest.Executable);
    else if (key == kLauncherVersion.Name())
      GetText(reader, manifest.LauncherVersion);
    else if (key == kLauncherHash.Name())
      GetText(reader, manifest.LauncherHash);
    else if (key == kFiles.Name())
      GetList(reader, manifest.Files, GetManifestFile);
    else
      reader.SkipValue();
  }
}

void GetInstallState(JsonReader& reader, InstallState& state) {
  reader.BeginObject();
  std::string_view key;
  while (reader.NextMember(key)) {
    if (key == kVersion.Name())
      GetText(reader, state.Version);
    else if (key == kFiles.Name())
      GetList(reader, state.Files, GetInstalledFile);
    else
      reader.SkipValue();
  }
}

// The root: an object, or null for no record; white space only around it.
template <class T, void (*GetRoot)(JsonReader&, T&)>
std::optional<T> ReadRoot(std::string_view utf8) {
  JsonReader reader(utf8);
  // A refusal leaves by exception before the return, so the caller never gets a half-filled
  // record.
  std::optional<T> record;
  if (!reader.TryReadNull()) {
    if (reader.PeekValue() != '{') reader.FailExpected("an object or null");
    GetRoot(reader, record.emplace());
  }
  // Runs after a null root as well, so "null x" is refused instead of passing for no record.
  reader.ExpectEnd();
  return record;
}

}  // namespace

const JsonTypeInfo<Manifest>& LauncherJson::Manifest() {
  // Inside this member function the plain name Manifest means the function itself, so the record
  // type needs its qualified name. The static is built on the first call, which the language makes
  // thread-safe.
  static const JsonTypeInfo<Tessaroy::Launcher::Manifest> info{
      &WriteManifest, &ReadRoot<Tessaroy::Launcher::Manifest, GetManifest>};
  return info;
}

const JsonTypeInfo<InstallState>& LauncherJson::InstallState() {
  static const JsonTypeInfo<Tessaroy::Launcher::InstallState> info{
      &WriteInstallState, &ReadRoot<Tessaroy::Launcher::InstallState, GetInstallState>};
  return info;
}

}  // namespace Tessaroy::Launcher
