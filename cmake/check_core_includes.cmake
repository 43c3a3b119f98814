# Run as a script by the build: fails when a file of src/core includes a file of an area
# (core_layering.cmake says why), and otherwise writes the stamp file STAMP.
include("${CMAKE_CURRENT_LIST_DIR}/core_layering.cmake")
file(GLOB_RECURSE core_files "${SRC_DIR}/core/*.cpp" "${SRC_DIR}/core/*.hpp" "${SRC_DIR}/core/*.inc")
tessaro_core_include_violations("${SRC_DIR}" "${core_files}" found)
if(found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "src/core includes an area; core may include only core and outside headers:\n  ${shown}")
endif()
file(TOUCH "${STAMP}")
