/*
 * Turns the text form of a sysfs tree into a MachineTree and writes such a tree to disk.
 * ReadMachineText goes line by line, with `file` pointing at the content that '|' lines extend;
 * Unescape restores their bytes and SafePath vets each path before it is stored. WriteMachineTree
 * relies on that vetting, as it joins the paths to the root unchecked.
 */
#include "tests/machine_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char* const NoNewline = "\\ no newline at end";

// The byte of two hex digits at `at`; false where there are not two.
bool HexByte(const std::string& line, size_t at, char& byte) {
  unsigned value = 0;
  // Clamped to the line's end, so a cut-off escape reads no further.
  const char* end = line.data() + std::min(at + 2, line.size());
  auto [stop, error] = std::from_chars(line.data() + at, end, value, 16);
  byte = static_cast<char>(value);
  // from_chars is content with a single digit, so the stop position must show that both were used:
  // "\x2" ends one short and fails.
  return error == std::errc() && stop == line.data() + at + 2;
}

// One line of a file's content as the text writes it, back to its bytes: \\ a backslash, \0 a
// NUL, \xHH any other byte. False for any other escape.
bool Unescape(const std::string& line, std::string& bytes) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      bytes += line[i];
      continue;
    }
    if (i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '0')) {
      bytes += line[i + 1] == '0' ? '\0' : '\\';
      // Skips the escape's second character; the loop's own step passes the backslash. The hex
      // form skips three in the same way.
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

bool SafePath(const std::string& path) {
  // The trailing slash needs its own test because getline gives no empty part after it; "a//b" is
  // caught in the loop.
  if (path.empty() || path.front() == '/' || path.back() == '/') {
    return false;
  }
  std::istringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == "." || part == "..") {
      return false;
    }
  }
  return true;
}

}  // namespace

MachineTree ReadMachineText(const std::string& text) {
  MachineTree tree;
  std::istringstream lines(text);
  std::string line;
  std::string* file = nullptr;
  bool ended = false;  // the current file's last line had no newline
  for (unsigned number = 1; std::getline(lines, line); ++number) {
    // Returns a copy of the tree with the error set, including whatever was read before the bad
    // line.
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
        if (file->empty()) {
          return fail("an empty file has no last line");
        }
        // Takes back the newline that the last '|' line added: "0-1\n" becomes "0-1". `ended` then
        // refuses further content, which would otherwise be joined to that line.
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
    if (kind != "file" && kind != "dir") {
      return fail("neither a file, a directory nor a line of one");
    }
    if (!SafePath(path)) {
      return fail("a path that is empty, absolute or leaves the tree");
    }
    if (tree.files.count(path) != 0 || tree.directories.count(path) != 0) {
      return fail("a path given twice");
    }
    // A directory has no content, so a '|' line after "dir" must find no file.
    file = nullptr;
    ended = false;
    if (kind == "dir") {
      tree.directories.insert(path);
    } else {
      // The entry is made at once, so a "file" line with nothing after it gives an empty file. Map
      // entries do not move, which keeps the pointer good.
      file = &tree.files[path];
    }
  }
  return tree;
}

std::string WriteMachineTree(const MachineTree& tree, const std::string& sysRoot) {
  const fs::path base = fs::path(sysRoot) / "devices/system";
  std::error_code error;
  for (const std::string& path : tree.directories) {
    // create_directories also returns false when the directory is already there; only `error`
    // tells a failure.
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
    // Closing flushes the buffer, so a failed write, such as on a full disk, shows in the state
    // tested next. A failed open shows there too.
    file.close();
    if (!file) {
      return "cannot write " + target.string() + ": " + std::strerror(errno);
    }
  }
  return "";
}
