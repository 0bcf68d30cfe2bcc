# The checks of the subproject build, once it is built (run as its test).
#   BINARY          the team's binary folder
#   LIBRARY_BINARY  proxy_korvex's binary folder inside it
#   HOST            the team's program; HOST_SOURCE its source file
#   OBJDUMP         mingw-w64 objdump
cmake_minimum_required(VERSION 3.25)
set(failures "")

# Outputs: the library's in its own binary folder, none in the team's bin/.
foreach(file proxy_korvex.dll korvex.dll fennet.dll proxyhost.exe)
  if(NOT EXISTS "${LIBRARY_BINARY}/bin/${file}")
    list(APPEND failures "${file} is not in ${LIBRARY_BINARY}/bin")
  endif()
endforeach()
file(GLOB strays "${BINARY}/bin/*.dll" "${BINARY}/lib/*")
if(strays)
  list(APPEND failures "proxy_korvex wrote into the team's folders: ${strays}")
endif()

# Flags: no -Werror on any file; the library's warning options not on the
# team's own file.
file(READ "${BINARY}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  string(JSON command GET "${commands}" ${index} command)
  if(command MATCHES "-Werror")
    list(APPEND failures "-Werror in the compile of ${file}")
  endif()
  if(file STREQUAL HOST_SOURCE AND command MATCHES "-Wshadow|-Wsuggest-override")
    list(APPEND failures "the library's warning options reached the team's ${file}")
  endif()
endforeach()

# Links: the library's DLLs link their runtimes statically, as at top level,
# and import Windows DLLs alone; the team's program links its runtimes as the
# team set it up (here the default: some from their DLLs), not with the
# library's -static; and the product's import library, linked but unused,
# made it import nothing of the product.
function(imports file out_var)
  execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE headers RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${headers}")
  list(TRANSFORM lines REPLACE "DLL Name: " "")
  set(${out_var} ${lines} PARENT_SCOPE)
endfunction()
set(runtime_dlls "^(libstdc\\+\\+-6|libgcc_s_seh-1|libwinpthread-1)\\.dll$")

foreach(file proxy_korvex.dll korvex.dll fennet.dll)
  if(NOT EXISTS "${LIBRARY_BINARY}/bin/${file}")
    continue() # missing, said above
  endif()
  imports("${LIBRARY_BINARY}/bin/${file}" dlls)
  list(FILTER dlls INCLUDE REGEX "${runtime_dlls}")
  if(dlls)
    list(APPEND failures "${file} imports the runtime DLLs ${dlls}")
  endif()
endforeach()

imports("${HOST}" dlls)
if(proxy_korvex.dll IN_LIST dlls)
  list(APPEND failures "the team's program imports proxy_korvex.dll")
endif()
list(FILTER dlls INCLUDE REGEX "${runtime_dlls}")
if(NOT dlls)
  list(APPEND failures "the team's program imports no runtime DLL: it was linked -static")
endif()

if(failures)
  list(JOIN failures "\n  " shown)
  message(FATAL_ERROR "subproject build:\n  ${shown}")
endif()
message(STATUS "subproject build: outputs, flags and links as a host team's build wants them")
