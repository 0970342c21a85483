# tevrad's sources live in rooms, and a file includes only headers of its own
# room or of the rooms below it. This is the one place the order is given.
# Files directly in the server folder (main.cpp) sit above every room.
#
# Usage: cmake -DSERVER_DIR=<dir> -P room_layering.cmake
# Prints one line per upward include and fails when there is any.
set(rooms base storage catalog session objects api)
list(JOIN rooms " " room_order)

if(NOT SERVER_DIR OR NOT IS_DIRECTORY "${SERVER_DIR}")
  message(FATAL_ERROR "room_layering: SERVER_DIR is not a directory: '${SERVER_DIR}'")
endif()
list(LENGTH rooms top)

# The rank of a path relative to SERVER_DIR: its room's place in the order,
# the top for a file directly in the folder, -1 outside any room.
function(room_rank relative out_rank out_room)
  if(NOT relative MATCHES "/")
    set(${out_rank} ${top} PARENT_SCOPE)
    set(${out_room} "(top)" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "/.*" "" room "${relative}")
  list(FIND rooms "${room}" rank)
  set(${out_rank} ${rank} PARENT_SCOPE)
  set(${out_room} "${room}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SERVER_DIR}" "${SERVER_DIR}/*.cpp" "${SERVER_DIR}/*.hpp" "${SERVER_DIR}/*.h")
list(SORT sources)
set(faults "")
foreach(file IN LISTS sources)
  room_rank("${file}" rank room)
  if(rank LESS 0)
    string(APPEND faults "${file}: lies in no room (rooms: ${room_order})\n")
    continue()
  endif()
  get_filename_component(dir "${SERVER_DIR}/${file}" DIRECTORY)
  file(STRINGS "${SERVER_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
    # Spelled relative to the including file, or to the server folder; any
    # other header belongs to the library and is no concern here.
    if(EXISTS "${dir}/${name}")
      file(RELATIVE_PATH target "${SERVER_DIR}" "${dir}/${name}")
    elseif(EXISTS "${SERVER_DIR}/${name}")
      file(RELATIVE_PATH target "${SERVER_DIR}" "${SERVER_DIR}/${name}")
    else()
      continue()
    endif()
    get_filename_component(target "${target}" ABSOLUTE BASE_DIR "/")
    string(REGEX REPLACE "^/" "" target "${target}")
    room_rank("${target}" target_rank target_room)
    if(target_rank GREATER rank OR target_rank LESS 0)
      string(APPEND faults "${file}: includes \"${name}\": ${room} may not include ${target_room} (rooms, low to high: ${room_order})\n")
    endif()
  endforeach()
endforeach()

if(NOT faults STREQUAL "")
  message("${faults}")
  message(FATAL_ERROR "upward includes in ${SERVER_DIR}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files of ${SERVER_DIR} include only their own or lower rooms")
