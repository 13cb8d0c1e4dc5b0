#include "launcher/launcher_flow.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "launcher/launch.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/version.h"
#include "updater/self_update.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

constexpr std::chrono::seconds kWaitLimit{120};
constexpr const char* kOfflineExecutable = "Tessaroy.exe";

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A signed 32-bit decimal number with an optional sign and white space around
// it; nothing else.
std::optional<std::int32_t> ParseProcessId(const std::string& text) {
  std::size_t i = 0, end = text.size();
  while (i < end && IsWhiteSpace(text[i])) ++i;
  while (end > i && IsWhiteSpace(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == end) return std::nullopt;
  std::int64_t value = 0;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

void WaitForProcess(const std::optional<std::string>& waitText) {
  if (!waitText) return;
  std::optional<std::int32_t> id = ParseProcessId(*waitText);
  if (!id) return;
  std::optional<ProcessHandle> process = ProcessHandle::Open(*id);
  if (!process) return;
  WriteLine("Waiting for the game to close...");
  process->WaitForExit(kWaitLimit);
}

bool GameIsRunning(const std::string& installFolder) {
  for (const ProcessEntry& process : ListProcesses())
    if (IsGame(process, installFolder)) return true;
  return false;
}

void WaitWhileGameRuns(const std::string& installFolder) {
  while (GameIsRunning(installFolder)) {
    WriteLine("Tessaroy is running: close it, then press Enter to update.");
    // Without more input the player can't say the game is closed: asking
    // again would only spin.
    if (!ReadLine()) throw Error("standard input ended while Tessaroy is running");
  }
}

// Every step from the clean-up after a self-update to starting the game.
std::int32_t CleanUpUpdateAndStart(const CommandLine& commandLine, const std::string& server,
                                   const std::string& installFolder, const std::string& ownPath) {
  DeleteLeftOverLauncher(ownPath);
  WaitForProcess(commandLine.Value("--wait"));

  Updater updater(server, installFolder);
  Manifest manifest;
  try {
    manifest = updater.FetchManifest();
  } catch (const HttpRequestError& error) {
    WriteLine("Can't reach " + server + " (" + error.what() + ").");
    return LaunchOrWait(installFolder, kOfflineExecutable, commandLine, true);
  }

  std::optional<FileLock> lock = updater.LockInstallFolder();
  if (updater.UpdateSelf(manifest, ownPath, kOwnVersion)) {
    // The new launcher takes the lock itself, while this one is still ending.
    lock.reset();
    StartProcessSharingStreams(ownPath, ArgumentLine(commandLine.Words));
    return 0;
  }

  WaitWhileGameRuns(installFolder);
  updater.Update(manifest, ownPath);

  // The game is a release path too: one that leads outside the install
  // folder is refused rather than started.
  updater.LocalPath(manifest.Executable);
  return LaunchOrWait(installFolder, *manifest.Executable, commandLine, false);
}

}  // namespace

std::int32_t RunLauncher(const CommandLine& commandLine) {
  const std::string server = commandLine.Value("--server").value_or(kDefaultServer);
  const std::optional<std::string> ownPath = OwnExecutablePath();
  if (!ownPath) throw PlatformError("can't find the launcher's own executable");
  std::string installFolder = ParentFolder(*ownPath);
  if (installFolder.empty() || installFolder.back() != kPathSeparator) installFolder += kPathSeparator;

  SetConsoleTitle("Tessaroy Launcher");
  WriteLine(std::string("Tessaroy Launcher ") + kOwnVersion);

  try {
    return CleanUpUpdateAndStart(commandLine, server, installFolder, *ownPath);
  } catch (const std::exception& error) {
    const std::exception_ptr failure = std::current_exception();
    try {
      WriteLine("");
      WriteLine("Update failed: " + MessageOf(error));
      WriteLine("Press Enter to close. If this keeps happening, report it on the testers' page.");
    } catch (const std::exception&) {
      // With no console to report on, the failure itself ends Main and
      // reaches standard error.
      std::rethrow_exception(failure);
    }
    ReadLine();
    return 1;
  }
}

}  // namespace Tessaroy::Launcher
