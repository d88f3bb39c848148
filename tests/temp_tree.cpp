/*
 * Makes, fills and deletes directory trees for tests under CPUTOPO_SCRATCH_DIR. The first tree a
 * process makes also creates that folder and sweeps out trees whose process has ended. The
 * constructor puts the process id into each name and the sweep parses it back, so the two must
 * agree on the format.
 */
#include "tests/temp_tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char* const TreePrefix = "tree-";

// Trees are named tree-PID-XXXXXX, so the ones whose process has gone can be told apart.
void RemoveAbandonedTrees(const fs::path& scratch) {
  // With an error code passed in, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(scratch, error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(TreePrefix, 0) != 0) {
      continue;
    }
    // Parsing stops at the second dash, so "tree-4711-a1B2c3" gives 4711. A name without digits
    // gives 0, which the next test rejects because kill would take 0 as the caller's whole process
    // group.
    long pid = std::strtol(name.c_str() + std::strlen(TreePrefix), nullptr, 10);
    // Signal 0 delivers nothing and only checks that the process exists. EPERM means it lives
    // under another user, so ESRCH alone marks a tree as abandoned.
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      fs::remove_all(entry.path(), ignored);
    }
  }
}

const fs::path& ScratchDirectory() {
  static const fs::path scratch = [] {
    fs::path path = CPUTOPO_SCRATCH_DIR;
    std::error_code error;
    fs::create_directories(path, error);
    RemoveAbandonedTrees(path);
    return path;
  }();
  return scratch;
}

}  // namespace

TempTree::TempTree() {
  std::string pattern =
      (ScratchDirectory() / (TreePrefix + std::to_string(getpid()) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so afterwards the pattern holds the real directory name.
  if (!mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot make a directory in " << ScratchDirectory();
  }
  root_ = pattern;
}

TempTree::~TempTree() {
  // Errors are swallowed because an exception leaving a destructor would end the test process.
  std::error_code ignored;
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

void TempTree::File(const std::string& relative, const std::string& content) const {
  fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file << content;
  EXPECT_TRUE(file.good()) << "cannot write " << path;
}

void TempTree::Directory(const std::string& relative) const {
  fs::create_directories(Path(relative));
}

void TempTree::Symlink(const std::string& relative, const std::string& target) const {
  fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  fs::create_symlink(target, path);
}

void TempTree::Remove(const std::string& relative) const { fs::remove_all(Path(relative)); }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}
