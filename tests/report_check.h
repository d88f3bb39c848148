#pragma once

#include <string>
#include <string_view>

// Why a report does not hold together, or "" when it does: every line ends in CR LF; records
// are numbered from 0, each with exactly the members of its relationship, each member's two
// renderings agreeing; masks are not empty and relationships known; cores, packages, nodes and
// caches of one level and type never overlap, and cores and packages cover the same processors; the
// summary tallies the records. Holds for a report of any system.
std::string ReportInconsistency(std::string_view report);

// The same, and what the Linux layer promises beyond: every core comes before the package that
// holds its lowest processor, a core's union holds only its flags (0 or 1), a node's its number,
// a package's nothing, and no cache is a trace cache.
std::string LayerReportInconsistency(std::string_view report);
