/*
 * Turns the text form of a machine's devices/system tree into files, directories and links in
 * memory, and writes such a tree to disk. The reader goes line by line: a heading opens an entry,
 * and the "|" lines after a file's heading are unescaped and appended to it. The first bad line
 * ends the reading and is reported in `error`. Paths and link targets are checked only while
 * reading, so the writer relies on a tree that passed those checks.
 */
#include "tests/machine_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const NoNewline = "\\ no newline at end";

// The byte of two hex digits at `at`; false where there are not two.
bool HexByte(const std::string& line, size_t at, char& byte) {
  // `at` may equal the line's length but not exceed it. The end is clamped to the line, and
  // parsing must stop exactly two characters on, so "4" and "4g" are both refused.
  unsigned value = 0;
  const char* end = line.data() + std::min(at + 2, line.size());
  auto [stop, error] = std::from_chars(line.data() + at, end, value, 16);
  byte = static_cast<char>(value);
  return error == std::errc() && stop == line.data() + at + 2;
}

// One line of a file's content as the text writes it, back to its bytes: \\ a backslash, \0 a
// NUL, \xHH any other byte. False for any other escape.
bool Unescape(const std::string& line, std::string& bytes) {
  // Appends to `bytes`, and after a bad escape leaves what came before it. For \x41 at index 0 the
  // digits are read from 2, `i` moves to 3 and the loop steps it to 4.
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      bytes += line[i];
      continue;
    }
    if (i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '0')) {
      bytes += line[i + 1] == '0' ? '\0' : '\\';
      i += 1;
    } else if (char byte = 0;
               i + 1 < line.size() && line[i + 1] == 'x' && HexByte(line, i + 2, byte)) {
      bytes += byte;
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// The names of a relative path, each neither empty nor "."; none for a path that is empty, is
// absolute or ends in "/".
bool SplitPath(const std::string& path, std::vector<std::string>& names) {
  // The trailing slash needs its own test: getline yields just "a" for "a/", with no empty part
  // after it.
  if (path.empty() || path.front() == '/' || path.back() == '/') {
    return false;
  }
  std::istringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == ".") {
      return false;
    }
    names.push_back(part);
  }
  return true;
}

// Refuses ".." even where it would stay inside, so a place has one spelling and paths can be
// compared as strings to find duplicates.
bool SafePath(const std::string& path) {
  std::vector<std::string> names;
  return SplitPath(path, names) && std::count(names.begin(), names.end(), "..") == 0;
}

// Whether `target`, followed from the directory of the link at `path`, stays in the tree.
bool TargetWithin(const std::string& path, const std::string& target) {
  std::vector<std::string> at;
  std::vector<std::string> steps;
  if (!SplitPath(path, at) || !SplitPath(target, steps)) {
    return false;
  }
  // Drops the link's own name, as a relative target starts from its directory. From
  // cpu/cpu3/cache, "../../cpu0" leads to cpu/cpu0; a fourth ".." in a row would find `at` empty
  // and fail.
  at.pop_back();
  for (const std::string& step : steps) {
    if (step != "..") {
      at.push_back(step);
    } else if (at.empty()) {
      return false;
    } else {
      at.pop_back();
    }
  }
  // A target that ends at the tree's top itself is refused too.
  return !at.empty();
}

}  // namespace

MachineTree ReadMachineText(const std::string& text) {
  MachineTree tree;
  std::istringstream lines(text);
  std::string line;
  // Null before the first file and after a directory or link, so that content there is refused.
  std::string* file = nullptr;
  bool ended = false;  // the current file's last line had no newline
  for (unsigned number = 1; std::getline(lines, line); ++number) {
    // Returns a copy of the tree with what was read so far, so callers must look at `error` first.
    auto fail = [&](const std::string& why) {
      tree.error = "line " + std::to_string(number) + ": " + why + ": " + line;
      return tree;
    };
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (line.front() == '|' || line == NoNewline) {
      if (file == nullptr || ended) {
        return fail("content outside a file");
      }
      if (line == NoNewline) {
        // Each "|" line added a newline, which the marker takes off again: "|abc" and the marker
        // give "abc". With no line before it there is nothing to take off, and `ended` keeps a
        // second marker from removing a real byte.
        if (file->empty()) {
          return fail("an empty file has no last line");
        }
        file->pop_back();
        ended = true;
      } else if (!Unescape(line.substr(1), *file)) {
        return fail("an escape other than \\\\, \\0 or \\xHH");
      } else {
        *file += '\n';
      }
      continue;
    }
    size_t space = line.find(' ');
    std::string kind = line.substr(0, space);
    std::string path = space == std::string::npos ? "" : line.substr(space + 1);
    std::string target;
    // A link's path ends at the next space, so it cannot contain one, though its target and the
    // path of a file or directory can.
    if (kind == "link") {
      size_t apart = path.find(' ');
      target = apart == std::string::npos ? "" : path.substr(apart + 1);
      path = path.substr(0, apart);
    }
    if (kind != "file" && kind != "dir" && kind != "link") {
      return fail("neither a file, a directory, a link nor a line of one");
    }
    if (!SafePath(path)) {
      return fail("a path that is empty, absolute or leaves the tree");
    }
    if (kind == "link" && !TargetWithin(path, target)) {
      return fail("a link whose target is empty, absolute or leaves the tree");
    }
    if (tree.files.count(path) != 0 || tree.directories.count(path) != 0 ||
        tree.links.count(path) != 0) {
      return fail("a path given twice");
    }
    file = nullptr;
    ended = false;
    if (kind == "dir") {
      tree.directories.insert(path);
    } else if (kind == "link") {
      tree.links[path] = target;
    } else {
      // Creates the entry at once, so a file without content lines exists and is empty.
      file = &tree.files[path];
    }
  }
  return tree;
}

std::string WriteMachineTree(const MachineTree& tree, const std::string& sysRoot) {
  const fs::path base = fs::path(sysRoot) / "devices/system";
  std::error_code error;
  for (const std::string& path : tree.directories) {
    // create_directories also returns false when the directory is already there; only the error
    // code tells a failure.
    if (!fs::create_directories(base / path, error) && error) {
      return "cannot make " + (base / path).string() + ": " + error.message();
    }
  }
  for (const auto& [path, content] : tree.files) {
    fs::path target = base / path;
    if (!fs::create_directories(target.parent_path(), error) && error) {
      return "cannot make " + target.parent_path().string() + ": " + error.message();
    }
    std::ofstream file(target, std::ios::binary);
    file << content;
    // Closing flushes the buffer, so a write that fails only then is still seen by the test below.
    file.close();
    if (!file) {
      return "cannot write " + target.string() + ": " + std::strerror(errno);
    }
  }
  // Links come last, so no file or directory above is written through one. The targets need not
  // exist.
  for (const auto& [path, target] : tree.links) {
    fs::path link = base / path;
    if (!fs::create_directories(link.parent_path(), error) && error) {
      return "cannot make " + link.parent_path().string() + ": " + error.message();
    }
    fs::create_symlink(target, link, error);
    if (error) {
      return "cannot link " + link.string() + ": " + error.message();
    }
  }
  return "";
}
