/*
 * Stands in for the kernel's files while the sysfs layer reads a tree. Read points `served_` at
 * this object and hands the layer a table of static functions, which find the object through that
 * pointer. Opens, reads and listings on a valid descriptor pass through Next, which numbers and
 * logs the call, runs a change due before it and picks an injected failure; only then is the tree
 * consulted. The tree is three containers of paths relative to the root, without a leading slash,
 * the root being "". Errors leave the served functions as negative errno values, as from raw
 * system calls.
 */
#include "tests/memory_files.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// A path without a slash has the root, "", as its parent, which is where the loops that climb with
// this stop.
std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string Joined(const std::string& base, const std::string& relative) {
  if (relative == ".") {
    return base;
  }
  return base.empty() ? relative : base + "/" + relative;
}

// The slash after the directory's name matters: cpu/cpu10 starts with cpu/cpu1 but is not within
// it. Everything is within "".
bool Within(const std::string& path, const std::string& directory) {
  return path == directory || directory.empty() ||
         (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
          path[directory.size()] == '/');
}

}  // namespace

// The seam takes plain functions, which carry no object, so the one being read is kept here. It is
// set only during Read, so two objects cannot be read at once.
MemoryFiles* MemoryFiles::served_ = nullptr;

MemoryFiles::MemoryFiles(const std::string& diskRoot) {
  // One more than the root's length also drops the slash after it; `diskRoot` must therefore not
  // end in one.
  const size_t prefix = fs::path(diskRoot).string().size() + 1;
  for (const auto& entry : fs::recursive_directory_iterator(diskRoot)) {
    std::string path = entry.path().string().substr(prefix);
    // Asked first because is_directory and is_regular_file follow links, and would record a link
    // to a folder as a folder.
    if (entry.is_symlink()) {
      links_.insert(path);
      continue;
    }
    if (entry.is_directory()) {
      directories_.insert(path);
    } else if (entry.is_regular_file()) {
      Write(path, ReadWholeFile(entry.path().string()));
    }
  }
}

// Every folder above the file is added too: cpu/cpu0/online brings cpu/cpu0, cpu and the root,
// which Remove("") may have taken away.
void MemoryFiles::Write(const std::string& path, const std::string& content) {
  files_[path] = content;
  for (std::string directory = Parent(path); !directory.empty(); directory = Parent(directory)) {
    directories_.insert(directory);
  }
  directories_.insert("");
}

void MemoryFiles::Remove(const std::string& path) {
  std::erase_if(files_, [&](const auto& file) { return Within(file.first, path); });
  std::erase_if(directories_,
                [&](const std::string& directory) { return Within(directory, path); });
  std::erase_if(links_, [&](const std::string& link) { return Within(link, path); });
}

// Only the tree is replaced. The log, the failures and the changes still due stay, so this can be
// called from within a change in the middle of a reading.
void MemoryFiles::ServeTreeOf(const MemoryFiles& other) {
  files_ = other.files_;
  directories_ = other.directories_;
  links_ = other.links_;
}

void MemoryFiles::FailCall(unsigned number, int error, unsigned times) {
  failFrom_ = number;
  failError_ = error;
  failTimes_ = times;
}

void MemoryFiles::FailInEachReading(std::function<int(unsigned number)> errorOf) {
  failInReading_ = std::move(errorOf);
}

void MemoryFiles::ChangeBeforeCall(unsigned number, std::function<void(MemoryFiles&)> change) {
  changes_[number] = std::move(change);
}

void MemoryFiles::ChangeDuringPause(unsigned number, std::function<void(MemoryFiles&)> change) {
  pauseChanges_[number] = std::move(change);
}

// Calls and pauses count from 1 again, but chosen failures and changes stay set and apply to the
// next Read as well. Open descriptors are not cleared, so one that the layer leaves open still
// shows in OpenDescriptors afterwards.
SysfsTopology MemoryFiles::Read(LayerHeap& heap) {
  static const SysfsFiles seam{ServeOpenRoot,    ServeOpen,  ServeRead,
                               ServeReadEntries, ServeClose, ServePause};
  log_.clear();
  pauses_.clear();
  served_ = this;
  SysfsTopology topology = ReadSysfsTopology("/sys", seam, heap);
  served_ = nullptr;
  return topology;
}

int MemoryFiles::Next(Call call, const std::string& path) {
  auto number = static_cast<unsigned>(log_.size() + 1);
  // The change runs before the failure is worked out and the tree is looked at, so this very call
  // already sees its effect.
  auto change = changes_.find(number);
  if (change != changes_.end()) {
    change->second(*this);
  }
  log_.push_back({call, path});
  // One Read may open the root several times; each such open starts a new reading at 1, while
  // `number` runs on.
  callOfReading_ = call == Call::OpenRoot ? 1 : callOfReading_ + 1;
  // FailCall(5, EIO, 2) fails calls 5 and 6 and lets 7 through. A failed call is logged and
  // counted like any other.
  bool failing =
      failFrom_ != 0 && number >= failFrom_ && (failTimes_ == 0 || number < failFrom_ + failTimes_);
  if (failing) {
    return failError_;
  }
  return failInReading_ ? failInReading_(callOfReading_) : 0;
}

bool MemoryFiles::IsDirectory(const std::string& path) const {
  return directories_.count(path) != 0;
}

int MemoryFiles::OpenPath(const std::string& path, bool asDirectory) {
  // A file standing where the path needs a folder gives ENOTDIR, as on Linux, rather than ENOENT.
  for (std::string above = Parent(path); !above.empty(); above = Parent(above)) {
    if (files_.count(above) != 0) {
      return -ENOTDIR;
    }
  }
  if (path.find("..") != std::string::npos || links_.count(path) != 0) {
    return -EXDEV;
  }
  Descriptor descriptor{path, "", IsDirectory(path), 0};
  auto file = files_.find(path);
  if (file != files_.end()) {
    if (asDirectory) {
      return -ENOTDIR;
    }
    descriptor.content = file->second;
  } else if (!descriptor.directory) {
    return -ENOENT;
  }
  // The content was copied at the open, so later changes to the tree do not reach it. Numbers are
  // not reused, so a call on a closed descriptor gets EBADF instead of another file.
  open_[nextDescriptor_] = descriptor;
  return nextDescriptor_++;
}

int MemoryFiles::ServeOpenRoot(const char*) {
  int error = served_->Next(Call::OpenRoot, "");
  return error != 0 ? -error : served_->OpenPath("", true);
}

int MemoryFiles::ServeOpen(int directory, const char* relativePath, bool asDirectory) {
  auto base = served_->open_.find(directory);
  if (base == served_->open_.end()) {
    return -EBADF;
  }
  std::string path = Joined(base->second.path, relativePath);
  // logged as asked, so that a directory listed through "." is told from its own open
  int error = served_->Next(Call::Open, std::string(relativePath) == "." ? path + "/." : path);
  return error != 0 ? -error : served_->OpenPath(path, asDirectory);
}

// An unknown descriptor is turned away before Next and so takes no call number. An injected
// failure comes before the check of the kind. `error` is positive here; the callers negate it.
MemoryFiles::Descriptor* MemoryFiles::Calling(Call call, int descriptor, int& error) {
  auto open = open_.find(descriptor);
  if (open == open_.end()) {
    error = EBADF;
    return nullptr;
  }
  error = Next(call, open->second.path);
  if (error == 0 && open->second.directory != (call == Call::ReadEntries)) {
    error = open->second.directory ? EISDIR : ENOTDIR;
  }
  return error == 0 ? &open->second : nullptr;
}

long MemoryFiles::ServeRead(int file, char* bytes, size_t count) {
  int error = 0;
  Descriptor* open = served_->Calling(Call::Read, file, error);
  if (!open) {
    return -error;
  }
  Descriptor& descriptor = *open;
  // Content of 5000 bytes with a page of 4096 and a large enough buffer comes as 4096, then 904,
  // then 0 for the end. The offset never passes the size, so the subtraction cannot wrap.
  size_t piece =
      std::min({count, served_->pageSize, descriptor.content.size() - descriptor.offset});
  std::memcpy(bytes, descriptor.content.data() + descriptor.offset, piece);
  descriptor.offset += piece;
  return static_cast<long>(piece);
}

long MemoryFiles::ServeReadEntries(int directory, char* bytes, size_t count) {
  int error = 0;
  Descriptor* open = served_->Calling(Call::ReadEntries, directory, error);
  if (!open) {
    return -error;
  }
  Descriptor& descriptor = *open;
  // The first successful call gives the whole listing, and the next gives 0 for its end.
  if (descriptor.offset != 0) {
    return 0;
  }
  // the entries are the paths just below this one, which sort together after it
  const std::string below = descriptor.path.empty() ? "" : descriptor.path + "/";
  std::set<std::string> names;
  auto addChildren = [&](const auto& paths, auto pathOf) {
    // Below "cpu/", cpu/online gives "online", while cpu/cpu0/online has a further slash and is
    // skipped; "cpu0" comes from the directories. For the root every path matches, and the size
    // check leaves out "" itself.
    for (auto at = paths.lower_bound(below); at != paths.end(); ++at) {
      const std::string& path = pathOf(*at);
      if (path.compare(0, below.size(), below) != 0) {
        break;
      }
      if (path.size() > below.size() && path.find('/', below.size()) == std::string::npos) {
        names.insert(path.substr(below.size()));
      }
    }
  };
  addChildren(served_->files_, [](const auto& file) -> const std::string& { return file.first; });
  auto itself = [](const std::string& path) -> const std::string& { return path; };
  addChildren(served_->directories_, itself);
  addChildren(served_->links_, itself);
  size_t used = 0;
  for (const std::string& name : names) {
    // Rounded up to a multiple of 8 so that the next entry is aligned: with d_name at offset 19,
    // "cpu0" takes 19 + 4 + 1 = 24 bytes and "online" 26, made 32.
    size_t length = (offsetof(dirent64, d_name) + name.size() + 1 + 7) / 8 * 8;
    if (used + length > count) {
      return -EINVAL;  // as getdents64 says of a buffer too small; no tree here is so large
    }
    auto* entry = reinterpret_cast<dirent64*>(bytes + used);
    // Zeroing leaves d_type at DT_UNKNOWN, so a reader learns nothing of an entry's kind from the
    // listing.
    std::memset(entry, 0, length);
    entry->d_reclen = static_cast<unsigned short>(length);
    std::memcpy(entry->d_name, name.c_str(), name.size() + 1);
    used += length;
  }
  descriptor.offset = 1;
  return static_cast<long>(used);
}

void MemoryFiles::ServeClose(int descriptor) { served_->open_.erase(descriptor); }

void MemoryFiles::ServePause(uint32_t milliseconds) {
  // Added before the lookup, so that the size is this pause's number, counting from 1.
  served_->pauses_.push_back(milliseconds);
  auto change = served_->pauseChanges_.find(static_cast<unsigned>(served_->pauses_.size()));
  if (change != served_->pauseChanges_.end()) {
    change->second(*served_);
  }
}

unsigned CountCalls(const std::vector<MemoryFiles::LoggedCall>& log, MemoryFiles::Call call,
                    const std::string& path) {
  unsigned count = 0;
  for (const MemoryFiles::LoggedCall& logged : log) {
    count += logged.call == call && logged.path == path ? 1u : 0u;
  }
  return count;
}
