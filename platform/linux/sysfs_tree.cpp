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

bool ReadText(SysfsTree& tree, int directory, std::string_view& text, const char* format,
              va_list arguments) {
  TreePath path = FormatPath(format, arguments);
  if (!path.fits) {
    tree.text->length = 0;
    tree.text->error = ENAMETOOLONG;
    return false;
  }
  if (!ReadSysfsText(directory, path.bytes, *tree.text)) {
    return false;
  }
  text = tree.text->View();
  return true;
}

}  // namespace

SysfsTree::~SysfsTree() {
  CloseDirectory(nodeDirectory);
  CloseDirectory(cpuDirectory);
  CloseDirectory(rootDirectory);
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
  tree.rootDirectory = OpenRootDirectory(root);
  if (tree.rootDirectory < 0) {
    return ErrorFromErrno(-tree.rootDirectory);
  }
  tree.cpuDirectory = OpenDirectoryBeneath(tree.rootDirectory, "devices/system/cpu");
  if (tree.cpuDirectory < 0) {
    return ErrorFromErrno(-tree.cpuDirectory);
  }
  tree.nodeDirectory = OpenDirectoryBeneath(tree.rootDirectory, "devices/system/node");
  return 0;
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

int ListTreeEntries(SysfsTree& tree, int directory, std::string_view prefix,
                    HeapArray<uint32_t>& numbers, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  TreePath path = FormatPath(format, arguments);
  va_end(arguments);
  if (!path.fits) {
    numbers.clear();
    return -ENAMETOOLONG;
  }
  return ListNumberedEntries(directory, path.bytes, prefix, numbers, *tree.text);
}
