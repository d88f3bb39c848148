#pragma once

#include <functional>
#include <string>
#include <vector>

// Code run in a child process of its own, where system calls can be refused without touching
// the test process.

// What `body` returns when run in a child; "child failed" and why when the child could not run
// it.
std::string InChild(const std::function<std::string()>& body);

// Puts this process in a mount namespace of its own, where its mounts touch no other process:
// as root directly, else in a new user namespace that maps this user to root. Returns "", or
// why it cannot (a kernel that refuses unprivileged user namespaces, say).
std::string EnterOwnMountNamespace();

// Mounts `source`, with whatever is mounted below it, over `target` in this process's own mount
// namespace; "" or why it cannot.
std::string BindMount(const std::string& source, const std::string& target);

// Makes every later call of the given system calls, in this process, fail with `error`; false
// when the kernel would not take the filter. For use inside InChild.
bool RefuseSystemCalls(const std::vector<long>& calls, int error);

// Whether RefuseSystemCalls works here; not under qemu-user, whose filters would bind the
// emulator itself.
bool CanRefuseSystemCalls();

// Whether this process has openat2 (kernels since 5.6; not qemu-user 7).
bool HaveOpenat2();

// What `body` returns in a child whose openat2 fails with `error`: ENOSYS as on kernels before
// 5.6, EPERM as under a seccomp filter.
std::string WithoutOpenat2(int error, const std::function<std::string()>& body);
