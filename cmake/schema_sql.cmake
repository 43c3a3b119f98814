# The start-up schema script is kept as ordered .sql files owned by their areas.
# Each area calls tessaro_schema_sql(<files>) in the order its part must run; the
# files are joined, in registration order, into one text compiled into the program.

set_property(GLOBAL PROPERTY TESSARO_SCHEMA_FILES "")
set_property(GLOBAL PROPERTY TESSARO_SCHEMA_FILES_LAST "")

function(tessaro_schema_sql)
  foreach(f IN LISTS ARGN)
    get_filename_component(abs "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set_property(GLOBAL APPEND PROPERTY TESSARO_SCHEMA_FILES "${abs}")
  endforeach()
endfunction()

# tessaro_schema_sql_last(<files>): parts that must follow every area's own part, whatever the order
# of the areas: views over tables of several areas, and stand-in definitions of tables whose area has
# not defined them yet (an area's own CREATE TABLE IF NOT EXISTS, running earlier, then wins). They
# are joined after all other files, in registration order.
function(tessaro_schema_sql_last)
  foreach(f IN LISTS ARGN)
    get_filename_component(abs "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set_property(GLOBAL APPEND PROPERTY TESSARO_SCHEMA_FILES_LAST "${abs}")
  endforeach()
endfunction()

# Writes the C++ source that holds the joined script; called once all areas registered.
function(tessaro_generate_schema_source out_var)
  get_property(files GLOBAL PROPERTY TESSARO_SCHEMA_FILES)
  get_property(last_files GLOBAL PROPERTY TESSARO_SCHEMA_FILES_LAST)
  list(APPEND files ${last_files})
  set(out "${CMAKE_BINARY_DIR}/generated/schema_sql.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DFILES=${files}" -P "${PROJECT_SOURCE_DIR}/cmake/embed_sql.cmake"
    DEPENDS ${files} "${PROJECT_SOURCE_DIR}/cmake/embed_sql.cmake"
    COMMENT "Embedding the schema script"
    VERBATIM)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
