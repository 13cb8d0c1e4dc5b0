#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "format/records.h"

namespace Tessaroy::Launcher {

// The type information of one root record: how the contract writes and
// reads it. Built once, read-only afterwards.
template <class T>
struct JsonTypeInfo {
  std::string (*Write)(const T& value);
  // None when the whole input is the JSON literal null.
  std::optional<T> (*Read)(std::string_view utf8);
};

// The one JSON contract of the manifest and the install state: compact,
// pure-ASCII output with keys in member order; a strict reader that fills the
// records directly from the tokens. Refusals raise MalformedJsonError.
// Safe to use from any number of threads.
class LauncherJson {
 public:
  static const JsonTypeInfo<Tessaroy::Launcher::Manifest>& Manifest();
  static const JsonTypeInfo<Tessaroy::Launcher::InstallState>& InstallState();

  template <class T>
  static std::string Write(const T& value, const JsonTypeInfo<T>& type) {
    return type.Write(value);
  }
  // Reads UTF-8 bytes exactly as given: a byte-order mark makes them malformed.
  template <class T>
  static std::optional<T> Read(std::string_view utf8, const JsonTypeInfo<T>& type) {
    return type.Read(utf8);
  }
};

}  // namespace Tessaroy::Launcher
