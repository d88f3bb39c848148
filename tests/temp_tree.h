#pragma once

#include <string>

// A directory tree made for one test and removed after it. Trees live in the build tree's
// scratch folder, never in /tmp, and a tree that a killed test process left behind is removed
// by the next test process to make one.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  // Writes a file, making its directories.
  void File(const std::string& relative, const std::string& content) const;
  void Directory(const std::string& relative) const;
  void Symlink(const std::string& relative, const std::string& target) const;
  void Remove(const std::string& relative) const;

 private:
  std::string root_;
};

// A file's whole content; "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);
