# cmake -DPK_SOURCE_DIR=<repository> -P include_boundary.cmake
#
# The library's own code (src/) sits on top: the host-facing headers
# (include/), the devkit, the examples and the package's consumer test are
# below it or beside it and must build without it. This fails, naming each
# file and the offending line, when one of them includes a header of src/, or
# when one of their CMake files puts src/ on an include path. (Unit tests,
# benchmarks and fuzz targets test the library's insides and may.)
cmake_minimum_required(VERSION 3.25)
if(NOT PK_SOURCE_DIR)
  message(FATAL_ERROR "include_boundary: pass -DPK_SOURCE_DIR=<repository>")
endif()

set(pk_floors devkit include examples tests/package)
set(pk_arrows "")
# The library's own folders: an include path that starts with one of them
# means src/ on the include path, whether or not that header exists there.
file(GLOB pk_src_folders LIST_DIRECTORIES true RELATIVE ${PK_SOURCE_DIR}/src ${PK_SOURCE_DIR}/src/*)
list(FILTER pk_src_folders EXCLUDE REGEX "\\.")
list(JOIN pk_src_folders "|" pk_src_folder_alternatives)

foreach(floor IN LISTS pk_floors)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${PK_SOURCE_DIR}
       ${PK_SOURCE_DIR}/${floor}/*.h ${PK_SOURCE_DIR}/${floor}/*.hpp ${PK_SOURCE_DIR}/${floor}/*.in
       ${PK_SOURCE_DIR}/${floor}/*.c ${PK_SOURCE_DIR}/${floor}/*.cpp ${PK_SOURCE_DIR}/${floor}/*.rc)
  foreach(source IN LISTS sources)
    file(STRINGS ${PK_SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" included "${line}")
      # A header of the library's own, named from the src/ folder or through it.
      if(EXISTS ${PK_SOURCE_DIR}/src/${included} OR included MATCHES "(^|/)src/"
         OR included MATCHES "^(${pk_src_folder_alternatives})/")
        list(APPEND pk_arrows "${source}: #include \"${included}\" (reaches into src/)")
      endif()
    endforeach()
  endforeach()

  file(GLOB_RECURSE cmake_files LIST_DIRECTORIES false RELATIVE ${PK_SOURCE_DIR}
       ${PK_SOURCE_DIR}/${floor}/CMakeLists.txt ${PK_SOURCE_DIR}/${floor}/*.cmake)
  foreach(cmake_file IN LISTS cmake_files)
    file(STRINGS ${PK_SOURCE_DIR}/${cmake_file} lines REGEX "(PROJECT|CMAKE)_SOURCE_DIR}/src([/ )]|$)")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      list(APPEND pk_arrows "${cmake_file}: ${line} (src/ on an include path)")
    endforeach()
  endforeach()
endforeach()

if(pk_arrows)
  list(JOIN pk_arrows "\n  " shown)
  message(FATAL_ERROR "include_boundary: src/ reached from below it:\n  ${shown}")
endif()
message(STATUS "include_boundary: devkit/, include/, examples/ and tests/package/ use nothing of src/")
