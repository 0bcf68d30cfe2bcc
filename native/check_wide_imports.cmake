# cmake -DNM=<nm> -DCXXFILT=<c++filt> -DPROGRAM=<native test program>
#       -P check_wide_imports.cmake
#
# Fails when the program imports a function that works in 32-bit wide units
# while its wchar_t is 16 bits (native/CMakeLists.txt): the C library's
# wcs*/wmem* functions, wide stdio and wide character classes, or any
# instantiation of the C++ runtime for wchar_t (std::wstring members, wide
# streams and their facets). Such an import would read or write UTF-16
# texts as 32-bit units without a word of warning.
foreach(variable NM CXXFILT PROGRAM)
  if(NOT ${variable})
    message(FATAL_ERROR "check_wide_imports.cmake: ${variable} not given")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --undefined-only ${PROGRAM}
                OUTPUT_VARIABLE raw RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D --undefined-only ${PROGRAM}: ${error}")
endif()
# A program that imports nothing was not read: nm said nothing of it.
if(NOT raw MATCHES "pthread|malloc|__libc_start_main")
  message(FATAL_ERROR "${PROGRAM}: nm shows no imports at all:\n${raw}")
endif()

# The names without their version (nm does not demangle a versioned name).
string(REGEX MATCHALL "[ \t]U [^\n]+" imports "${raw}")
set(names "")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^[ \t]U ([^@\n]+).*" "\\1" name "${line}")
  list(APPEND names "${name}")
endforeach()

set(found "")
# The C library: every symbol by its plain name.
foreach(name IN LISTS names)
  if(name MATCHES "^_*(wcs|wmem|wcto|wprintf|fwprintf|swprintf|vwprintf|vfwprintf|vswprintf|wscanf|fwscanf|swscanf|vwscanf|vfwscanf|vswscanf|fgetw|fputw|getw|putw|ungetw|btow|wctob|mbsrtowcs|mbstowcs|mbrtowc|mbtowc|wcrtomb|wctomb|isw|tow|wctype|wctrans)")
    list(APPEND found "${name}")
  endif()
endforeach()
# The C++ runtime: every symbol whose demangled name names wchar_t.
list(JOIN names "\n" mangled)
get_filename_component(program_name ${PROGRAM} NAME)
set(names_file ${CMAKE_CURRENT_BINARY_DIR}/${program_name}.imports)
file(WRITE ${names_file} "${mangled}\n")
execute_process(COMMAND ${CXXFILT} INPUT_FILE ${names_file}
                OUTPUT_VARIABLE demangled RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CXXFILT}: ${error}")
endif()
string(REPLACE "\n" ";" demangled_names "${demangled}")
foreach(name IN LISTS demangled_names)
  if(name MATCHES "wchar_t|std::w(string|ostream|istream|iostream|streambuf|stringstream|ostringstream)")
    list(APPEND found "${name}")
  endif()
endforeach()

if(found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "${PROGRAM} imports 32-bit wide functions:\n  ${shown}")
endif()
message(STATUS "${PROGRAM}: no 32-bit wide function imported")
