#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/sysfs_topology.h"

// A sysfs tree served from memory through the layer's file seam. Every call is counted and
// logged; any one can be made to fail with a chosen errno, and the tree can be changed between
// two calls. Reads hand out at most a page each, as sysfs does.
class MemoryFiles {
 public:
  enum class Call { OpenRoot, Open, Read, ReadEntries };

  struct LoggedCall {
    Call call;
    std::string path;  // relative to the root; "" for the root itself, DIR/. for "." below DIR
  };

  MemoryFiles() = default;
  // The files, directories and symbolic links of a tree on disk, such as one that TempTree
  // holds. A link is listed in its directory; opening it fails as leading out of the tree, as
  // sysfs's links to other folders do beneath the one opened.
  explicit MemoryFiles(const std::string& diskRoot);

  void Write(const std::string& path, const std::string& content);
  // Removes a file, or a directory with all it holds.
  void Remove(const std::string& path);
  // The files and directories of `other` from now on; what is open stays open.
  void ServeTreeOf(const MemoryFiles& other);

  // Call `number` (counting from 1) and the `times` - 1 after it fail with `error`; with
  // `times` 0, every call from there on.
  void FailCall(unsigned number, int error, unsigned times = 1);
  // Call `number` of each reading, counting from 1 at its open of the root, fails with the
  // errno that `errorOf` gives it, 0 for none; a failure that FailCall chose comes first.
  void FailInEachReading(std::function<int(unsigned number)> errorOf);
  // `change` runs just before call `number`.
  void ChangeBeforeCall(unsigned number, std::function<void(MemoryFiles&)> change);
  // `change` runs during pause `number` (counting from 1) of the layer's waits for the kernel,
  // which take no time here.
  void ChangeDuringPause(unsigned number, std::function<void(MemoryFiles&)> change);

  // The layer's read of this tree, with the calls counted and logged afresh.
  SysfsTopology Read(LayerHeap& heap = SystemLayerHeap());

  const std::vector<LoggedCall>& Log() const { return log_; }
  // The pauses of the last read, in milliseconds; none are in the log.
  const std::vector<uint32_t>& Pauses() const { return pauses_; }
  int OpenDescriptors() const { return static_cast<int>(open_.size()); }

  size_t pageSize = 4096;

 private:
  struct Descriptor {
    std::string path;
    std::string content;  // as it was when opened
    bool directory = false;
    size_t offset = 0;
  };

  static MemoryFiles* served_;
  static int ServeOpenRoot(const char* root);
  static int ServeOpen(int directory, const char* relativePath, bool asDirectory);
  static long ServeRead(int file, char* bytes, size_t count);
  static long ServeReadEntries(int directory, char* bytes, size_t count);
  static void ServeClose(int descriptor);
  static void ServePause(uint32_t milliseconds);

  // The failure for the call about to be made, 0 for none; runs a change due before it.
  int Next(Call call, const std::string& path);
  // The open descriptor a call is made on, or none, with `error` set, when there is no such
  // descriptor, it is of the wrong kind for the call (a read of a directory, a listing of a
  // file), or the call is to fail.
  Descriptor* Calling(Call call, int descriptor, int& error);
  int OpenPath(const std::string& path, bool asDirectory);
  bool IsDirectory(const std::string& path) const;

  std::map<std::string, std::string> files_;
  std::set<std::string> directories_ = {""};
  std::set<std::string> links_;
  std::map<int, Descriptor> open_;
  int nextDescriptor_ = 1000;
  std::vector<LoggedCall> log_;
  unsigned failFrom_ = 0;
  unsigned failTimes_ = 0;
  int failError_ = 0;
  std::function<int(unsigned)> failInReading_;
  unsigned callOfReading_ = 0;
  std::map<unsigned, std::function<void(MemoryFiles&)>> changes_;
  std::vector<uint32_t> pauses_;
  std::map<unsigned, std::function<void(MemoryFiles&)>> pauseChanges_;
};

// How many of the logged calls are of `call` on `path`.
unsigned CountCalls(const std::vector<MemoryFiles::LoggedCall>& log, MemoryFiles::Call call,
                    const std::string& path);
