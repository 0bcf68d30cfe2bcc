# The emulator that runs the Windows programs of the build (the tests, their
# listing by gtest_discover_tests): wine64, with the address space laid out
# without randomisation (setarch -R).
#
# Wine maps the page of shared user data at its fixed Windows address when a
# process starts. With randomisation, now and then a mapping of the Unix
# process already lies there: the program then ends before its first line,
# with status 1 and, only with WINEDEBUG=err+all, "err:virtual:
# virtual_alloc_first_teb wine: failed to map the shared user data:
# c0000018" (STATUS_CONFLICTING_ADDRESSES). Under load that happened about
# once in ten thousand starts, a failed test every thirty or so runs of the
# suite. A fixed layout either always leaves that address free or never.
find_program(WINE64_EXECUTABLE NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(PK_SETARCH_EXECUTABLE setarch NO_CMAKE_FIND_ROOT_PATH)
if(WINE64_EXECUTABLE AND PK_SETARCH_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PK_SETARCH_EXECUTABLE} x86_64 -R ${WINE64_EXECUTABLE})
elseif(WINE64_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE64_EXECUTABLE})
endif()
