# One static library per subsystem folder, made of every .cc in it.
# Platform variants end in _posix.cc or _win32.cc; the build picks one.
function(tessaroy_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cc$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cc$")
  endif()
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${excluded}$")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} tessaroy_warnings)
endfunction()

# The Windows program's application manifest, as a resource: it may use paths
# past 260 characters where the machine allows them, and runs without asking
# for elevation.
function(tessaroy_windows_manifest target)
  if(WIN32)
    set(rc ${PROJECT_SOURCE_DIR}/cmake/windows/launcher.rc)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES
      OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/windows/launcher.manifest)
  endif()
endfunction()
