# The core (src/core) is the ground floor of the system: its libraries include no header of an area
# and link no area's library, so that every area can build on it and none of it depends on one.
# Two checks keep it so:
# - tessaro_check_core_links(), called once every target is defined, fails the configuration when a
#   library defined under src/core links one of the project's own libraries defined elsewhere;
# - tessaro_check_core_includes(), run by the build before any core source is compiled (and again
#   whenever a core file changes), fails the build when a core file includes a file of an area: a
#   path that begins with the name of a folder of src/ other than core, or that climbs out of core.

# The folders of src/ other than core: the areas and the layers above them.
function(tessaro_area_folders src_dir out_var)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${src_dir}" "${src_dir}/*")
  set(areas "")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${src_dir}/${entry}" AND NOT entry STREQUAL "core")
      list(APPEND areas "${entry}")
    endif()
  endforeach()
  set(${out_var} "${areas}" PARENT_SCOPE)
endfunction()

# Every file of `files` (absolute paths) that includes an area; the violations, one per line, go to
# `out_var` as "file:line: include".
function(tessaro_core_include_violations src_dir files out_var)
  tessaro_area_folders("${src_dir}" areas)
  list(JOIN areas "|" area_pattern)
  set(found "")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]" _ "${line}")
      set(path "${CMAKE_MATCH_1}")
      if(path MATCHES "^(${area_pattern})/" OR path MATCHES "^\\.\\./" OR path MATCHES "/\\.\\./")
        file(RELATIVE_PATH shown "${src_dir}/.." "${file}")
        list(APPEND found "${shown}: #include \"${path}\"")
      endif()
    endforeach()
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# The targets defined in `dir` and the folders below it.
function(tessaro_targets_below dir out_var)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tessaro_targets_below("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out_var} "${targets}" PARENT_SCOPE)
endfunction()

function(tessaro_check_core_links)
  set(src_dir "${PROJECT_SOURCE_DIR}/src")
  tessaro_targets_below("${PROJECT_SOURCE_DIR}" all_targets)
  set(core_targets "")
  foreach(t IN LISTS all_targets)
    get_target_property(dir ${t} SOURCE_DIR)
    if(dir STREQUAL "${src_dir}/core" OR dir MATCHES "^${src_dir}/core/")
      list(APPEND core_targets ${t})
    endif()
  endforeach()
  set(found "")
  foreach(t IN LISTS core_targets)
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(item IN LISTS links)
      if(item MATCHES "^::@")
        continue()  # markers of links made from another folder
      endif()
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(NOT TARGET "${item}")
        continue()  # a library of the system, named by file or flag
      endif()
      get_target_property(imported "${item}" IMPORTED)
      if(imported)
        continue()  # an outside library found by a package
      endif()
      if(NOT item IN_LIST core_targets)
        list(APPEND found "${t} links ${item}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES found)
  if(found)
    list(JOIN found "\n  " shown)
    message(FATAL_ERROR "src/core links an area; core may link only core and outside libraries:\n  ${shown}")
  endif()
  # No core target builds before its files passed the include check.
  if(TARGET tessaro_core_include_check)
    foreach(t IN LISTS core_targets)
      add_dependencies(${t} tessaro_core_include_check)
    endforeach()
  endif()
endfunction()

# Adds the include check as a step that every core library waits for. The list of core files is
# taken again whenever the build runs, so a new file is checked too.
function(tessaro_add_core_include_check)
  set(src_dir "${PROJECT_SOURCE_DIR}/src")
  file(GLOB_RECURSE core_files CONFIGURE_DEPENDS "${src_dir}/core/*.cpp" "${src_dir}/core/*.hpp" "${src_dir}/core/*.inc")
  set(stamp "${CMAKE_BINARY_DIR}/core_includes.checked")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} "-DSRC_DIR=${src_dir}" "-DSTAMP=${stamp}" -P "${PROJECT_SOURCE_DIR}/cmake/check_core_includes.cmake"
    DEPENDS ${core_files} "${PROJECT_SOURCE_DIR}/cmake/check_core_includes.cmake" "${PROJECT_SOURCE_DIR}/cmake/core_layering.cmake"
    COMMENT "Checking that src/core includes no area"
    VERBATIM)
  add_custom_target(tessaro_core_include_check DEPENDS "${stamp}")
endfunction()
