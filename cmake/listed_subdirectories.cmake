# pk_add_listed_subdirectories(<folder> ...)
# Adds the listed subfolders of the current source folder, in the order
# given. A glob would silently skip a folder whose CMakeLists.txt goes
# missing, and a list alone would silently leave a new folder out: so the
# configure fails, naming the folder, when a subfolder with a CMakeLists.txt
# is not listed or a listed one has none. CONFIGURE_DEPENDS makes the build
# run the check again when such a folder appears later.
function(pk_add_listed_subdirectories)
  file(GLOB found CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(file ${found})
    get_filename_component(dir ${file} DIRECTORY)
    if(NOT dir IN_LIST ARGN)
      file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
      file(RELATIVE_PATH list ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_FILE})
      message(FATAL_ERROR "${where}/ has a CMakeLists.txt but is not listed in ${list}: "
                          "add it to pk_add_listed_subdirectories")
    endif()
  endforeach()
  foreach(dir ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
      message(FATAL_ERROR "${where}/ is listed but has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()
