# The allocation hook (allocation_hook.h), for every CMake file that links
# it: the tests of ../infra, ../client and ../logging, the toolchain probe,
# the allocation sweep's DLLs (../faults) and the benchmarks. Included from
# each of them; the sources are named in every including folder, the target
# is made once.
set(PK_ALLOCATION_HOOK_OPERATORS ${CMAKE_CURRENT_LIST_DIR}/replacement_new.cpp)
set(PK_ALLOCATION_HOOK_STATE ${CMAKE_CURRENT_LIST_DIR}/allocation_hook.cpp)
include_guard(GLOBAL)

# A binary's own hook, operators and state: an object library, so that the
# replacement is always linked in (nothing refers to it by name).
add_library(pk_allocation_hook OBJECT ${PK_ALLOCATION_HOOK_OPERATORS} ${PK_ALLOCATION_HOOK_STATE})
target_include_directories(pk_allocation_hook PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(pk_allocation_hook PRIVATE proxy_korvex_warnings)
