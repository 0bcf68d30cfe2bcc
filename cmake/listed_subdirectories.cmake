# pk_add_listed_subdirectories(<folder> ...)
# Adds the listed subfolders of the current source folder, in the order
# given. A glob would silently skip a folder whose CMakeLists.txt goes
# missing, and a list alone would silently leave a new folder out: so the
# list is held to the subfolders there are, and the check fails, naming the
# folder, when a subfolder with a CMakeLists.txt is not listed or a listed
# one has none. It runs twice:
#   - at the configure, which then fails;
#   - as the test listed_subdirectories.<folder> (labelled static), which
#     runs this file as a script with the configured list: a folder that
#     appears after the configure fails it, although no build looks.
# No build globs the folders again (no CONFIGURE_DEPENDS): a new folder is
# caught by the suite, or by the next configure, which a change to the list
# itself makes.
#
#   cmake -DPK_FOLDER=<folder> -DPK_LISTED=<a,b,...> -DPK_LIST_FILE=<file>
#         -DPK_SOURCE_DIR=<repository> -P listed_subdirectories.cmake
# is that test: the folder, the names it lists, the file that lists them and
# the root that the messages name them from.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# Fails, naming the folder, when a subfolder of `folder` with a
# CMakeLists.txt is not among the listed names (ARGN) or a listed one has
# none. The messages name folders from `root` and the list by `list_file`.
function(pk_check_listed_subdirectories folder root list_file)
  file(GLOB found RELATIVE ${folder} ${folder}/*/CMakeLists.txt)
  file(RELATIVE_PATH list ${root} ${list_file})
  foreach(file ${found})
    get_filename_component(dir ${file} DIRECTORY)
    if(NOT dir IN_LIST ARGN)
      file(RELATIVE_PATH where ${root} ${folder}/${dir})
      message(FATAL_ERROR "${where}/ has a CMakeLists.txt but is not listed in ${list}: "
                          "add it to pk_add_listed_subdirectories")
    endif()
  endforeach()
  foreach(dir ${ARGN})
    if(NOT EXISTS ${folder}/${dir}/CMakeLists.txt)
      file(RELATIVE_PATH where ${root} ${folder}/${dir})
      message(FATAL_ERROR "${where}/ is listed but has no CMakeLists.txt")
    endif()
  endforeach()
endfunction()

function(pk_add_listed_subdirectories)
  pk_check_listed_subdirectories(${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}
                                 ${CMAKE_CURRENT_LIST_FILE} ${ARGN})
  file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  list(JOIN ARGN "," listed)
  add_test(NAME listed_subdirectories.${where}
           COMMAND ${CMAKE_COMMAND} -DPK_FOLDER=${CMAKE_CURRENT_SOURCE_DIR} -DPK_LISTED=${listed}
                   -DPK_LIST_FILE=${CMAKE_CURRENT_LIST_FILE} -DPK_SOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  set_tests_properties(listed_subdirectories.${where} PROPERTIES LABELS static)
  foreach(dir ${ARGN})
    add_subdirectory(${dir})
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  foreach(variable PK_FOLDER PK_LISTED PK_LIST_FILE PK_SOURCE_DIR)
    if(NOT ${variable})
      message(FATAL_ERROR "listed_subdirectories: pass -D${variable}=...")
    endif()
  endforeach()
  string(REPLACE "," ";" pk_listed "${PK_LISTED}")
  pk_check_listed_subdirectories(${PK_FOLDER} ${PK_SOURCE_DIR} ${PK_LIST_FILE} ${pk_listed})
endif()
