# Groups of up to KAV_UNITY_SIZE source files from one folder, each group compiled as one file:
# most of a file's compile time goes on the headers it includes, which a group parses once. A
# group is fixed by the file's place in its folder's sorted list, so a build is the same
# anywhere. The files named in the calling folder's unity-excluded.txt compile alone: those that
# bring in X11's headers or leave macros of their own, and those whose file-local names other
# files of their folder use too. A new file whose names clash with another's goes there, or
# renames them. A size of 0 or 1 compiles every file alone.
set(KAV_UNITY_SIZE 8 CACHE STRING "Source files of one folder compiled together as one (0 or 1: each alone)")

# kav_unity_groups(target folders): groups the target's .cpp files under the calling folder's
# subfolders that match the regular expression `folders`.
function(kav_unity_groups target folders)
  if(NOT TARGET ${target} OR KAV_UNITY_SIZE LESS 2)
    return()
  endif()
  set(list_file ${CMAKE_CURRENT_SOURCE_DIR}/unity-excluded.txt)
  set(excluded "")
  if(EXISTS ${list_file})
    file(STRINGS ${list_file} excluded REGEX "^[^#]")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  endif()
  get_target_property(sources ${target} SOURCES)
  list(TRANSFORM sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  list(SORT sources)
  set(last_directory "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${source})
    if(NOT relative MATCHES "^(${folders})/.*\\.cpp$" OR relative IN_LIST excluded)
      continue()
    endif()
    get_filename_component(directory ${relative} DIRECTORY)
    if(NOT directory STREQUAL last_directory)
      set(last_directory ${directory})
      set(index 0)
    endif()
    math(EXPR batch "${index} / ${KAV_UNITY_SIZE}")
    string(MAKE_C_IDENTIFIER "${directory}_${batch}" group)
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
    math(EXPR index "${index} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC warns of a type in a file's anonymous namespace used by a class of the file once the file
  # is included by another.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
