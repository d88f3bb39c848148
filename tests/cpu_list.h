#pragma once

#include <string>
#include <vector>

#include "platform/linux/cpu_set.h"

// CPU sets in the kernel's list form, "0-3,8,10-11", as the tests' trees are written and their
// sets compared: the one writer of such lists. "" for the empty set.
std::string CpuList(const CpuSet& set);
std::string CpuList(const std::vector<unsigned>& cpus);  // in any order
std::string CpuList(unsigned first, unsigned last);
