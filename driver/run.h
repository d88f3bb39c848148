#pragma once

#include "topology/query.h"

// The whole run: acquire the records, list them, summarize them, release them. Returns the
// process exit code: 0 after a report, else the acquisition's code 1, 2 or 3.
int RunProcessorReport(const TopologyPlatform& platform);
int RunProcessorReport();
