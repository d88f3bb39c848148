#pragma once

#include "topology/records.h"

// Prints every whole record member by member; a cache record also gets its cache lines.
void ListProcessorInformation(const ProcessorInformationBuffer& buffer);
