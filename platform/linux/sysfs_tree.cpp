#include "platform/linux/sysfs_tree.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "platform/linux/sysfs_parse.h"
#include "platform/linux/windows_errors.h"

namespace {

// The longest relative path the layer forms, "cpu4294967295/cache/index4294967295/..." with
// the longest attribute name, fits several times over.
constexpr size_t PathCapacity = 160;

struct TreePath {
  char bytes[PathCapacity];
  bool fits = false;
};

TreePath FormatPath(const char* format, va_list arguments) {
  TreePath path;
  int length = std::vsnprintf(path.bytes, sizeof path.bytes, format, arguments);
  path.fits = length >= 0 && static_cast<size_t>(length) < sizeof path.bytes;
  return path;
}

// Once a read has failed or met a change, the reading's outcome is decided: nothing more is read.
bool Decided(const SysfsTree& tree) { return tree.failure != 0 || tree.changed; }

bool ReadText(SysfsTree& tree, int directory, std::string_view& text, const char* format,
              va_list arguments) {
  if (Decided(tree)) {
    return false;
  }
  TreePath path = FormatPath(format, arguments);
  if (!path.fits) {
    NoteFileError(tree, ENAMETOOLONG, FileStep::Open);
    return false;
  }
  if (!ReadSysfsText(tree.files, directory, path.bytes, *tree.text)) {
    NoteFileError(tree, tree.text->error, tree.text->failedStep);
    return false;
  }
  text = tree.text->View();
  return true;
}

// The root and the cpu directory must be there: without them no CPU can be known, so their
// absence is an error of its own.
uint32_t NoteMissingDirectory(SysfsTree& tree, int error) {
  NoteFileError(tree, error, FileStep::Open);
  if (tree.failure != 0) {
    return tree.failure;
  }
  return tree.changed ? ERROR_RETRY : ERROR_FILE_NOT_FOUND;
}

}  // namespace

SysfsTree::~SysfsTree() {
  for (int directory : {nodeDirectory, cpuDirectory, rootDirectory}) {
    if (directory >= 0) {
      files.Close(directory);
    }
  }
  if (text) {
    text->~SysfsText();
  }
  heap.Release(text);
}

uint32_t OpenSysfsTree(const char* root, SysfsTree& tree) {
  void* buffer = tree.heap.Resize(nullptr, sizeof(SysfsText));
  if (!buffer) {
    tree.heap.exhausted = true;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  tree.text = new (buffer) SysfsText;
  tree.rootDirectory = tree.files.OpenRoot(root);
  if (tree.rootDirectory < 0) {
    return NoteMissingDirectory(tree, -tree.rootDirectory);
  }
  tree.cpuDirectory = tree.files.Open(tree.rootDirectory, "devices/system/cpu", true);
  if (tree.cpuDirectory < 0) {
    return NoteMissingDirectory(tree, -tree.cpuDirectory);
  }
  tree.nodeDirectory = tree.files.Open(tree.rootDirectory, "devices/system/node", true);
  if (tree.nodeDirectory < 0) {
    NoteFileError(tree, -tree.nodeDirectory, FileStep::Open);
  }
  return 0;
}

void NoteFileError(SysfsTree& tree, int error, FileStep step) {
  switch (ClassifyFileError(error, step)) {
    case FileOutcome::Absent:
      break;
    case FileOutcome::Changed:
      tree.changed = true;
      break;
    case FileOutcome::Failed:
      if (tree.failure == 0) {
        tree.failure = ErrorFromErrno(error);
      }
      break;
  }
}

bool ReadTreeText(SysfsTree& tree, int directory, std::string_view& text, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  bool read = ReadText(tree, directory, text, format, arguments);
  va_end(arguments);
  return read;
}

bool ReadTreeNumber(SysfsTree& tree, int directory, uint64_t& value, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string_view text;
  bool read = ReadText(tree, directory, text, format, arguments);
  va_end(arguments);
  return read && ParseDecimal(text, value);
}

bool ReadTreeCpuSet(SysfsTree& tree, int directory, CpuSetParser parse, CpuSet& set,
                    const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string_view text;
  bool read = ReadText(tree, directory, text, format, arguments);
  va_end(arguments);
  return read && parse(text, set);
}

void ListTreeEntries(SysfsTree& tree, int directory, std::string_view prefix,
                     HeapArray<uint32_t>& numbers, const char* format, ...) {
  numbers.clear();
  if (Decided(tree)) {
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  TreePath path = FormatPath(format, arguments);
  va_end(arguments);
  if (!path.fits) {
    NoteFileError(tree, ENAMETOOLONG, FileStep::Open);
  } else if (!ListNumberedEntries(tree.files, directory, path.bytes, prefix, numbers, *tree.text)) {
    NoteFileError(tree, tree.text->error, tree.text->failedStep);
  }
}
