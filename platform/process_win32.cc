#include <windows.h>
// tlhelp32.h needs the types of windows.h first.
#include <tlhelp32.h>

#include <memory>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

[[noreturn]] void ThrowPlatformError(const std::string& what, DWORD error) {
  throw PlatformError(what + ": " + WindowsErrorText(error));
}

std::string WithoutExe(std::wstring name) {
  if (name.size() >= 4 &&
      ::CompareStringOrdinal(name.data() + name.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL)
    name.resize(name.size() - 4);
  return Narrow(name);
}

// The quotes keep a path with blanks one word for the started program.
std::wstring CommandLineOf(const std::string& executable, const std::string& argumentLine) {
  std::wstring line = L"\"" + Widen(executable) + L"\"";
  if (!argumentLine.empty()) line += L" " + Widen(argumentLine);
  return line;
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  OwnedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE)
    ThrowPlatformError("can't list the running processes", ::GetLastError());
  std::vector<ProcessEntry> processes;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry))
    processes.push_back({static_cast<int>(entry.th32ProcessID), WithoutExe(entry.szExeFile)});
  return processes;
}

std::optional<std::string> MainExecutablePath(const ProcessEntry& process) {
  OwnedHandle handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process.Id)));
  if (!handle) ThrowPlatformError("can't look at process " + std::to_string(process.Id), ::GetLastError());
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(handle.get(), 0, path.data(), &length)) {
      path.resize(length);
      return Narrow(path);
    }
    DWORD error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768)
      ThrowPlatformError("can't look at process " + std::to_string(process.Id), error);
    path.resize(path.size() * 2);
  }
}

std::optional<ProcessHandle> ProcessHandle::Open(int id) {
  HANDLE handle =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (handle == nullptr) {
    DWORD error = ::GetLastError();
    // The system's answer for an id that no process has.
    if (error == ERROR_INVALID_PARAMETER) return std::nullopt;
    ThrowPlatformError("can't open process " + std::to_string(id), error);
  }
  // A process that has ended but is still held open by someone is not running.
  if (::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) {
    ::CloseHandle(handle);
    return std::nullopt;
  }
  return ProcessHandle(id, reinterpret_cast<std::intptr_t>(handle));
}

ProcessHandle::~ProcessHandle() {
  if (handle_ != -1) ::CloseHandle(HandleOf(handle_));
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : id_(other.id_), handle_(other.handle_) {
  other.handle_ = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(HandleOf(handle_));
    id_ = other.id_;
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

bool ProcessHandle::WaitForExit(std::chrono::milliseconds limit) {
  DWORD wait = limit.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
  DWORD result = ::WaitForSingleObject(HandleOf(handle_), wait);
  if (result == WAIT_FAILED)
    ThrowPlatformError("can't wait for process " + std::to_string(id_), ::GetLastError());
  return result == WAIT_OBJECT_0;
}

void StartProcess(const std::string& executable, const std::string& argumentLine,
                  const std::optional<std::string>& workingFolder) {
  std::wstring application = Widen(executable);
  std::wstring commandLine = CommandLineOf(executable, argumentLine);
  std::wstring folder = workingFolder ? Widen(*workingFolder) : std::wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // No handles are inherited: the new process must not hold our output open.
  if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workingFolder ? folder.c_str() : nullptr, &startup, &started))
    ThrowPlatformError("can't start " + executable, ::GetLastError());
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
}

std::optional<std::string> OwnExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return Narrow(path);
    }
    if (path.size() >= 32768) return std::nullopt;
    path.resize(path.size() * 2);
  }
}

}  // namespace Tessaroy::Launcher
