#pragma once

#include <functional>
#include <string>

// What `body` returns when it runs in a child process whose openat2 fails with `error` (ENOSYS
// as on kernels before 5.6, EPERM as under a seccomp filter); "child failed" when it could not.
std::string WithoutOpenat2(int error, const std::function<std::string()>& body);
