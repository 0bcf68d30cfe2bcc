# cmake -DREADME=<README.md> -DSOURCE=<file> -DMARKER=<name> [-DREGION=<region>]
#       -P readme_copy_matches.cmake
#
# The README shows a source file whole, in the fenced block that follows the
# line "<!-- copy of <name> -->". Fails, naming the first line that differs,
# when that block is not the file as it is, so the README cannot drift from
# the code that is built and run. With REGION, the block is the part of the
# file between its lines "// BEGIN <region>" and "// END <region>": a text
# that is written once, in the file, and quoted by the README.
cmake_minimum_required(VERSION 3.25)

foreach(variable README SOURCE MARKER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "readme_copy_matches.cmake needs -D${variable}=...")
  endif()
endforeach()

file(READ "${README}" readme)
file(READ "${SOURCE}" source)
if(DEFINED REGION)
  set(begin_line "// BEGIN ${REGION}\n")
  string(FIND "${source}" "${begin_line}" region_at)
  string(FIND "${source}" "// END ${REGION}\n" region_end)
  if(region_at EQUAL -1 OR region_end EQUAL -1 OR region_end LESS region_at)
    message(FATAL_ERROR "${SOURCE} has no \"// BEGIN ${REGION}\" ... \"// END ${REGION}\" region")
  endif()
  string(LENGTH "${begin_line}" begin_length)
  math(EXPR region_start "${region_at} + ${begin_length}")
  math(EXPR region_length "${region_end} - ${region_start}")
  string(SUBSTRING "${source}" ${region_start} ${region_length} source)
endif()

set(marker "<!-- copy of ${MARKER} -->\n```cpp\n")
string(FIND "${readme}" "${marker}" at)
string(FIND "${readme}" "${marker}" last REVERSE)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} has no \"<!-- copy of ${MARKER} -->\" line followed by a ```cpp block")
endif()
if(NOT at EQUAL last)
  message(FATAL_ERROR "${README} has more than one copy of ${MARKER}")
endif()
string(LENGTH "${marker}" marker_length)
math(EXPR start "${at} + ${marker_length}")
string(SUBSTRING "${readme}" ${start} -1 rest)
# The block ends with the first line that is a closing fence.
string(FIND "${rest}" "\n```\n" end)
if(end EQUAL -1)
  message(FATAL_ERROR "${README}: the copy of ${MARKER} is not closed by a ``` line")
endif()
math(EXPR end "${end} + 1")
string(SUBSTRING "${rest}" 0 ${end} copy)

if(copy STREQUAL source)
  message(STATUS "README's copy of ${MARKER} is the file")
  return()
endif()

# Line by line to the first difference.
function(take_line text_variable line_variable)
  set(text "${${text_variable}}")
  if(text STREQUAL "")
    set(${line_variable} "" PARENT_SCOPE)
    return()
  endif()
  string(FIND "${text}" "\n" break)
  if(break EQUAL -1)
    set(${line_variable} "${text}" PARENT_SCOPE)
    set(${text_variable} "" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${text}" 0 ${break} line)
  math(EXPR break "${break} + 1")
  string(SUBSTRING "${text}" ${break} -1 text)
  set(${line_variable} "${line}" PARENT_SCOPE)
  set(${text_variable} "${text}" PARENT_SCOPE)
endfunction()

set(line 0)
while(TRUE)
  math(EXPR line "${line} + 1")
  set(copy_ended FALSE)
  set(source_ended FALSE)
  if(copy STREQUAL "")
    set(copy_ended TRUE)
  endif()
  if(source STREQUAL "")
    set(source_ended TRUE)
  endif()
  take_line(copy copy_line)
  take_line(source source_line)
  if(copy_ended OR source_ended OR NOT copy_line STREQUAL source_line)
    break()
  endif()
endwhile()
if(copy_ended)
  set(copy_line "(the copy ends before this line)")
endif()
if(source_ended)
  set(source_line "(the file ends before this line)")
endif()
message(FATAL_ERROR
  "README's copy of ${MARKER} differs from the file at line ${line}:\n"
  "  README: ${copy_line}\n"
  "  file:   ${source_line}\n"
  "Copy the file into README.md again.")
