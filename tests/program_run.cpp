#include "tests/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "tests/child_process.h"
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

// What the child reports through its report pipe before it ends: a namespace that cannot be
// had, which the test skips on, or a failure of the runner itself, which fails the test.
constexpr char HarnessFailure = '!';

// In the child: reports `why` through `report` and ends.
[[noreturn]] void Report(int report, const std::string& why) {
  ssize_t ignored = write(report, why.data(), why.size());
  static_cast<void>(ignored);
  _exit(127);
}

[[noreturn]] void FailHarness(int report, const std::string& step) {
  Report(report, HarnessFailure + step + ": " + std::strerror(errno));
}

// Opens `path` onto `target`; in the child, a failure ends it.
void Redirect(int report, const std::string& path, int flags, int target) {
  int fd = open(path.c_str(), flags, 0600);
  if (fd < 0 || dup2(fd, target) < 0) {
    FailHarness(report, "open " + path);
  }
  close(fd);
}

void SetUpOutput(int report, Output kind, const std::string& file, const int (&pipeEnds)[2]) {
  switch (kind) {
    case Output::File:
      Redirect(report, file, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
      break;
    case Output::DevNull:
      Redirect(report, "/dev/null", O_WRONLY, STDOUT_FILENO);
      break;
    case Output::DevFull:
      Redirect(report, "/dev/full", O_WRONLY, STDOUT_FILENO);
      break;
    case Output::Closed:
      close(STDOUT_FILENO);
      break;
    case Output::Pipe:
    case Output::SlowPipe:
    case Output::GonePipe:
    case Output::LeavingReader:
      if (dup2(pipeEnds[1], STDOUT_FILENO) < 0) {
        FailHarness(report, "dup2");
      }
      break;
  }
}

// The tree as /sys, and the further mounts, in a mount namespace of the child's own.
void ShowTree(int report, const ProgramOptions& options) {
  std::string why = EnterOwnMountNamespace();
  for (const auto& [source, target] : options.binds) {
    if (why.empty()) {
      why = BindMount(source, target);
    }
  }
  if (why.empty()) {
    why = BindMount(options.sysRoot, "/sys");
  }
  if (!why.empty()) {
    Report(report, why);
  }
}

[[noreturn]] void RunChild(std::vector<std::string> argv, const ProgramOptions& options,
                           const TempTree& work, const int (&pipeEnds)[2], int report) {
  setpgid(0, 0);  // so that a run past its time is killed with everything it started
  Redirect(report, work.Path("stderr"), O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
  SetUpOutput(report, options.output, work.Path("stdout"), pipeEnds);
  if (pipeEnds[0] >= 0) {
    close(pipeEnds[0]);
  }
  signal(SIGPIPE, SIG_DFL);  // as a shell would leave it
  if (!options.sysRoot.empty()) {
    ShowTree(report, options);
  }
  std::vector<char*> arguments = Pointers(argv);
  if (options.environment) {
    std::vector<std::string> environment = *options.environment;
    execvpe(arguments[0], arguments.data(), Pointers(environment).data());
  } else {
    execvp(arguments[0], arguments.data());
  }
  FailHarness(report, std::string("exec ") + arguments[0]);
}

// A run that the runner could not make: the test fails, saying why.
ProgramRun HarnessFailed(const std::string& why) {
  ProgramRun run;
  run.errors = "the runner failed: " + why;
  return run;
}

// Reads a pipe to its end, or until the deadline; slowly, a little at a time with a pause
// after each, when asked.
std::string ReadUntil(int fd, std::chrono::steady_clock::time_point deadline, bool slowly = false) {
  std::string text;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) {
      continue;
    }
    ssize_t got = read(fd, buffer, slowly ? 512 : sizeof buffer);
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
    if (slowly) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return text;
}

// The smallest pipe the kernel makes, its writing end non-blocking, as some shells and
// terminals hand it on.
bool MakeSlowPipe(const int (&pipeEnds)[2]) {
  int flags = fcntl(pipeEnds[1], F_GETFL);
  return fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096) >= 0 && flags >= 0 &&
         fcntl(pipeEnds[1], F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits for the child's end, killing it at the deadline; false when it cannot be waited for.
bool WaitUntil(pid_t child, std::chrono::steady_clock::time_point deadline, ProgramRun& run) {
  int status = 0;
  pid_t waited = 0;
  while ((waited = waitpid(child, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-child, SIGKILL);
      waited = waitpid(child, &status, 0);
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (waited != child) {
    return false;
  }
  run.exited = WIFEXITED(status) && !run.timedOut;
  run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

ProgramRun Run(std::vector<std::string> argv, const ProgramOptions& options) {
  TempTree work;
  int pipeEnds[2] = {-1, -1};
  bool slow = options.output == Output::SlowPipe;
  bool piped = options.output == Output::Pipe || options.output == Output::GonePipe ||
               options.output == Output::LeavingReader || slow;
  int report[2] = {-1, -1};
  if ((piped && pipe(pipeEnds) != 0) || pipe2(report, O_CLOEXEC) != 0 ||
      (slow && !MakeSlowPipe(pipeEnds))) {
    return HarnessFailed(std::string("pipe: ") + std::strerror(errno));
  }
  if (options.output == Output::GonePipe) {
    close(pipeEnds[0]);
    pipeEnds[0] = -1;
  }
  pid_t child = fork();
  if (child < 0) {
    std::string why = std::string("fork: ") + std::strerror(errno);
    for (int fd : {pipeEnds[0], pipeEnds[1], report[0], report[1]}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    return HarnessFailed(why);
  }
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
  if (options.output == Output::Pipe || slow) {
    run.output = ReadUntil(pipeEnds[0], deadline, slow);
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
  if (!WaitUntil(child, deadline, run)) {
    std::string why = std::string("waitpid: ") + std::strerror(errno);
    close(report[0]);
    return HarnessFailed(why);
  }
  std::string reported = ReadUntil(report[0], deadline);
  close(report[0]);
  if (!reported.empty() && reported[0] == HarnessFailure) {
    return HarnessFailed(reported.substr(1));
  }
  run.setupError = reported;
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
