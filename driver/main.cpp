#include "driver/run.h"
#include "platform/platform.h"

// Neither the arguments nor the environment are read: every start prints the same report.
#ifdef _WIN32
int wmain(int, wchar_t**, wchar_t**) {
  StartPlatform();
  return RunProcessorReport();
}
#else
int main() {
  StartPlatform();
  return RunProcessorReport();
}
#endif
