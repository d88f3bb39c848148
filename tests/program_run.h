#pragma once

#include <optional>
#include <string>
#include <vector>

// Running the built program, or any command, as a process of its own: its standard output
// where asked, its standard error kept, optionally a tree shown to it as /sys, and a minute to
// end before it is killed.

enum class Output { File, Pipe, DevNull, DevFull, Closed, GonePipe, LeavingReader };

struct ProgramOptions {
  Output output = Output::File;
  std::vector<std::string> arguments = {};
  std::optional<std::vector<std::string>> environment = {};  // the whole one; none inherits
  std::string sysRoot =
      {};  // a tree shown as /sys in a mount namespace of the run's own (root only)
  std::vector<std::string> wrapper =
      {};  // a command that runs the program, such as strace and options
};

struct ProgramRun {
  std::string setupError = {};  // why the command could not be started; then nothing else is set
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
