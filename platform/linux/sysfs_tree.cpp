/*
 * Turns printf-style paths into reads below a tree's open directory descriptors and gathers what
 * went wrong on the tree's one outcome. OpenSysfsTree must succeed first, since it makes the text
 * buffer that the reads dereference. The typed reads go through ReadText, which refuses to start
 * once the reading is decided; ListTreeEntries makes the same check itself. TakeTreeOutcome then
 * hands over the outcome and leaves a fresh one.
 */
#include "platform/linux/sysfs_tree.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "platform/linux/sysfs_parse.h"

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
  // vsnprintf returns the length the whole path needs without its NUL, so 159 characters fit in
  // the 160 bytes and 160 do not.
  path.fits = length >= 0 && static_cast<size_t>(length) < sizeof path.bytes;
  return path;
}

void NoteFailure(SysfsTree& tree, const FailedCall& failed) {
  if (failed.error != 0) {
    if (ClassifyFileError(failed.error, failed.step) == FileOutcome::Absent) {
      ++tree.absentFiles;
    }
    NoteFailedCall(tree.outcome, failed.error, failed.step);
  }
}

// The view given back points into the tree's shared buffer, so it must be parsed or copied before
// the next read.
bool ReadText(SysfsTree& tree, int directory, std::string_view& text, const char* format,
              va_list arguments) {
  if (TreeReadingDecided(tree)) {
    return false;
  }
  TreePath path = FormatPath(format, arguments);
  // Stands as the result when the path does not fit, so a truncated path is never opened and the
  // read counts as failed.
  FailedCall failed{ENAMETOOLONG, FileStep::Open};
  if (path.fits) {
    failed = ReadSysfsText(tree.files, directory, path.bytes, *tree.text);
  }
  NoteFailure(tree, failed);
  if (failed.error != 0) {
    return false;
  }
  text = tree.text->View();
  return true;
}

// The root and the cpu directory must be there: without them no CPU can be known.
bool NoteMissingDirectory(SysfsTree& tree, int error) {
  NoteFailure(tree, {error, FileStep::Open});
  NoteCpusFound(tree.outcome, CpusFound::None);
  return false;
}

}  // namespace

SysfsTree::~SysfsTree() {
  for (int directory : {nodeDirectory, cpuDirectory, rootDirectory}) {
    if (directory >= 0) {
      files.Close(directory);
    }
  }
  // The buffer was built by placement new on heap memory, so its destructor is run by hand before
  // the memory is released.
  if (text) {
    text->~SysfsText();
  }
  heap.Release(text);
}

bool OpenSysfsTree(const char* root, SysfsTree& tree) {
  void* buffer = tree.heap.Resize(nullptr, sizeof(SysfsText));
  if (!buffer) {
    tree.heap.exhausted = true;
    return false;
  }
  tree.text = new (buffer) SysfsText;
  tree.rootDirectory = tree.files.OpenRoot(root);
  if (tree.rootDirectory < 0) {
    // A failed open gives the error number negated: -2 becomes 2, ENOENT.
    return NoteMissingDirectory(tree, -tree.rootDirectory);
  }
  tree.cpuDirectory = tree.files.Open(tree.rootDirectory, "devices/system/cpu", true);
  if (tree.cpuDirectory < 0) {
    return NoteMissingDirectory(tree, -tree.cpuDirectory);
  }
  tree.nodeDirectory = tree.files.Open(tree.rootDirectory, "devices/system/node", true);
  // The reading goes on, and nodeDirectory keeps the negated error, which need not be -1; test it
  // for being below zero.
  if (tree.nodeDirectory < 0) {
    NoteFailure(tree, {-tree.nodeDirectory, FileStep::Open});
  }
  return true;
}

bool TreeReadingDecided(const SysfsTree& tree) {
  return ReadingDecided(tree.outcome) || tree.heap.exhausted;
}

ReadingOutcome TakeTreeOutcome(SysfsTree& tree) {
  ReadingOutcome taken = tree.outcome;
  if (tree.heap.exhausted) {
    NoteMemoryExhausted(taken);
  }
  // Neither the heap's exhausted flag nor absentFiles is reset, so after a heap that ran out later
  // reads are still refused.
  tree.outcome = ReadingOutcome{};
  return taken;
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
  // Text that does not parse gives false but notes nothing on the outcome, so the reading goes on.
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
  // Cleared before the check, so a refused listing leaves no numbers from an earlier call.
  numbers.clear();
  if (TreeReadingDecided(tree)) {
    return;
  }
  va_list arguments;
  va_start(arguments, format);
  TreePath path = FormatPath(format, arguments);
  va_end(arguments);
  FailedCall failed{ENAMETOOLONG, FileStep::Open};
  if (path.fits) {
    failed = ListNumberedEntries(tree.files, directory, path.bytes, prefix, numbers, *tree.text);
  }
  NoteFailure(tree, failed);
}
