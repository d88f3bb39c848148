# The tests' helpers, each compiled once for every target that uses it, by what they need: the
# platform-neutral ones, then those of the Linux layer (neither needs GoogleTest, so the fuzz
# targets and the report checker link them too); tests/CMakeLists.txt adds those that do.
add_library(cputopo_test_common STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fake_platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_support.cpp
)
target_link_libraries(cputopo_test_common PUBLIC cputopo_core)
# GCC 12 warns falsely about std::string concatenation at -O2 (its bug 105651).
target_compile_options(cputopo_test_common PUBLIC $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)

if(NOT WIN32)
  add_library(cputopo_test_linux STATIC
    ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cpu_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/machine_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/record_text.cpp
  )
  target_link_libraries(cputopo_test_linux PUBLIC cputopo_test_common)
endif()
