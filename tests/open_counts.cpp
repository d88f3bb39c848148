/*
 * Walks a tally of opens by path and picks the count to expect from the path's ending: 2 or 1.
 */
#include "tests/open_counts.h"

#include <gtest/gtest.h>

void ExpectEachOpenedOnceButTheOnlineList(const std::map<std::string, unsigned>& opens,
                                          const std::string& onlineList,
                                          const std::string& machine) {
  for (const auto& [path, count] : opens) {
    EXPECT_EQ(count, path.ends_with(onlineList) ? 2u : 1u) << machine << " opened " << path;
  }
}
