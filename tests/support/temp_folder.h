#pragma once

#include <string>

#include "platform/bytes.h"

namespace Tessaroy::Launcher::Testing {

// A fresh folder under the system's temporary folder, deleted with everything
// in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Path of `relative` inside the folder.
  std::string operator/(const std::string& relative) const;
  // Writes a file (creating its folders) and returns its full path.
  std::string Write(const std::string& relative, ByteView data) const;
  std::string Write(const std::string& relative, const std::string& text) const;

 private:
  std::string path_;
};

}  // namespace Tessaroy::Launcher::Testing
