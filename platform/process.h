#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tessaroy::Launcher {

// One running process as the platform lists it. `Name` is the executable's
// file name without a ".exe" ending.
struct ProcessEntry {
  int Id = 0;
  std::string Name;
};

std::vector<ProcessEntry> ListProcesses();

// Full path of the process's main executable; none when the platform cannot
// tell. Raises PlatformError when the process cannot be inspected.
std::optional<std::string> MainExecutablePath(const ProcessEntry& process);

// An open process that can be waited for; released by the destructor.
class ProcessHandle {
 public:
  // None when no running process has that id; raises PlatformError for
  // other failures (refused access, for example).
  static std::optional<ProcessHandle> Open(int id);
  ~ProcessHandle();
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  // True when the process ended within the limit.
  bool WaitForExit(std::chrono::milliseconds limit);

 private:
  explicit ProcessHandle(int id, std::intptr_t handle) : id_(id), handle_(handle) {}
  int id_ = 0;
  std::intptr_t handle_ = -1;  // a descriptor or a HANDLE
};

// Starts `executable` directly, without a shell and without waiting for it.
// `argumentLine` is split into words by the Windows command-line rules, so
// the started program receives what it would receive on Windows. Without a
// working folder the new process inherits the current one. Raises PlatformError.
void StartProcess(const std::string& executable, const std::string& argumentLine,
                  const std::optional<std::string>& workingFolder);

// StartProcess without a working folder, for the program that takes over from
// this one: it gets our standard input, output and error (where they are
// redirected to a file or a pipe too), and no other handle of ours.
void StartProcessSharingStreams(const std::string& executable, const std::string& argumentLine);

// The id of this process, as ListProcesses gives it.
int OwnProcessId();

// Full path of the running executable, with long names also when it was
// started by 8.3 short ones; none when the platform cannot tell.
std::optional<std::string> OwnExecutablePath();

}  // namespace Tessaroy::Launcher
