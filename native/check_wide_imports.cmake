# cmake -DNM=<nm> -DPROGRAM=<native test program> -P check_wide_imports.cmake
#
# Fails when the program imports a function that works in 32-bit wide units
# while its wchar_t is 16 bits (native/CMakeLists.txt): the C library's
# wcs*/wmem* functions, wide stdio and wide character classes, or any
# instantiation of the C++ runtime for wchar_t (std::wstring members, wide
# streams and their facets). Such an import would read or write UTF-16
# texts as 32-bit units without a word of warning.
foreach(variable NM PROGRAM)
  if(NOT ${variable})
    message(FATAL_ERROR "check_wide_imports.cmake: ${variable} not given")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --undefined-only ${PROGRAM}
                OUTPUT_VARIABLE raw RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D --undefined-only ${PROGRAM}: ${error}")
endif()
execute_process(COMMAND ${NM} -D --undefined-only -C ${PROGRAM}
                OUTPUT_VARIABLE demangled RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D --undefined-only -C ${PROGRAM}: ${error}")
endif()
# A program that imports nothing was not read: nm said nothing of it.
if(NOT raw MATCHES "pthread|malloc|__libc_start_main")
  message(FATAL_ERROR "${PROGRAM}: nm shows no imports at all:\n${raw}")
endif()

set(found "")
# The C library: every symbol by its plain name.
string(REGEX MATCHALL "[ \t]U [^\n]+" c_imports "${raw}")
foreach(line IN LISTS c_imports)
  string(REGEX REPLACE "^[ \t]U ([^@\n]+).*" "\\1" name "${line}")
  if(name MATCHES "^_*(wcs|wmem|wcto|wprintf|fwprintf|swprintf|vwprintf|vfwprintf|vswprintf|wscanf|fwscanf|swscanf|vwscanf|vfwscanf|vswscanf|fgetw|fputw|getw|putw|ungetw|btow|wctob|mbsrtowcs|mbstowcs|mbrtowc|mbtowc|wcrtomb|wctomb|isw|tow|wctype|wctrans)")
    list(APPEND found "${name}")
  endif()
endforeach()
# The C++ runtime: every demangled symbol that names wchar_t.
string(REGEX MATCHALL "[ \t]U [^\n]+" cxx_imports "${demangled}")
foreach(line IN LISTS cxx_imports)
  if(line MATCHES "wchar_t|std::w(string|ostream|istream|iostream|streambuf|stringstream|ostringstream)")
    string(REGEX REPLACE "^[ \t]U " "" name "${line}")
    list(APPEND found "${name}")
  endif()
endforeach()

if(found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "${PROGRAM} imports 32-bit wide functions:\n  ${shown}")
endif()
message(STATUS "${PROGRAM}: no 32-bit wide function imported")
