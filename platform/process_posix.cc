#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/process.h"

extern char** environ;

namespace Tessaroy::Launcher {
namespace {

[[noreturn]] void ThrowPlatformError(const std::string& what, int error) {
  throw PlatformError(what + ": " + std::strerror(error));
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using OwnedDirectory = std::unique_ptr<DIR, DirectoryCloser>;

// The target of a symbolic link, or the errno of the failure.
struct LinkTarget {
  std::string Path;
  int Error = 0;
};

LinkTarget ReadLink(const std::string& link) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return {{}, errno};
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    target.resize(target.size() * 2);
  }
  // The kernel marks an executable that was replaced or removed while it runs;
  // the process still is what was started from that path.
  constexpr std::string_view kDeleted = " (deleted)";
  struct stat info {};
  if (target.ends_with(kDeleted) && ::lstat(target.c_str(), &info) != 0)
    target.resize(target.size() - kDeleted.size());
  return {target, 0};
}

std::string FileNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutExe(std::string name) {
  if (name.size() >= 4) {
    std::string ending = name.substr(name.size() - 4);
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ending == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

std::string ReadSmallFile(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// The name of the file the process runs. The kernel's command name is cut at
// 15 characters, so it is only the last resort, for processes whose
// executable this user may not look at (argv[0] comes first there).
// A script shows under its interpreter's name, as the kernel runs that.
std::string ProcessName(const std::string& folder) {
  LinkTarget exe = ReadLink(folder + "/exe");
  if (exe.Error == 0) return WithoutExe(FileNameOf(exe.Path));
  std::string commandLine = ReadSmallFile(folder + "/cmdline");
  std::string first = commandLine.substr(0, commandLine.find('\0'));
  if (!first.empty()) return WithoutExe(FileNameOf(first));
  std::string command = ReadSmallFile(folder + "/comm");
  if (!command.empty() && command.back() == '\n') command.pop_back();
  return WithoutExe(command);
}

std::optional<int> ProcessIdOf(const char* name) {
  if (*name == '\0') return std::nullopt;
  long id = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    id = id * 10 + (*p - '0');
    if (id > 0x7fffffff) return std::nullopt;
  }
  return static_cast<int>(id);
}

// Splits an argument line into words the way the Microsoft C runtime splits
// a program's command line: blanks and tabs part words outside double quotes;
// 2n backslashes before a double quote give n backslashes and the quote opens
// or closes a quoted stretch; 2n+1 give n backslashes and a literal quote;
// "" inside a quoted stretch gives a literal quote; other backslashes are kept.
std::vector<std::string> SplitArgumentLine(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const std::size_t end = line.size();
  for (;;) {
    while (i < end && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == end) return words;
    std::string word;
    bool quoted = false;
    while (i < end) {
      std::size_t backslashes = 0;
      while (i < end && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < end && line[i] == '"') {
        word.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          word += '"';
        } else if (quoted && i + 1 < end && line[i + 1] == '"') {
          word += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      word.append(backslashes, '\\');
      if (i == end || (!quoted && (line[i] == ' ' || line[i] == '\t'))) break;
      word += line[i++];
    }
    words.push_back(std::move(word));
  }
}

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* Get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  OwnedDirectory proc(::opendir("/proc"));
  if (!proc) ThrowPlatformError("can't list the running processes", errno);
  std::vector<ProcessEntry> processes;
  errno = 0;
  while (const dirent* entry = ::readdir(proc.get())) {
    if (std::optional<int> id = ProcessIdOf(entry->d_name))
      processes.push_back({*id, ProcessName(std::string("/proc/") + entry->d_name)});
    errno = 0;
  }
  if (errno != 0) ThrowPlatformError("can't list the running processes", errno);
  return processes;
}

std::optional<std::string> MainExecutablePath(const ProcessEntry& process) {
  const std::string folder = "/proc/" + std::to_string(process.Id);
  LinkTarget exe = ReadLink(folder + "/exe");
  if (exe.Error == 0) return exe.Path;
  // A kernel thread or a process that is ending has no executable to show.
  struct stat info {};
  if (exe.Error == ENOENT && ::stat(folder.c_str(), &info) == 0) return std::nullopt;
  ThrowPlatformError("can't look at process " + std::to_string(process.Id), exe.Error);
}

std::optional<ProcessHandle> ProcessHandle::Open(int id) {
  // No process has an id of 0 or below; the system call would take them as "none".
  if (id <= 0) return std::nullopt;
  long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0);
  if (fd < 0) {
    // A thread that leads no process gets ENOENT or, from older kernels, EINVAL.
    if (errno == ESRCH || errno == ENOENT || errno == EINVAL) return std::nullopt;
    ThrowPlatformError("can't open process " + std::to_string(id), errno);
  }
  ProcessHandle handle(id, static_cast<std::intptr_t>(fd));
  // A process that has ended but is not yet reaped is no longer running.
  if (handle.WaitForExit(std::chrono::milliseconds(0))) return std::nullopt;
  return handle;
}

ProcessHandle::~ProcessHandle() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : id_(other.id_), handle_(other.handle_) {
  other.handle_ = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    id_ = other.id_;
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

bool ProcessHandle::WaitForExit(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd waited{static_cast<int>(handle_), POLLIN, 0};
    int ready = ::poll(&waited, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 0x7fffffff)));
    if (ready > 0) return true;
    if (ready == 0) {
      if (Clock::now() >= deadline) return false;
      continue;  // a limit longer than poll can take in one go
    }
    if (errno != EINTR) ThrowPlatformError("can't wait for process " + std::to_string(id_), errno);
  }
}

void StartProcess(const std::string& executable, const std::string& argumentLine,
                  const std::optional<std::string>& workingFolder) {
  // Taken before the working folder changes, as the platform's own start does.
  const std::string path = FullPath(executable);
  std::vector<std::string> words = SplitArgumentLine(argumentLine);
  words.insert(words.begin(), path);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  SpawnActions actions;
  // The started program keeps the console (standard input, output and error)
  // and nothing else of ours: no sockets, no open files.
  int error = ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3);
  if (error == 0 && workingFolder)
    error = ::posix_spawn_file_actions_addchdir_np(actions.Get(), workingFolder->c_str());
  SpawnAttributes attributes;
  sigset_t noSignals, allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  if (error == 0)
    error = ::posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (error == 0) error = ::posix_spawnattr_setsigmask(attributes.Get(), &noSignals);
  if (error == 0) error = ::posix_spawnattr_setsigdefault(attributes.Get(), &allSignals);
  if (error != 0) ThrowPlatformError("can't start " + executable, error);

  // glibc reports a failed exec, a missing working folder included, as the
  // result. The child is not waited for: the launcher ends right after
  // starting it, and the system then adopts and reaps it.
  pid_t child = 0;
  error = ::posix_spawn(&child, path.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
  if (error != 0) ThrowPlatformError("can't start " + executable, error);
}

// Every started program keeps the console here.
void StartProcessSharingStreams(const std::string& executable, const std::string& argumentLine) {
  StartProcess(executable, argumentLine, std::nullopt);
}

int OwnProcessId() { return static_cast<int>(::getpid()); }

std::optional<std::string> OwnExecutablePath() {
  LinkTarget own = ReadLink("/proc/self/exe");
  if (own.Error != 0) return std::nullopt;
  return own.Path;
}

}  // namespace Tessaroy::Launcher
