#include "platform/linux/reading_outcome.h"

#include <cerrno>

#include "platform/linux/windows_errors.h"

FileOutcome ClassifyFileError(int error, FileStep step) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EXDEV:   // a link that leads out of the tree
    case ELOOP:   // a link where none is followed
    case EAGAIN:  // a FIFO or device with nothing to give
      return FileOutcome::Absent;
    case EINVAL:  // an attribute with no value the kernel can show
      // The step matters for this error alone: from an open or a listing it fails the reading.
      return step == FileStep::Read ? FileOutcome::Absent : FileOutcome::Failed;
    case ENODEV:
      return FileOutcome::Changed;
    default:
      return FileOutcome::Failed;
  }
}

uint32_t ErrorOfFailedCall(int error) {
  switch (error) {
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
      // No branch may give 0, because a zero `failure` means that no call has failed yet.
      return ERROR_NOT_SUPPORTED;
  }
}

void NoteFailedCall(ReadingOutcome& outcome, int error, FileStep step) {
  switch (ClassifyFileError(error, step)) {
    case FileOutcome::Absent:
      break;  // a fact of the machine, for the reader to go on without the file
    case FileOutcome::Changed:
      NoteChange(outcome);
      break;
    case FileOutcome::Failed:
      if (outcome.failure == 0) {
        outcome.failure = ErrorOfFailedCall(error);
      }
      break;
  }
}

void NoteChange(ReadingOutcome& outcome) { outcome.changed = true; }

void NoteMemoryExhausted(ReadingOutcome& outcome) { outcome.memoryExhausted = true; }

void NoteDisagreement(ReadingOutcome& outcome) { outcome.disagrees = true; }

void NoteCpusFound(ReadingOutcome& outcome, CpusFound cpus) { outcome.cpus = cpus; }

bool ReadingDecided(const ReadingOutcome& outcome) {
  return outcome.memoryExhausted || outcome.failure != 0 || outcome.changed;
}

uint32_t ReadingCode(const ReadingOutcome& outcome) {
  if (outcome.memoryExhausted) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (outcome.failure != 0) {
    return outcome.failure;
  }
  switch (outcome.cpus) {
    case CpusFound::None:
      return ERROR_FILE_NOT_FOUND;
    case CpusFound::NoneOnline:
      return ERROR_NOT_SUPPORTED;
    case CpusFound::Online:
      break;
  }
  return 0;
}

bool OnlyDisagrees(const ReadingOutcome& outcome) {
  return !ReadingDecided(outcome) && outcome.disagrees;
}
