#include "platform/linux/cache_agreement.h"

#include <algorithm>
#include <tuple>

namespace {

// The logical processors whose listing showed index `number` with one description: described
// and of `kind`'s level and type, or not described (its kind then 0).
struct Holders {
  uint32_t number;
  bool described;
  CacheDescriptor kind;
  uint64_t processors;
};

auto KeyOf(const Holders& holders) {
  return std::tie(holders.number, holders.described, holders.kind.Level, holders.kind.Type);
}

// Whether `test` holds for some index seen, with the logical processor that saw it.
template <typename Test>
bool AnySeen(const CacheEvidence& evidence, Test test) {
  for (uint64_t rest = evidence.listed; rest != 0; rest &= rest - 1) {
    uint32_t k = LowestProcessor(rest);
    for (uint32_t i = 0; i < evidence.count[k]; ++i) {
      if (test(k, evidence.indexes[evidence.first[k] + i])) {
        return true;
      }
    }
  }
  return false;
}

// Who holds each index number, by number and then description, one entry each.
HeapArray<Holders> GatherHolders(const CacheEvidence& evidence) {
  HeapArray<Holders> table(evidence.indexes.heap());
  AnySeen(evidence, [&](uint32_t k, const SeenIndex& seen) {
    CacheDescriptor kind{};
    if (seen.described) {
      kind.Level = seen.descriptor.Level;
      kind.Type = seen.descriptor.Type;
    }
    table.push_back({seen.number, seen.described, kind, ProcessorBit(k)});
    return false;
  });
  std::sort(table.begin(), table.end(),
            [](const Holders& a, const Holders& b) { return KeyOf(a) < KeyOf(b); });
  // each run of one key gathers its processors into its first entry, the one kept
  for (size_t i = table.size(); i > 1; --i) {
    if (KeyOf(table[i - 2]) == KeyOf(table[i - 1])) {
      table[i - 2].processors |= table[i - 1].processors;
    }
  }
  auto sameKey = [](const Holders& a, const Holders& b) { return KeyOf(a) == KeyOf(b); };
  table.resize(
      static_cast<size_t>(std::unique(table.begin(), table.end(), sameKey) - table.begin()));
  return table;
}

// Orders entries and index numbers by number alone.
struct ByNumber {
  bool operator()(const Holders& holders, uint32_t number) const { return holders.number < number; }
  bool operator()(uint32_t number, const Holders& holders) const { return number < holders.number; }
};

// The entries of index `number`: one, or a few where processors describe it differently.
std::pair<const Holders*, const Holders*> HoldersOfNumber(const HeapArray<Holders>& table,
                                                          uint32_t number) {
  return std::equal_range(table.begin(), table.end(), number, ByNumber{});
}

// The logical processors whose listing showed index `number`.
uint64_t Listing(const HeapArray<Holders>& table, uint32_t number) {
  auto [begin, end] = HoldersOfNumber(table, number);
  uint64_t processors = 0;
  for (const Holders* holders = begin; holders != end; ++holders) {
    processors |= holders->processors;
  }
  return processors;
}

// Of the logical processors that index `number` of logical processor k names, one whose own
// listing has no such index, or has it described of another kind where k's is described.
bool NamesAMissingIndex(const CacheEvidence& evidence, const HeapArray<Holders>& table, uint32_t k,
                        const SeenIndex& seen) {
  uint64_t named = 0;
  for (uint64_t set : seen.sharedBy) {
    named |= set;
  }
  named &= evidence.listed & ~ProcessorBit(k);
  auto [begin, end] = HoldersOfNumber(table, seen.number);
  uint64_t lacking = ~uint64_t{0};
  uint64_t ofOtherKinds = 0;
  for (const Holders* holders = begin; holders != end; ++holders) {
    lacking &= ~holders->processors;
    if (seen.described && holders->described && !SameKind(holders->kind, seen.descriptor)) {
      ofOtherKinds |= holders->processors;
    }
  }
  return (named & (lacking | ofOtherKinds)) != 0;
}

// An index of logical processor k that another listed processor of its package lacks: the
// threads and cores of one package have the same indexes, so one without any, or without some,
// is losing them or gaining them.
bool DiffersInItsPackage(const CacheEvidence& evidence, const HeapArray<Holders>& table,
                         const HeapArray<uint64_t>& packages, uint32_t k) {
  uint64_t package = 0;
  for (uint64_t mask : packages) {
    package |= (mask & ProcessorBit(k)) ? mask : 0;
  }
  uint64_t others = package & evidence.listed & ~ProcessorBit(k);
  for (uint32_t i = 0; i < evidence.count[k] && others != 0; ++i) {
    if ((others & ~Listing(table, evidence.indexes[evidence.first[k] + i].number)) != 0) {
      return true;
    }
  }
  return false;
}

// An index that gave no level and type a record can hold while some of its files were absent:
// a kernel writes both for every index, so the directory went away after it was listed, or
// was still being filled, as it was read.
bool WentAway(const SeenIndex& seen) { return seen.read && !seen.described && seen.filesAbsent; }

// Where `kind` is among `kinds`; their end where it is not.
const CacheDescriptor* FindKind(const HeapArray<CacheDescriptor>& kinds,
                                const CacheDescriptor& kind) {
  return std::find_if(kinds.begin(), kinds.end(),
                      [&](const CacheDescriptor& other) { return SameKind(other, kind); });
}

// The kinds that the described indexes have, each once: a few on any machine.
HeapArray<CacheDescriptor> GatherKinds(const HeapArray<Holders>& table) {
  HeapArray<CacheDescriptor> kinds(table.heap());
  for (const Holders& holders : table) {
    if (holders.described && FindKind(kinds, holders.kind) == kinds.end()) {
      kinds.push_back(holders.kind);
    }
  }
  return kinds;
}

// For one kind and one logical processor: the first set that a file of a cache of that kind
// named holding the processor, the processor whose file it was, and whether a later such set
// came from another processor's file, or was another set.
struct Naming {
  uint64_t set;
  uint32_t k;
  bool byOthers;
  bool otherSets;
};

// Two processors' files naming sets for caches of one kind that overlap and differ. Two sets
// overlap where they hold one processor; of the sets that hold it, two come from different
// processors' files and differ exactly when not all come from one processor's files and not all
// are one set.
bool OverlapsAnother(const CacheEvidence& evidence, const HeapArray<Holders>& table) {
  HeapArray<CacheDescriptor> kinds = GatherKinds(table);
  HeapArray<Naming> namings(table.heap());
  if (!namings.resize(kinds.size() * MaximumLogicalProcessors)) {
    return false;  // the reading fails for memory
  }
  return AnySeen(evidence, [&](uint32_t k, const SeenIndex& seen) {
    if (!seen.described) {
      return false;
    }
    const CacheDescriptor* kind = FindKind(kinds, seen.descriptor);
    if (kind == kinds.end()) {
      return false;  // only where memory ran out
    }
    Naming* ofKind =
        namings.data() + static_cast<size_t>(kind - kinds.begin()) * MaximumLogicalProcessors;
    for (uint64_t set : seen.sharedBy) {
      for (uint64_t rest = set; rest != 0; rest &= rest - 1) {
        Naming& naming = ofKind[LowestProcessor(rest)];
        if (naming.set == 0) {
          naming = {set, k, false, false};
        } else {
          naming.byOthers |= naming.k != k;
          naming.otherSets |= naming.set != set;
        }
        if (naming.byOthers && naming.otherSets) {
          return true;
        }
      }
    }
    return false;
  });
}

}  // namespace

void AddListing(CacheEvidence& evidence, uint32_t k) {
  evidence.listed |= ProcessorBit(k);
  evidence.first[k] = static_cast<uint32_t>(evidence.indexes.size());
  evidence.count[k] = 0;
}

void AddSeenIndex(CacheEvidence& evidence, uint32_t k, const SeenIndex& seen) {
  if (evidence.indexes.push_back(seen)) {
    ++evidence.count[k];
  }
}

bool SameKind(const CacheDescriptor& a, const CacheDescriptor& b) {
  return a.Level == b.Level && a.Type == b.Type;
}

bool CachesDisagree(const CacheEvidence& evidence, const HeapArray<uint64_t>& packages) {
  // the cheap tests first, then those that gather tables of who holds what
  if (std::any_of(evidence.indexes.begin(), evidence.indexes.end(), WentAway)) {
    return true;
  }
  HeapArray<Holders> table = GatherHolders(evidence);
  for (uint64_t rest = evidence.listed; rest != 0; rest &= rest - 1) {
    if (DiffersInItsPackage(evidence, table, packages, LowestProcessor(rest))) {
      return true;
    }
  }
  return AnySeen(evidence,
                 [&](uint32_t k, const SeenIndex& seen) {
                   return NamesAMissingIndex(evidence, table, k, seen);
                 }) ||
         OverlapsAnother(evidence, table);
}
