#include "platform/linux/windows_errors.h"

#include <cerrno>

DWORD ErrorFromErrno(int error) {
  if (error == ENOENT || error == ENOTDIR) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (error == EACCES || error == EPERM) {
    return ERROR_ACCESS_DENIED;
  }
  if (error == ENOMEM) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_NOT_SUPPORTED;
}
