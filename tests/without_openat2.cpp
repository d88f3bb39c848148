/*
 * Runs a test body in a forked child whose seccomp filter makes openat2 fail, and brings its
 * string back through a pipe. An installed filter cannot be removed, so the child keeps the
 * restriction out of the test process.
 */
#include "tests/without_openat2.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <iterator>

std::string WithoutOpenat2(int error, const std::function<std::string()>& body) {
  int ends[2];
  if (pipe(ends) != 0) {
    return "child failed";
  }
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    // Loads the system call number; openat2 falls through to the errno result, and any other
    // number skips one instruction to be allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xFFFF)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without no_new_privs, an unprivileged process may not install a filter.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
      _exit(1);
    }
    std::string result = body();
    bool written =
        write(ends[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    _exit(written ? 0 : 1);
  }
  // While the parent held this end open, its read loop would never see the end of the data.
  close(ends[1]);
  std::string result;
  char buffer[4096];
  ssize_t got = 0;
  // Reading comes before waitpid, since a child with more output than the pipe holds would block
  // until someone reads.
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
    result.append(buffer, static_cast<size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "child failed";
}
