#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Running the built program, or any command, as a process of its own: its standard output
// where asked, its standard error kept, optionally a tree shown to it as /sys, and a minute to
// end before it is killed. A runner that cannot start the command, for want of a fork, a pipe or
// a file, reports it as a run that did not exit, the reason in its errors: the test fails.

// SlowPipe: a pipe of 4 KiB whose writing end is non-blocking, read a little at a time.
enum class Output { File, Pipe, DevNull, DevFull, Closed, GonePipe, LeavingReader, SlowPipe };

struct ProgramOptions {
  Output output = Output::File;
  std::vector<std::string> arguments = {};
  std::optional<std::vector<std::string>> environment = {};  // the whole one; none inherits
  // a tree shown as /sys in a mount namespace of the run's own; for an ordinary user, inside a
  // user namespace of its own too
  std::string sysRoot = {};
  // further files mounted over others in that namespace, source then target, before the tree
  std::vector<std::pair<std::string, std::string>> binds = {};
  std::vector<std::string> wrapper =
      {};  // a command that runs the program, such as strace and options
};

struct ProgramRun {
  // why no namespace could show the tree as /sys, for a test to skip on; then nothing else is set
  std::string setupError = {};
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
  bool timedOut = false;    // killed after a minute
  std::string output = {};  // what a file or a pipe received
  std::string errors = {};

  bool Succeeded() const { return exited && exitCode == 0; }
};

// The program under test, as `options` say; under its emulator when it is built for another
// processor.
ProgramRun RunProgram(const ProgramOptions& options = {});

// Any command (looked up on PATH), its output to a file.
ProgramRun RunCommand(const std::vector<std::string>& command);

// Whether the program runs under an emulator (a build for another processor): tools that watch
// its system calls or its memory would watch the emulator instead.
bool RunsUnderEmulation();

// Whether a tool is on PATH, for tests that skip without it.
bool HaveCommand(const std::string& name);
