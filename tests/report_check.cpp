/*
 * Parses a processor report back into records and returns the first reason it does not hold
 * together, or an empty string. The text is split into lines, the lines up to the first blank one
 * become records, the records are checked against each other, and the summary is rebuilt from them
 * and compared with the text. Both public functions run this sequence, and the Linux one adds a
 * check of record order and union contents. The order matters, since later checks rely on what
 * earlier ones have refused.
 */
#include "tests/report_check.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Record {
  uint64_t mask = 0;
  int32_t relationship = -1;
  uint64_t reserved[2] = {};
  unsigned level = 0;
  int32_t type = -1;
};

struct Report {
  std::vector<Record> records;
  std::vector<std::string> summary;  // the lines after the records' blank line
};

// Lines without their CR LF; false when a line ends otherwise or holds a CR or LF of its own.
bool SplitLines(std::string_view text, std::vector<std::string>& lines) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) {
      return false;
    }
    std::string line(text.substr(at, end - at));
    // The search above stops only at a CR LF pair, so a lone CR or LF stays inside the line and is
    // caught here.
    if (line.find_first_of("\r\n") != std::string::npos) {
      return false;
    }
    lines.push_back(line);
    at = end + 2;
  }
  return true;
}

bool Matches(const std::string& line, const char* prefix, std::string& rest) {
  std::string_view view(line);
  if (!view.starts_with(prefix)) {
    return false;
  }
  rest = line.substr(std::char_traits<char>::length(prefix));
  return true;
}

// Takes `lead` off the front of `text`; false when it is not there.
bool Take(std::string_view& text, std::string_view lead) {
  if (!text.starts_with(lead)) {
    return false;
  }
  text.remove_prefix(lead.size());
  return true;
}

// A number that is the whole of `text`, in the base given: no sign, no room, no overflow.
template <typename Number>
bool WholeNumber(std::string_view text, Number& value, int base = 10) {
  // from_chars would take lowercase hexadecimal too, so base 16 filters the digits first. A number
  // too large for the type gives an error, and leftover characters leave `end` short of the text.
  if (text.empty() ||
      (base == 16 && text.find_first_not_of("0123456789ABCDEF") != std::string_view::npos)) {
    return false;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// `lead`, a 64-bit value in 16 hexadecimal digits, `between`, and the same value as a signed
// decimal: "0x%016X\t//%I64d" or "//0x%016X\t%I64d".
bool ReadHexAndDecimal(std::string_view text, std::string_view lead, std::string_view between,
                       uint64_t& value) {
  int64_t decimal = 0;
  // The size is tested before the 16 digits are cut off, so a short line fails rather than being
  // read as a smaller number. The decimal is signed: 0xFFFFFFFFFFFFFFFF must come with -1.
  if (!Take(text, lead) || text.size() < 16 || !WholeNumber(text.substr(0, 16), value, 16)) {
    return false;
  }
  text.remove_prefix(16);
  return Take(text, between) && WholeNumber(text, decimal) &&
         static_cast<int64_t>(value) == decimal;
}

// "%d\t//Name" with the name given.
bool ReadNamed(std::string_view text, int32_t& value) {
  size_t tab = text.find("\t//");
  if (tab == std::string_view::npos || !WholeNumber(text.substr(0, tab), value)) {
    return false;
  }
  std::string_view name = text.substr(tab + 3);
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return std::isalpha(c & 0xFF); });
}

// "0x%.NX\t//%u": exactly N hexadecimal digits, and the same value in decimal.
bool ReadSmallHex(std::string_view text, size_t digits) {
  // With two digits, "0x08\t//8" passes. A third digit would remain where the tab must be, so the
  // width is exact without a separate test.
  uint64_t hex = 0;
  uint64_t decimal = 0;
  if (!Take(text, "0x") || text.size() < digits || !WholeNumber(text.substr(0, digits), hex, 16)) {
    return false;
  }
  text.remove_prefix(digits);
  return Take(text, "\t//") && WholeNumber(text, decimal) && hex == decimal;
}

// The member lines of one record, from `at`; "" or why they do not parse.
std::string ParseRecord(const std::vector<std::string>& lines, size_t& at, Record& record) {
  // Moves past a line even when its prefix does not match, which does not matter because a failed
  // match ends the parse. The bounds test comes first, so a report cut short gives a reason
  // instead of a read past the end.
  auto next = [&](const char* prefix, std::string& rest) {
    return at < lines.size() && Matches(lines[at++], prefix, rest);
  };
  std::string rest;
  if (!next("\t.ProcessorMask:\t", rest) || !ReadHexAndDecimal(rest, "0x", "\t//", record.mask)) {
    return "a bad ProcessorMask line";
  }
  if (!next("\t.Relationship:\t", rest) || !ReadNamed(rest, record.relationship)) {
    return "a bad Relationship line";
  }
  for (int i = 0; i < 2; ++i) {
    std::string prefix = "\t.Reserved[" + std::to_string(i) + "]:\t";
    if (!next(prefix.c_str(), rest) || !ReadHexAndDecimal(rest, "//0x", "\t", record.reserved[i])) {
      return "a bad Reserved line";
    }
  }
  // Relationship 2 is a cache, the only one with further lines. Extra lines after another record
  // are then refused as a bad heading.
  if (record.relationship != 2) {
    return "";
  }
  // Writing the number back refuses leading zeros: "01" parses as 1, which prints as "1".
  if (!next("\t.Cache.Level:\t", rest) || !WholeNumber(std::string_view(rest), record.level) ||
      std::to_string(record.level) != rest) {
    return "a bad Cache.Level line";
  }
  const std::pair<const char*, size_t> sized[] = {
      {"\t.Cache.Associativity:\t", 2}, {"\t.Cache.LineSize:\t", 4}, {"\t.Cache.Size:\t", 8}};
  for (const auto& [prefix, digits] : sized) {
    if (!next(prefix, rest) || !ReadSmallHex(rest, digits)) {
      return std::string("a bad") + prefix + "line";
    }
  }
  if (!next("\t.Cache.Type:\t", rest) || !ReadNamed(rest, record.type)) {
    return "a bad Cache.Type line";
  }
  return "";
}

std::string Parse(std::string_view text, Report& report) {
  std::vector<std::string> lines;
  if (!SplitLines(text, lines)) {
    return "a line without CR LF";
  }
  size_t at = 0;
  // A report without records starts with the blank line, so the loop may run zero times and leave
  // only the summary to check.
  while (at < lines.size() && !lines[at].empty()) {
    std::string heading =
        "SYSTEM_LOGICAL_PROCESSOR_INFORMATION[" + std::to_string(report.records.size()) + "]";
    if (lines[at++] != heading) {
      return "no heading " + heading;
    }
    Record record;
    std::string why = ParseRecord(lines, at, record);
    if (!why.empty()) {
      return why + " in " + heading;
    }
    report.records.push_back(record);
  }
  if (at == lines.size()) {
    return "no summary";
  }
  report.summary.assign(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, lines.end());
  return "";
}

// Rebuilds the summary's text with "|" for each line end. Logical processors are the bits of the
// core masks, so cores 0x3 and 0xC make 4.
std::string Summary(const std::vector<Record>& records) {
  unsigned counts[7] = {};  // nodes, packages, cores, logical processors, L1, L2, L3
  for (const Record& record : records) {
    if (record.relationship == 1) {
      ++counts[0];
    } else if (record.relationship == 3) {
      ++counts[1];
    } else if (record.relationship == 0) {
      ++counts[2];
      counts[3] += static_cast<unsigned>(std::popcount(record.mask));
    } else if (record.relationship == 2 && record.level >= 1 && record.level <= 3) {
      // Levels 1 to 3 land in slots 4 to 6 whatever the cache's type; a cache of another level is
      // not counted.
      ++counts[3 + record.level];
    }
  }
  return "GetLogicalProcessorInformation results:|Number of NUMA nodes: " +
         std::to_string(counts[0]) +
         "|Number of physical processor packages: " + std::to_string(counts[1]) +
         "|Number of processor cores: " + std::to_string(counts[2]) +
         "|Number of logical processors: " + std::to_string(counts[3]) +
         "|Number of processor L1/L2/L3 caches: " + std::to_string(counts[4]) + "/" +
         std::to_string(counts[5]) + "/" + std::to_string(counts[6]) + "|";
}

std::string CheckGroups(const std::vector<Record>& records) {
  uint64_t cores = 0;
  uint64_t packages = 0;
  uint64_t nodes = 0;
  std::map<std::pair<unsigned, int32_t>, uint64_t> caches;
  for (const Record& record : records) {
    if (record.mask == 0) {
      return "an empty mask";
    }
    if (record.relationship < 0 || record.relationship > 3) {
      return "relationship " + std::to_string(record.relationship);
    }
    // Each kind gathers its own union of masks, and caches one for each level and type, since an
    // L1 data and an L1 instruction cache may serve the same processors. The range test above
    // leaves only caches for the last branch.
    uint64_t* covered = record.relationship == 0   ? &cores
                        : record.relationship == 3 ? &packages
                        : record.relationship == 1 ? &nodes
                                                   : &caches[{record.level, record.type}];
    // A shared bit means overlap: after 0x3, a mask of 0xE clashes on 0x2.
    if ((*covered & record.mask) != 0) {
      return record.relationship == 0   ? "overlapping cores"
             : record.relationship == 3 ? "overlapping packages"
             : record.relationship == 1 ? "overlapping nodes"
                                        : "overlapping caches of one level and type";
    }
    *covered |= record.mask;
  }
  // Nodes are left out of this comparison. With no records both unions are 0 and agree.
  return cores == packages ? "" : "cores and packages cover different processors";
}

std::string CheckLayerPromises(const std::vector<Record>& records) {
  uint64_t pendingLowest = 0;  // the lowest processor of each core since the last package
  for (const Record& record : records) {
    switch (record.relationship) {
      case 0:
        // The complement plus 1 isolates the lowest set bit: 0xC gives 0x4. Only that bit must lie
        // in the next package's mask, so this check does not look at a core's other processors.
        pendingLowest |= record.mask & (~record.mask + 1);
        if (record.reserved[0] > 1 || record.reserved[1] != 0) {
          return "a core's union holds more than its flags";
        }
        break;
      case 3:
        if ((pendingLowest & ~record.mask) != 0) {
          return "a core before a package that does not hold its lowest processor";
        }
        pendingLowest = 0;
        if (record.reserved[0] != 0 || record.reserved[1] != 0) {
          return "a package's union is not empty";
        }
        break;
      case 1:
        if (record.reserved[0] > UINT32_MAX || record.reserved[1] != 0) {
          return "a node's union holds more than its number";
        }
        break;
      default:
        // Only caches reach here, because CheckGroups has run first and refused relationships
        // outside 0 to 3.
        if (record.type < 0 || record.type > 2) {
          return "a cache of type " + std::to_string(record.type);
        }
    }
  }
  return pendingLowest == 0 ? "" : "a core after the last package";
}

std::string Check(std::string_view text, bool layer) {
  Report report;
  std::string why = Parse(text, report);
  if (why.empty()) {
    why = CheckGroups(report.records);
  }
  if (why.empty() && layer) {
    why = CheckLayerPromises(report.records);
  }
  if (!why.empty()) {
    return why;
  }
  // Joining the lines as Summary does compares the whole tail at once, so an extra or missing line
  // fails too.
  std::string summary;
  for (const std::string& line : report.summary) {
    summary += line + "|";
  }
  return summary == Summary(report.records) ? "" : "the summary does not tally the records";
}

}  // namespace

std::string ReportInconsistency(std::string_view report) { return Check(report, false); }

std::string LayerReportInconsistency(std::string_view report) { return Check(report, true); }
