/*
 * Starts programs with posix_spawn and follows them to their end. RunningProcess holds the test's
 * ends of the program's streams, gathers output by polling, and reads from /proc which system call
 * the program waits in; RunProcess is its start, write and finish in one step. BackgroundProcess
 * ties the streams to /dev/null and tracks only the exit. Both send signals or wait only until the
 * program is reaped: up to then the kernel can't give its id to another process, afterwards it
 * can.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/run_process.h"

// POSIX has the program declare this itself. Spawn passes it on, so children inherit the test's
// environment.
extern char** environ;

namespace Tessaroy::Launcher::Testing {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the error as a number because posix_spawn returns its error instead of setting errno.
[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// Sets the caller's variable to -1, so closing twice can't hit a descriptor that has since been
// given the same number.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// exit(3) gives 3; death by SIGKILL gives -1.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Starts the program with the given descriptors as its standard streams.
int Spawn(const std::string& executable, const std::vector<std::string>& arguments, int in, int out,
          int err) {
  std::vector<std::string> words{executable};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers lead into `words`, which must stay unchanged until the spawn. The list ends in a
  // null, as exec demands.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // dup2 clears close-on-exec on the copies, so the child keeps 0, 1 and 2 while the originals,
  // opened with O_CLOEXEC, vanish at exec. A child that kept a stray write end would hold back the
  // end of file that the readers wait for.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out, 1);
  ::posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t id = 0;
  int error = ::posix_spawn(&id, executable.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Fail("can't start " + executable, error);
  return id;
}

void KillAndReap(int id) {
  ::kill(id, SIGKILL);
  // SIGKILL can't be caught or blocked, so the wait ends; it is repeated when a signal to the test
  // interrupts it.
  int status = 0;
  while (::waitpid(id, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

RunningProcess::RunningProcess(const std::string& executable, const std::vector<std::string>& arguments,
                               OutputTo outputTo) {
  // A socket for the input, so that writing to a program that has ended
  // fails instead of raising SIGPIPE in the test.
  int input[2], output[2], errors[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) Fail("socketpair", errno);
  if (outputTo == OutputTo::FullDisk) {
    // Nothing to read here: -1 makes ReadSome treat the output as already ended.
    output[0] = -1;
    output[1] = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (output[1] < 0) Fail("can't open /dev/full", errno);
  } else if (::pipe2(output, O_CLOEXEC) != 0) {
    Fail("pipe", errno);
  }
  // Closed before the spawn, so even the program's first write finds no reader.
  if (outputTo == OutputTo::ClosedPipe) CloseFd(output[0]);
  if (::pipe2(errors, O_CLOEXEC) != 0) Fail("pipe", errno);
  try {
    id_ = Spawn(executable, arguments, input[1], output[1], errors[1]);
  } catch (...) {
    // The destructor doesn't run for an object whose constructor throws, so the descriptors are
    // closed here.
    for (int fd : {input[0], input[1], output[0], output[1], errors[0], errors[1]})
      if (fd >= 0) ::close(fd);
    throw;
  }
  ::close(input[1]);
  ::close(output[1]);
  ::close(errors[1]);
  // With the child's ends closed above, a pipe reports its end once the program and whatever
  // inherited the pipe have let go of it.
  input_ = input[0];
  outputPipe_ = output[0];
  errorPipe_ = errors[0];
}

RunningProcess::~RunningProcess() {
  CloseFd(input_);
  CloseFd(outputPipe_);
  CloseFd(errorPipe_);
  // Finish sets id_ to -1, so a program already reaped isn't signalled.
  if (id_ > 0) KillAndReap(id_);
}

void RunningProcess::Write(const std::string& text) {
  std::size_t done = 0;
  while (input_ >= 0 && done < text.size()) {
    // send may take just part of the text, so the loop goes on from `done`. MSG_NOSIGNAL turns a
    // vanished reader into an error return.
    ssize_t put = ::send(input_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return;  // the program no longer reads
    }
    done += static_cast<std::size_t>(put);
  }
}

void RunningProcess::CloseInput() { CloseFd(input_); }

void RunningProcess::CloseOutput() { CloseFd(outputPipe_); }

bool RunningProcess::ReadSome(std::chrono::milliseconds limit) {
  // poll skips negative descriptors and leaves their revents at 0, so a closed stream needs no
  // case of its own.
  pollfd streams[2] = {{outputPipe_, POLLIN, 0}, {errorPipe_, POLLIN, 0}};
  if (outputPipe_ < 0 && errorPipe_ < 0) return false;
  int ready = ::poll(streams, 2, static_cast<int>(limit.count()));
  if (ready < 0 && errno != EINTR) Fail("poll", errno);
  for (int i = 0; i < 2 && ready > 0; ++i) {
    // A hang-up sets revents even without data; the read below then returns 0 and the stream is
    // closed.
    if (streams[i].revents == 0) continue;
    int& fd = i == 0 ? outputPipe_ : errorPipe_;
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0)
      (i == 0 ? output_ : errors_).append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR)
      CloseFd(fd);
  }
  // A timeout or an interrupted poll also ends here with true: it means that a stream is still
  // open, not that something was read.
  return outputPipe_ >= 0 || errorPipe_ >= 0;
}

bool RunningProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  // Searches the whole output so far, so a text split over two reads is found, and one printed
  // before this call counts too. Waiting again for a repeated prompt therefore succeeds at once.
  while (output_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !ReadSome(left)) return output_.find(text) != std::string::npos;
  }
  return true;
}

bool RunningProcess::WaitUntilBlockedIn(const std::vector<long>& calls, std::optional<long> firstArgument,
                                        std::chrono::milliseconds limit) const {
  const Clock::time_point deadline = Clock::now() + limit;
  const std::string path = "/proc/" + std::to_string(id_) + "/syscall";
  while (!HasEnded() && Clock::now() < deadline) {
    // "<number> <first argument in hex> ...", or "running" while it runs.
    std::ifstream in(path);
    std::string number, first;
    in >> number >> first;
    char* end = nullptr;
    const long call = std::strtol(number.c_str(), &end, 10);
    // "running" isn't a number, so strtol stops before its end and it can't match; an empty word
    // means that the file couldn't be read. On x86-64, where SYS_read is 0, a line starting "0
    // 0x0" is a read from descriptor 0.
    if (!number.empty() && *end == '\0' && std::find(calls.begin(), calls.end(), call) != calls.end() &&
        (!firstArgument || std::strtol(first.c_str(), nullptr, 16) == *firstArgument))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool RunningProcess::WaitUntilReadingInput() const { return WaitUntilBlockedIn({SYS_read}, 0); }

bool RunningProcess::HasEnded() const {
  // Zeroed because waitid also returns 0 when nothing has ended yet, and si_pid then stays 0.
  // WNOWAIT leaves the program to be reaped later, so its id remains valid.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(id_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == id_;
}

ProcessResult RunningProcess::Finish(std::chrono::milliseconds limit) {
  // A program that reads its input to the end would otherwise never finish.
  CloseInput();
  const Clock::time_point deadline = Clock::now() + limit;
  bool timedOut = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    // Ends when both streams have closed, which may be later than the program's own end if a
    // process it started still holds them.
    if (!ReadSome(left)) break;
  }
  // The exit code stays -1 when the time runs out.
  ProcessResult result{-1, output_, errors_};
  if (timedOut) {
    KillAndReap(id_);
  } else {
    int status = 0;
    while (::waitpid(id_, &status, 0) < 0 && errno == EINTR) {
    }
    result.ExitCode = ExitCodeOf(status);
  }
  // Tells the destructor that there is nothing left to kill.
  id_ = -1;
  return result;
}

ProcessResult RunProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::string& input, std::chrono::milliseconds limit) {
  // The limit starts to count once the input has been written.
  RunningProcess process(executable, arguments);
  process.Write(input);
  return process.Finish(limit);
}

BackgroundProcess::BackgroundProcess(const std::string& executable,
                                     const std::vector<std::string>& arguments) {
  // Opened for reading and writing, since one descriptor serves as all three streams.
  int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (none < 0) Fail("can't open /dev/null", errno);
  try {
    id_ = Spawn(executable, arguments, none, none, none);
  } catch (...) {
    ::close(none);
    throw;
  }
  ::close(none);
}

BackgroundProcess::~BackgroundProcess() { Kill(); }

int BackgroundProcess::Wait() {
  // HasEnded or Kill has already taken the exit status, so there is none to report.
  if (reaped_) return -1;
  int status = 0;
  while (::waitpid(id_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return ExitCodeOf(status);
}

bool BackgroundProcess::HasEnded() {
  if (reaped_) return true;
  int status = 0;
  // With WNOHANG a running program gives 0. Once it has ended, this reaps it and drops its status,
  // so a later Wait returns -1.
  if (::waitpid(id_, &status, WNOHANG) == id_) reaped_ = true;
  return reaped_;
}

void BackgroundProcess::Kill() {
  // Lets the destructor call this after Wait, HasEnded or an earlier Kill without signalling an id
  // that may be in use again.
  if (reaped_) return;
  KillAndReap(id_);
  reaped_ = true;
}

}  // namespace Tessaroy::Launcher::Testing
