/*
 * Maps errno values to Windows error codes, several causes sharing one code. Anything unlisted, 0
 * included, becomes ERROR_NOT_SUPPORTED, so call it only for a real failure.
 */
#include "platform/linux/windows_errors.h"

#include <cerrno>

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case EIO:
      return ERROR_IO_DEVICE;
    default:
      return ERROR_NOT_SUPPORTED;
  }
}
