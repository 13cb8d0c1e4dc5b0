#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Tessaroy::Launcher::Testing {

// What a finished program left: its exit code (-1 when a signal ended it or
// it was stopped for running too long) and everything written to standard
// output and standard error, also by programs it started that held them.
struct ProcessResult {
  int ExitCode = -1;
  std::string Output;
  std::string Errors;
};

// Where a started program's standard output goes.
enum class OutputTo {
  Pipe,        // a pipe that the test reads
  FullDisk,    // /dev/full: every write fails for want of space
  ClosedPipe,  // a pipe whose reader has gone before the program starts
};

// A program started with pipes for its standard input, output and error, for
// answering prompts as they come. Killed and reaped when destroyed unless
// finished. One thread uses it at a time.
class RunningProcess {
 public:
  RunningProcess(const std::string& executable, const std::vector<std::string>& arguments,
                 OutputTo output = OutputTo::Pipe);
  ~RunningProcess();
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  int Id() const { return id_; }
  void Write(const std::string& text);
  void CloseInput();
  // Stops reading the output: the program's later writes to it fail.
  void CloseOutput();
  // Reads until the output so far holds `text`; false when the output ends
  // or the limit passes first.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
  const std::string& OutputSoFar() const { return output_; }
  // Waits until the program's main thread is blocked in one of these system
  // calls (SYS_* numbers), with `firstArgument` as the first argument when
  // given; false when it ends or the limit passes first. Tells that it waits
  // for input or for another process, rather than guessing it from time.
  bool WaitUntilBlockedIn(const std::vector<long>& calls, std::optional<long> firstArgument = std::nullopt,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Blocked reading its standard input.
  bool WaitUntilReadingInput() const;
  // True when the program has ended (it stays unreaped until Finish).
  bool HasEnded() const;
  // Closes the input, reads both streams to their end and reaps the program.
  ProcessResult Finish(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  // Reads what is there within `limit`; false when both streams have ended.
  bool ReadSome(std::chrono::milliseconds limit);
  int id_ = -1;
  int input_ = -1;
  int outputPipe_ = -1;
  int errorPipe_ = -1;
  std::string output_;
  std::string errors_;
};

// Runs a program to its end with `input` on standard input.
ProcessResult RunProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::string& input = "",
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// A program running without a console (its standard streams on /dev/null);
// killed and reaped when destroyed.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& executable, const std::vector<std::string>& arguments);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  int Id() const { return id_; }
  // Waits for the program to end by itself and reaps it; its exit code.
  int Wait();
  // True once it has ended (it is then reaped).
  bool HasEnded();
  void Kill();

 private:
  int id_ = -1;
  bool reaped_ = false;
};

}  // namespace Tessaroy::Launcher::Testing
