#pragma once

#include <map>
#include <string>

// What reading a tree costs in opens, as the tests hold it: each file is opened once, but the
// online list, which is read again after the rest to see whether a CPU went on- or offline in
// between. `opens` counts the opens by path, and the path that ends in `onlineList` is the
// online list; each other count fails the test, naming `machine` and the path.
void ExpectEachOpenedOnceButTheOnlineList(const std::map<std::string, unsigned>& opens,
                                          const std::string& onlineList,
                                          const std::string& machine);
