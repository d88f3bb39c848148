// The caches' agreement over values: what a reading saw of each logical processor's cache
// indexes, written as text, and whether it can all be true of a settled machine. The trees that
// show the same through the reader are in read_faults_test.cpp.

#include "platform/linux/cache_agreement.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/sysfs_parse.h"

namespace {

uint64_t Mask(const std::string& list) {
  CpuSet set;
  EXPECT_TRUE(ParseCpuList(list, set)) << list;
  uint64_t mask = 0;
  for (const CpuRange& range : set) {
    for (uint32_t k = range.first; k <= range.last && k < MaximumLogicalProcessors; ++k) {
      mask |= ProcessorBit(k);
    }
  }
  return mask;
}

bool Kind(const std::string& name, CacheDescriptor& descriptor) {
  const struct {
    const char* name;
    uint8_t level;
    int32_t type;
  } kinds[] = {{"L1d", 1, CacheData}, {"L1i", 1, CacheInstruction}, {"L2", 2, CacheUnified},
               {"L2d", 2, CacheData}, {"L3", 3, CacheUnified},      {"L0", 0, CacheUnified}};
  for (const auto& kind : kinds) {
    if (name == kind.name) {
      descriptor.Level = kind.level;
      descriptor.Type = kind.type;
      return true;
    }
  }
  return false;
}

// One index as a word: "N" listed only, its core's earlier processor having shown it; "N:KIND"
// read and described (L1d, L1i, L2, L2d, L3, and L0, a level that no kernel writes); "N:?" read
// without a level or type that a record can hold; "N:gone" read, and every file of it absent. Any
// of these may end in "@SET", the set that its mask named, or "@SET/SET", the mask's and then the
// list's (SET a list of logical processors; "" for a file that gave none).
SeenIndex Seen(const std::string& word) {
  SeenIndex seen{0, false, false, false, {}, {}};
  std::string index = word;
  size_t at = word.find('@');
  if (at != std::string::npos) {
    index = word.substr(0, at);
    std::string sets = word.substr(at + 1);
    size_t slash = sets.find('/');
    std::string mask = sets.substr(0, slash);
    seen.sharedBy[static_cast<size_t>(SharingFile::Mask)] = mask.empty() ? 0 : Mask(mask);
    if (slash != std::string::npos) {
      seen.sharedBy[static_cast<size_t>(SharingFile::List)] = Mask(sets.substr(slash + 1));
    }
  }
  size_t colon = index.find(':');
  seen.number = static_cast<uint32_t>(std::stoul(index.substr(0, colon)));
  if (colon != std::string::npos) {
    std::string what = index.substr(colon + 1);
    seen.read = true;
    seen.filesAbsent = what == "gone";
    seen.described = Kind(what, seen.descriptor);
    EXPECT_TRUE(seen.described || what == "?" || what == "gone") << word;
  }
  return seen;
}

// Logical processor k's listing as words, ascending; "-" for a processor whose cache directory
// was not listed, "" for one listed without any index.
bool Disagree(const std::vector<std::string>& processors,
              const std::vector<std::string>& packages) {
  CacheEvidence evidence(SystemLayerHeap());
  for (uint32_t k = 0; k < processors.size(); ++k) {
    if (processors[k] == "-") {
      continue;
    }
    AddListing(evidence, k);
    std::istringstream words(processors[k]);
    for (std::string word; words >> word;) {
      AddSeenIndex(evidence, k, Seen(word));
    }
  }
  HeapArray<uint64_t> masks;
  for (const std::string& package : packages) {
    masks.push_back(Mask(package));
  }
  return CachesDisagree(evidence, masks);
}

struct Row {
  const char* what;
  std::vector<std::string> processors;
  std::vector<std::string> packages;
  bool disagrees;
};

void Check(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(Disagree(row.processors, row.packages), row.disagrees) << row.what;
  }
}

// Settled machines, as the reader sees them: each core's first thread lists and reads its
// indexes, a core's other threads are not listed, and a sharing met already is not read again.
TEST(CacheAgreement, SettledMachinesAgree) {
  Check({
      {"four one-thread cores, one L3",
       {"0:L1d@0 1:L1i@0 2:L2@0 3:L3@0-3", "0:L1d@1 1:L1i@1 2:L2@1 3@0-3",
        "0:L1d@2 1:L1i@2 2:L2@2 3@0-3", "0:L1d@3 1:L1i@3 2:L2@3 3@0-3"},
       {"0-3"},
       false},
      {"two two-thread cores: the maps name threads that were not listed",
       {"0:L1d@0-1 1:L1i@0-1 2:L2@0-1 3:L3@0-3", "-", "0:L1d@2-3 1:L1i@2-3 2:L2@2-3 3@0-3", "-"},
       {"0-3"},
       false},
      {"two packages, an L3 each",
       {"0:L1d@0 1:L1i@0 2:L2@0 3:L3@0-1", "0:L1d@1 1:L1i@1 2:L2@1 3@0-1",
        "0:L1d@2 1:L1i@2 2:L2@2 3:L3@2-3", "0:L1d@3 1:L1i@3 2:L2@3 3@2-3"},
       {"0-1", "2-3"},
       false},
      {"an L3 shared across two packages",
       {"0:L1d@0 1:L1i@0 2:L3@0-3", "0:L1d@1 1:L1i@1 2@0-3", "0:L1d@2 1:L1i@2 2@0-3",
        "0:L1d@3 1:L1i@3 2@0-3"},
       {"0-1", "2-3"},
       false},
      {"packages that differ: one has an L3, the other none",
       {"0:L1d@0 1:L3@0-1", "0:L1d@1 1@0-1", "0:L1d@2", "0:L1d@3"},
       {"0-1", "2-3"},
       false},
      {"an index numbered apart from the others, on every processor",
       {"0:L1d@0 7:L2@0-1", "0:L1d@1 7@0-1"},
       {"0-1"},
       false},
      {"a mask that left the processor out, the list believed",
       {"0:L2@/0-1", "0:L2@/0-1"},
       {"0-1"},
       false},
      {"one processor's mask and list that differ, no other processor's set beside them",
       {"0:L2@0-1/0", "0:L2"},
       {"0-1"},
       false},
      {"sets of two kinds that overlap",
       {"0:L2@0-1 1:L3@1-2", "0:L2@0-1 1:L3@1-2", "0:L2@2 1:L3@1-2"},
       {"0-2"},
       false},
      {"an index without a level, every processor's", {"0:?@0", "0:?@1"}, {"0-1"}, false},
      {"nothing listed", {"-", "-"}, {"0-1"}, false},
      {"the first processor not listed, the second's indexes its own",
       {"-", "0:L1d@1 1:L1i@1"},
       {"0-1"},
       false},
  });
}

// A file names a listed processor that lacks that index, or has it of another kind.
TEST(CacheAgreement, AFileThatNamesAMissingIndexDisagrees) {
  Check({
      {"an L3 shared across packages names the other package's processors, which have no L3",
       {"0:L1d@0 1:L3@0-3", "0:L1d@1 1@0-3", "0:L1d@2", "0:L1d@3"},
       {"0-1", "2-3"},
       true},
      {"the first processor named, another package's, which has no L3",
       {"0:L1d@0", "0:L1d@1 1:L3@0-1"},
       {"0", "1"},
       true},
      {"the same named by a sharing met already",
       {"0:L1d@0 1:L3@0-1", "0:L1d@1 1@0-3", "0:L1d@2", "0:L1d@3"},
       {"0-1", "2-3"},
       true},
      {"named by the list, the mask left out",
       {"0:L1d@0 1:L3@/0-3", "0:L1d@1 1@/0-1", "0:L1d@2", "0:L1d@3"},
       {"0-1", "2-3"},
       true},
      {"a map names a thread whose index is of another type",
       {"0:L1d@0-1 1:L1i@0-1", "0:L1d@0-1 1:L1d"},
       {"0-1"},
       true},
      {"of another level", {"0:L2@0-1", "0:L2d@1"}, {"0-1"}, true},
      {"named processors whose index has no kind to compare",
       {"0:L2@0-1", "0:?@1"},
       {"0-1"},
       false},
      {"of two-thread cores, a map naming a processor of the next package, which lacks it",
       {"0:L1d@0-1 1:L1i@0-1", "-", "0:L1d@2-3 1:L1i@2-3", "-", "0:L1d@4-5 1:L1i@4-6", "-",
        "0:L1d@6-7", "-"},
       {"0-1", "2-3", "4-5", "6-7"},
       true},
  });
}

// Two processors' files name sets for caches of one kind that overlap and differ.
TEST(CacheAgreement, OverlappingSetsOfOneKindDisagree) {
  Check({
      {"two processors' L2 maps", {"0:L2@0-1", "0:L2@1-2", "0:L2@2"}, {"0-2"}, true},
      {"by the list of one of them", {"0:L2@0-1", "0:L2@/1-2", "0:L2@2"}, {"0-2"}, true},
      {"an L3 of two packages beside one of each",
       {"0:L3@0-3", "0:L3@0-1", "0:L3@2-3", "0:L3@2-3"},
       {"0-1", "2-3"},
       true},
      {"the first and third, the second's met already",
       {"0:L2@0-1", "0@0-1", "0:L2@1-2"},
       {"0-2"},
       true},
      {"the same sets of other indexes", {"0:L2@0-1 1:L2@0-1", "0@0-1 1@0-1"}, {"0-1"}, false},
      {"overlapping sets of indexes that say no kind",
       {"0:?@0-1", "0:?@1-2", "0:?@2"},
       {"0-2"},
       false},
      {"a set of an index that says no kind, beside one of level 0",
       {"0:L0@0-1", "0:?@1-2", "0:L0@2"},
       {"0-2"},
       false},
      {"two threads of the second of two-thread cores, the second package",
       {"0:L1d@0-1 1:L2@0-1", "-", "0:L1d@2-3 1:L2@2-3", "-", "0:L1d@4-5 1:L2@4-5", "-",
        "0:L1d@6-7 1:L2@5-7", "-"},
       {"0-3", "4-7"},
       true},
  });
}

// A listed processor lacks an index that another listed processor of its package has.
TEST(CacheAgreement, AProcessorLackingAnIndexOfItsPackageDisagrees) {
  const std::string full = "0:L1d@0 1:L1i@0 2:L2@0 3:L3@0-3";
  Check({
      {"the first package's second processor lacks its L1i, of two packages",
       {"0:L1d@0 1:L1i@0 2:L2@0-1", "0:L1d@1 2@0-1", "0:L1d@2 1:L1i@2 2:L2@2-3",
        "0:L1d@3 1:L1i@3 2@2-3"},
       {"0-1", "2-3"},
       true},
      {"of four packages, lacking it in the first",
       {"0:L1d@0 1:L1i@0", "0:L1d@1", "0:L1d@2 1:L1i@2", "0:L1d@3 1:L1i@3", "0:L1d@4 1:L1i@4",
        "0:L1d@5 1:L1i@5", "0:L1d@6 1:L1i@6", "0:L1d@7 1:L1i@7"},
       {"0-1", "2-3", "4-5", "6-7"},
       true},
      {"of two packages, one processor with no cache directory",
       {"0:L1d@0 1:L1i@0", "", "0:L1d@2 1:L1i@2", "0:L1d@3 1:L1i@3"},
       {"0-1", "2-3"},
       true},
      {"of two-thread cores, the first core's first thread lacking an index of the second core",
       {"0:L1d@0-1", "-", "0:L1d@2-3 1:L1i@2-3", "-"},
       {"0-3"},
       true},
      {"a thread not listed lacks nothing",
       {"0:L1d@0-1 1:L1i@0-1", "-", "0:L1d@2-3 1:L1i@2-3", "-"},
       {"0-3"},
       false},
      {"a processor in no package", {"0:L1d@0 1:L1i@0", "0:L1d@1"}, {"0"}, false},
      {"one package has an index the other lacks",
       {"0:L1d@0 1:L1i@0", "0:L1d@1"},
       {"0", "1"},
       false},
  });
}

// An index whose every file read was absent went away after it was listed.
TEST(CacheAgreement, AnIndexWhoseFilesAllWentAwayDisagrees) {
  Check({
      {"its files gone", {"0:L1d@0 1:gone", "0:L1d@1 1:L1i@1"}, {"0-1"}, true},
      {"in the second of two packages",
       {"0:L1d@0 1:L1i@0", "0:L1d@1 1:L1i@1", "0:L1d@2 1:L1i@2", "0:L1d@3 1:gone"},
       {"0-1", "2-3"},
       true},
      {"some of its files absent, some not", {"0:L1d@0 1:?@0", "0:L1d@1 1:?@1"}, {"0-1"}, false},
  });
}

}  // namespace
