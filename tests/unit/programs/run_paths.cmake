# No program or library of ours may take a library from a place its user
# does not choose: every run-path entry (RUNPATH or RPATH) is an absolute
# directory or starts with $ORIGIN. An empty entry, or one not starting with
# "/", is read by the loader relative to the current directory, where anyone
# may leave a library of the right name.
#
# Usage: cmake -DREADELF=<readelf> -DDIRS=<dir>[;<dir>...] -P run_paths.cmake
#        cmake -DREADELF=<readelf> -DINSTALL_FROM=<build dir> -DINSTALL_TO=<dir> -P run_paths.cmake
# The first form checks every ELF file below the directories; the second
# installs the build into INSTALL_TO/usr first and checks what was installed
# (INSTALL_TO is removed again). Prints one line per fault and fails when there
# is any.
if(NOT READELF OR NOT EXISTS "${READELF}")
  message(FATAL_ERROR "run_paths: no readelf given: '${READELF}'")
endif()

if(INSTALL_FROM)
  file(REMOVE_RECURSE "${INSTALL_TO}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${INSTALL_FROM}" --prefix "${INSTALL_TO}/usr"
                  RESULT_VARIABLE installed OUTPUT_QUIET ERROR_VARIABLE install_errors)
  if(NOT installed EQUAL 0)
    file(REMOVE_RECURSE "${INSTALL_TO}")
    message(FATAL_ERROR "run_paths: cmake --install failed: ${install_errors}")
  endif()
  set(DIRS "${INSTALL_TO}")
endif()

set(faults "")
set(checked 0)
foreach(dir IN LISTS DIRS)
  if(NOT IS_DIRECTORY "${dir}")
    string(APPEND faults "${dir}: not a directory\n")
    continue()
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${dir}/*")
  list(SORT files)
  foreach(file IN LISTS files)
    if(IS_SYMLINK "${file}" OR "${file}" MATCHES "/CMakeFiles/")
      continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    execute_process(COMMAND "${READELF}" -d "${file}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE read ERROR_QUIET)
    if(NOT read EQUAL 0)
      string(APPEND faults "${file}: readelf -d failed\n")
      continue()
    endif()
    string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^.*\\[([^]]*)\\]$" "\\1" path "${entry}")
      if(path STREQUAL "" OR path MATCHES "^:|::|:$")
        string(APPEND faults "${file}: run path '${path}' holds an empty entry (the current directory)\n")
      endif()
      string(REPLACE ":" ";" parts "${path}")
      foreach(part IN LISTS parts)
        if(NOT part STREQUAL "" AND NOT part MATCHES "^/" AND NOT part MATCHES "^\\$(ORIGIN|{ORIGIN})(/|$)")
          string(APPEND faults "${file}: run path entry '${part}' is relative to the current directory\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(INSTALL_FROM)
  file(REMOVE_RECURSE "${INSTALL_TO}")
endif()
if(checked EQUAL 0)
  string(APPEND faults "no ELF file found below ${DIRS}\n")
endif()
if(NOT faults STREQUAL "")
  message("${faults}")
  message(FATAL_ERROR "run_paths: a program or library may load libraries from the current directory")
endif()
message(STATUS "run_paths: ${checked} files, every run-path entry absolute or below $ORIGIN")
