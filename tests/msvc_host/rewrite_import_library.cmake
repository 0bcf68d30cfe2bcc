# Writes the import library for the Microsoft ABI again, as another build in
# another folder would: from a copy of the export definition elsewhere, with
# relative paths and that folder as the working one; the bytes must be the
# build's own.
#
#   cmake -DLLVM_LIB=<llvm-lib> -DDEF=<def> -DBUILT=<the build's .lib> -DWORK=<folder>
#         -P rewrite_import_library.cmake
cmake_minimum_required(VERSION 3.25)
foreach(required LLVM_LIB DEF BUILT WORK)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "rewrite_import_library.cmake: -D${required}=... is required")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/another build/lib")
get_filename_component(def_name "${DEF}" NAME)
get_filename_component(lib_name "${BUILT}" NAME)
file(COPY_FILE "${DEF}" "${WORK}/another build/${def_name}")
execute_process(COMMAND "${LLVM_LIB}" /machine:x64 "/def:${def_name}" "/out:lib/${lib_name}"
                WORKING_DIRECTORY "${WORK}/another build" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${LLVM_LIB} failed (${result})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${BUILT}"
                        "${WORK}/another build/lib/${lib_name}"
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "${lib_name} written in ${WORK}/another build differs from the build's "
                      "${BUILT}")
endif()
message(STATUS "${lib_name}: the same bytes from another folder")
