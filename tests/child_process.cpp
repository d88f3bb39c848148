/*
 * Runs code in forked children and brings its text back through a pipe, gives a process private
 * mounts, and installs seccomp filters that make chosen system calls fail. The mount functions
 * return an empty string on success, else the failed step with errno's text. An installed filter
 * cannot be taken off again, so the probe and WithoutOpenat2 install theirs inside InChild, where
 * it ends with the child.
 */
#include "tests/child_process.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::string Failed(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool WriteFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  bool written =
      fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) {
    close(fd);
  }
  return written;
}

}  // namespace

std::string InChild(const std::function<std::string()>& body) {
  int ends[2];
  if (pipe(ends) != 0) {
    return "child failed: " + Failed("pipe");
  }
  pid_t child = fork();
  if (child < 0) {
    std::string why = "child failed: " + Failed("fork");
    close(ends[0]);
    close(ends[1]);
    return why;
  }
  if (child == 0) {
    close(ends[0]);
    std::string result = body();
    bool written =
        write(ends[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    // _exit skips the exit handlers and stream buffers inherited from the parent, which would
    // otherwise be run or flushed a second time.
    _exit(written ? 0 : 1);
  }
  // While the parent still holds a write end, read never sees the end of the pipe and the loop
  // below would hang.
  close(ends[1]);
  std::string result;
  char buffer[4096];
  ssize_t got = 0;
  // The pipe is drained before waiting: a child whose result overfills it blocks in write, so
  // calling waitpid first would deadlock.
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
    result.append(buffer, static_cast<size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) {
    return "child failed: " + Failed("waitpid");
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "child failed";
}

std::string EnterOwnMountNamespace() {
  // The ids are read before unshare, because in a new user namespace without a map both show the
  // overflow id.
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) {
      return Failed("no mount namespace") +
             " (root needs CAP_SYS_ADMIN, which a container may withhold)";
    }
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return Failed("no user namespace for an ordinary user") +
             " (the kernel must allow unprivileged user namespaces: user.max_user_namespaces "
             "above 0, kernel.unprivileged_userns_clone=1 where it exists, "
             "kernel.apparmor_restrict_unprivileged_userns=0 where AppArmor has it; or run as "
             "root)";
    }
    // The kernel takes an unprivileged gid_map only once setgroups is denied, hence the order. For
    // uid 1000 the text "0 1000 1" maps one id: 0 inside, 1000 outside.
    if (!WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return Failed("cannot map this user in its user namespace");
    }
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    bool notAMount = errno == EINVAL;
    return Failed("cannot keep mounts to this namespace") +
           (notAMount ? " (/ is not a mount point, as in a plain chroot: bind-mount the root "
                        "onto itself before entering it, mount --bind ROOT ROOT)"
                      : "");
  }
  return "";
}

std::string BindMount(const std::string& source, const std::string& target) {
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return Failed(("cannot mount " + source + " over " + target).c_str());
  }
  return "";
}

// The program loads the call number, tests it against each call, then allows or refuses. With two
// calls the tests at 1 and 2 jump 2 and 1 instructions ahead, both to the refusal at 4, past the
// allowance at 3. Jump offsets are 8 bits wide, so at most 255 calls fit.
bool RefuseSystemCalls(const std::vector<long>& calls, int error) {
  std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  auto left = static_cast<uint8_t>(calls.size());
  for (long call : calls) {
    // a match jumps to the refusal, past the remaining tests and the allowance
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), left, 0));
    --left;
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xFFFF)));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  // An unprivileged process may install a filter only after setting no_new_privs, so that comes
  // first.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

bool CanRefuseSystemCalls() {
  // The probe runs once per process and its answer is kept; a child that fails counts as "no".
  static const bool can =
      InChild([] {
        return std::string(RefuseSystemCalls({SYS_openat2}, ENOSYS) ? "yes" : "no");
      }) == "yes";
  return can;
}

bool HaveOpenat2() {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH;
  long fd = syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
  if (fd >= 0) {
    close(static_cast<int>(fd));
  }
  return fd >= 0;
}

std::string WithoutOpenat2(int error, const std::function<std::string()>& body) {
  return InChild([&] { return RefuseSystemCalls({SYS_openat2}, error) ? body() : "no filter"; });
}
