// The JSON reader on arbitrary bytes, for both roots: it either refuses them
// with MalformedJsonError or gives a record that the writer turns into pure
// ASCII which reads back to the very same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "format/launcher_json.h"
#include "platform/errors.h"

namespace {

using namespace Tessaroy::Launcher;

template <class T>
void Check(std::string_view input, const JsonTypeInfo<T>& type) {
  std::optional<T> record;
  try {
    record = LauncherJson::Read(input, type);
  } catch (const MalformedJsonError&) {
    return;
  }
  if (!record) return;
  const std::string written = LauncherJson::Write(*record, type);
  for (char c : written)
    if (c < 0x20 || c > 0x7E) std::abort();
  std::optional<T> again = LauncherJson::Read(written, type);
  if (!again || LauncherJson::Write(*again, type) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Offsets read as local time; a zone without daylight saving keeps that exact.
  ::setenv("TZ", "<+05>-5", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Check(input, LauncherJson::Manifest());
  Check(input, LauncherJson::InstallState());
  return 0;
}
