#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/running_executable.h"

namespace Tessaroy::Launcher {
namespace {

void CopyWholeFile(const std::string& from, const std::string& to) {
  try {
    FileReader reader(from);
    FileWriter writer(to, 1 << 20, Creation::Fresh);
    std::vector<std::uint8_t> buffer(1 << 20);
    while (std::size_t got = reader.Read(buffer.data(), buffer.size()))
      writer.Write(ByteView(buffer.data(), got));
    writer.SyncAndClose();
  } catch (const Error&) {
    try {
      DeleteFile(to);
    } catch (const Error&) {
      // The copy's failure is the one to report.
    }
    throw;
  }
}

}  // namespace

void ReplaceRunningExecutable(const std::string& path, const std::string& replacement,
                              const std::string& keptAs) {
  DeleteFile(keptAs);
  // A file system without hard links, or one that refuses this one, gets a copy.
  if (::link(path.c_str(), keptAs.c_str()) != 0) CopyWholeFile(path, keptAs);
  MoveFile(replacement, path, true);
  SyncFolder(ParentFolder(path));
}

}  // namespace Tessaroy::Launcher
