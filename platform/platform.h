#pragma once

#include "driver/console.h"
#include "topology/query.h"

// What every platform provides, and all that it must: a port to another system implements
// these three and the core builds unchanged.

// Readies the process for the run before anything else happens.
void StartPlatform();

// The running system's kernel32 (or its stand-in) and the C heap.
TopologyPlatform SystemTopologyPlatform();

// The process's standard output as it was inherited.
ConsoleOutput StandardOutput();
