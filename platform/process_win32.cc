/*
 * Lists, inspects, opens, waits for and starts Windows processes. A snapshot gives ids and names;
 * an id then leads to a path through a short-lived query handle, or to a ProcessHandle that keeps
 * its handle until it is destroyed or moved from. Both ways of starting go through Start and
 * differ in whether copies of the standard handles are made as the child's sole inheritance.
 * Failures raise PlatformError, but opening an id that no process has, or failing to read our own
 * path, gives none.
 */
#include <windows.h>
// tlhelp32.h needs the types of windows.h first.
#include <tlhelp32.h>

#include <memory>

#include "platform/errors.h"
#include "platform/extended_path.h"
#include "platform/process.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {
namespace {

// Checks for both failure values, since some calls return null and others INVALID_HANDLE_VALUE,
// while unique_ptr itself takes only null as empty.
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

// Compares the last four characters ordinally, ignoring case: "Tool.EXE" gives "Tool", and a name
// under four characters stays as it is.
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
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry))
    processes.push_back({static_cast<int>(entry.th32ProcessID), WithoutExe(entry.szExeFile)});
  return processes;
}

std::optional<std::string> MainExecutablePath(const ProcessEntry& process) {
  // The limited right is enough for the path query and is granted for more processes than the full
  // query right.
  OwnedHandle handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process.Id)));
  if (!handle) ThrowPlatformError("can't look at process " + std::to_string(process.Id), ::GetLastError());
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // Goes in as the buffer's size and comes out as the length without the terminator, so it is
    // set anew on each turn.
    DWORD length = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(handle.get(), 0, path.data(), &length)) {
      path.resize(length);
      return Narrow(path);
    }
    DWORD error = ::GetLastError();
    // The buffer doubles from 260 characters up to 33280, past the longest path Windows allows; if
    // even that is too small, the error is raised.
    if (error != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768)
      ThrowPlatformError("can't look at process " + std::to_string(process.Id), error);
    path.resize(path.size() * 2);
  }
}

std::optional<ProcessHandle> ProcessHandle::Open(int id) {
  // SYNCHRONIZE is what lets the handle be waited for, both below and in WaitForExit.
  HANDLE handle =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (handle == nullptr) {
    DWORD error = ::GetLastError();
    // The system's answer for an id that no process has.
    if (error == ERROR_INVALID_PARAMETER) return std::nullopt;
    ThrowPlatformError("can't open process " + std::to_string(id), error);
  }
  // The system ignores the two low bits of an id, so 33 opens process 32; and
  // a process that has ended but is still held open by someone is not running.
  if (::GetProcessId(handle) != static_cast<DWORD>(id) || ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) {
    ::CloseHandle(handle);
    return std::nullopt;
  }
  // From here the ProcessHandle owns the handle and closes it.
  return ProcessHandle(id, reinterpret_cast<std::intptr_t>(handle));
}

ProcessHandle::~ProcessHandle() {
  // A handle of -1 marks an object that was moved from and has nothing to close.
  if (handle_ != -1) ::CloseHandle(HandleOf(handle_));
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : id_(other.id_), handle_(other.handle_) {
  // Without this, both objects would close the same handle.
  other.handle_ = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before it is overwritten, or it would leak; the test above
    // keeps self-assignment from closing the one to be kept.
    if (handle_ != -1) ::CloseHandle(HandleOf(handle_));
    id_ = other.id_;
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

bool ProcessHandle::WaitForExit(std::chrono::milliseconds limit) {
  // INFINITE is the largest DWORD, so the cap one below it keeps a huge limit finite. A limit of
  // zero or less only polls.
  DWORD wait = limit.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
  DWORD result = ::WaitForSingleObject(HandleOf(handle_), wait);
  if (result == WAIT_FAILED)
    ThrowPlatformError("can't wait for process " + std::to_string(id_), ::GetLastError());
  return result == WAIT_OBJECT_0;
}

namespace {

// Inheritable copies of our standard handles, closed by the destructor:
// passed on as the only handles that a started program inherits, so that
// nothing else of ours (no files, no sockets) stays open in it.
class InheritedStandardHandles {
 public:
  // Leaves `ready_` false on any failure instead of throwing, so the caller can still start the
  // program without sharing.
  InheritedStandardHandles() {
    const DWORD kinds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      // A stream that is absent or can't be copied is skipped and stays null in `handles_`; the
      // others are still passed on.
      HANDLE own = ::GetStdHandle(kinds[i]);
      HANDLE copy = nullptr;
      if (own == nullptr || own == INVALID_HANDLE_VALUE ||
          !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS))
        continue;
      handles_[i] = copy;
      list_.push_back(copy);
    }
    // The first call has no buffer and is expected to fail; it only reports the size that one
    // attribute needs.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data());
    if (list_.empty() || !::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    // Kept apart from `ready_`: once initialised, the list must be deleted even if the update
    // below fails.
    initialised_ = true;
    // The attribute list refers to the array in `list_` and does not copy it, so `list_` must not
    // change or go away before the process is created.
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list_.data(),
                                     list_.size() * sizeof(HANDLE), nullptr, nullptr))
      return;
    ready_ = true;
  }
  ~InheritedStandardHandles() {
    if (initialised_)
      ::DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data()));
    for (HANDLE handle : list_) ::CloseHandle(handle);
  }
  InheritedStandardHandles(const InheritedStandardHandles&) = delete;
  InheritedStandardHandles& operator=(const InheritedStandardHandles&) = delete;

  // False when there are none to pass, or the system can't limit what is inherited.
  bool Ready() const { return ready_; }
  // Call only when Ready() is true. The startup data then points into this object, which must
  // outlive the CreateProcessW call.
  void Fill(STARTUPINFOEXW& startup) const {
    startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles_[0];
    startup.StartupInfo.hStdOutput = handles_[1];
    startup.StartupInfo.hStdError = handles_[2];
    startup.lpAttributeList =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(const_cast<std::uint8_t*>(attributes_.data()));
  }

 private:
  HANDLE handles_[3] = {nullptr, nullptr, nullptr};
  std::vector<HANDLE> list_;
  std::vector<std::uint8_t> attributes_;
  bool initialised_ = false;
  bool ready_ = false;
};

void Start(const std::string& executable, const std::string& argumentLine,
           const std::optional<std::string>& workingFolder, bool shareStreams) {
  std::wstring application = Widen(executable);
  // CreateProcessW may write into its command line, so it gets a buffer of our own that can be
  // changed.
  std::wstring commandLine = CommandLineOf(executable, argumentLine);
  std::wstring folder = workingFolder ? Widen(*workingFolder) : std::wstring();
  std::optional<InheritedStandardHandles> inherited;
  if (shareStreams) inherited.emplace();
  // If the copies could not be prepared, the program starts without inheriting anything rather
  // than not at all.
  bool inherit = inherited && inherited->Ready();
  STARTUPINFOEXW startup{};
  // The size tells the system which structure it gets and must agree with the
  // EXTENDED_STARTUPINFO_PRESENT flag below.
  startup.StartupInfo.cb = inherit ? sizeof startup : sizeof startup.StartupInfo;
  if (inherit) inherited->Fill(startup);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, inherit,
                        inherit ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr,
                        workingFolder ? folder.c_str() : nullptr, &startup.StartupInfo, &started))
    ThrowPlatformError("can't start " + executable, ::GetLastError());
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
}

}  // namespace

void StartProcess(const std::string& executable, const std::string& argumentLine,
                  const std::optional<std::string>& workingFolder) {
  // No handles are inherited: the new process must not hold our output open.
  Start(executable, argumentLine, workingFolder, false);
}

void StartProcessSharingStreams(const std::string& executable, const std::string& argumentLine) {
  Start(executable, argumentLine, std::nullopt, true);
}

int OwnProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::optional<std::string> OwnExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    // A path that doesn't fit is cut and the buffer's full size returned, so only a smaller length
    // proves that it is whole.
    if (length < path.size()) {
      path.resize(length);
      // Started by its 8.3 short name, the launcher must still replace and
      // start itself under the long one.
      return LongForm(Narrow(path));
    }
    // Gives up with none, where MainExecutablePath would raise an error.
    if (path.size() >= 32768) return std::nullopt;
    path.resize(path.size() * 2);
  }
}

}  // namespace Tessaroy::Launcher
