#include "tests/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "tests/temp_tree.h"

namespace {

constexpr auto TimeLimit = std::chrono::seconds(60);

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: reports why it could not go on through `report` and ends.
[[noreturn]] void FailSetup(int report, const char* step) {
  std::string why = std::string(step) + ": " + std::strerror(errno);
  ssize_t ignored = write(report, why.data(), why.size());
  static_cast<void>(ignored);
  _exit(127);
}

void SetUpOutput(Output kind, const std::string& file, const int (&pipeEnds)[2]) {
  switch (kind) {
    case Output::File:
      dup2(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
      break;
    case Output::DevNull:
      dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
      break;
    case Output::DevFull:
      dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
      break;
    case Output::Closed:
      close(STDOUT_FILENO);
      break;
    case Output::Pipe:
    case Output::GonePipe:
    case Output::LeavingReader:
      dup2(pipeEnds[1], STDOUT_FILENO);
      break;
  }
}

[[noreturn]] void RunChild(std::vector<std::string> argv, const ProgramOptions& options,
                           const TempTree& work, const int (&pipeEnds)[2], int report) {
  setpgid(0, 0);  // so that a run past its time is killed with everything it started
  dup2(open(work.Path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
  SetUpOutput(options.output, work.Path("stdout"), pipeEnds);
  if (pipeEnds[0] >= 0) {
    close(pipeEnds[0]);
  }
  signal(SIGPIPE, SIG_DFL);  // as a shell would leave it
  if (!options.sysRoot.empty()) {
    if (unshare(CLONE_NEWNS) != 0) {
      FailSetup(report, "no mount namespace");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(options.sysRoot.c_str(), "/sys", nullptr, MS_BIND, nullptr) != 0) {
      FailSetup(report, "cannot show the tree as /sys");
    }
  }
  std::vector<char*> arguments = Pointers(argv);
  if (options.environment) {
    std::vector<std::string> environment = *options.environment;
    execvpe(arguments[0], arguments.data(), Pointers(environment).data());
  } else {
    execvp(arguments[0], arguments.data());
  }
  FailSetup(report, arguments[0]);
}

// Reads a pipe to its end, or until the deadline.
std::string ReadUntil(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string text;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) {
      continue;
    }
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

void WaitUntil(pid_t child, std::chrono::steady_clock::time_point deadline, ProgramRun& run) {
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.exited = WIFEXITED(status) && !run.timedOut;
  run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

ProgramRun Run(std::vector<std::string> argv, const ProgramOptions& options) {
  TempTree work;
  int pipeEnds[2] = {-1, -1};
  bool piped = options.output == Output::Pipe || options.output == Output::GonePipe ||
               options.output == Output::LeavingReader;
  int report[2] = {-1, -1};
  if ((piped && pipe(pipeEnds) != 0) || pipe2(report, O_CLOEXEC) != 0) {
    return {"cannot make a pipe"};
  }
  if (options.output == Output::GonePipe) {
    close(pipeEnds[0]);
    pipeEnds[0] = -1;
  }
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    RunChild(std::move(argv), options, work, pipeEnds, report[1]);
  }
  auto deadline = std::chrono::steady_clock::now() + TimeLimit;
  close(report[1]);
  if (pipeEnds[1] >= 0) {
    close(pipeEnds[1]);
  }
  ProgramRun run;
  if (options.output == Output::Pipe) {
    run.output = ReadUntil(pipeEnds[0], deadline);
  } else if (options.output == Output::LeavingReader) {
    pollfd ready{pipeEnds[0], POLLIN, 0};
    char first[16];
    if (poll(&ready, 1, 60 * 1000) > 0) {
      ssize_t got = read(pipeEnds[0], first, sizeof first);
      static_cast<void>(got);
    }
  }
  if (pipeEnds[0] >= 0) {
    close(pipeEnds[0]);
  }
  WaitUntil(child, deadline, run);
  run.setupError = ReadUntil(report[0], deadline);
  close(report[0]);
  if (options.output == Output::File) {
    run.output = ReadWholeFile(work.Path("stdout"));
  }
  run.errors = ReadWholeFile(work.Path("stderr"));
  return run;
}

std::vector<std::string> ProgramRunner() {
  std::vector<std::string> runner;
  std::string_view words = CPUTOPO_PROGRAM_RUNNER;
  while (!words.empty()) {
    size_t bar = words.find('|');
    runner.emplace_back(words.substr(0, bar));
    words = bar == std::string_view::npos ? "" : words.substr(bar + 1);
  }
  return runner;
}

}  // namespace

bool RunsUnderEmulation() { return !ProgramRunner().empty(); }

ProgramRun RunProgram(const ProgramOptions& options) {
  std::vector<std::string> argv = options.wrapper;
  std::vector<std::string> runner = ProgramRunner();
  argv.insert(argv.end(), runner.begin(), runner.end());
  argv.push_back(CPUTOPO_PROGRAM);
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  return Run(std::move(argv), options);
}

ProgramRun RunCommand(const std::vector<std::string>& command) { return Run(command, {}); }

bool HaveCommand(const std::string& name) {
  ProgramRun run = RunCommand({"sh", "-c", "command -v \"$0\"", name});
  return run.Succeeded();
}
