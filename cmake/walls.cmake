# The walls between the rooms of the tree: which room's headers the files of each room may
# include. Only quoted includes count; system and library headers in <> are free.
#
# The rooms of src/ form a line, each above the ones it may reach:
#   api → commands, transfer → protocol → link, project → files → base → wire
# (commands and transfer stand side by side: neither includes the other). The simulator and
# kroctl stand outside the library and reach only its pure parts. "public" is the public header
# (kro.h) and "qel" the encryption library's header.
set(KRO_WALLS
  "wire=public"
  "base=wire,public"
  "files=base,wire,public"
  "project=files,base,wire,public,qel"
  "link=files,base,wire,public"
  "protocol=link,project,files,base,wire,public"
  "commands=protocol,link,project,files,base,wire,public"
  "transfer=protocol,link,project,files,base,wire,public"
  "api=commands,transfer,protocol,link,project,files,base,wire,public"
  "sim=files,wire,public,qel"
  "tools=project,files,base,wire,public")

# The rooms inside src/.
set(KRO_SOURCE_ROOMS api commands transfer protocol link project files base wire)

# The room a file at `relative` (to the root) belongs to, and the directories its bare includes
# are found in; nothing for a file outside every room (the tests, the benchmarks, ...).
function(kro_room_of relative out_room out_roots)
  set(room "")
  set(roots "")
  if(relative MATCHES "^src/([^/]+)/")
    list(FIND KRO_SOURCE_ROOMS "${CMAKE_MATCH_1}" known)
    if(NOT known EQUAL -1)
      set(room ${CMAKE_MATCH_1})
      set(roots "src/${CMAKE_MATCH_1}")
    endif()
  elseif(relative MATCHES "^sim/(src|include)/" OR relative STREQUAL "sim/main.cpp")
    set(room sim)
    set(roots "sim/src;sim/include")
  elseif(relative MATCHES "^tools/kroctl/")
    set(room tools)
    set(roots "tools/kroctl")
  elseif(relative MATCHES "^tools/kro-view/[^/]+$")
    # kro-view shares kroctl's option and host parsing, and stands where kroctl stands.
    set(room tools)
    set(roots "tools/kro-view;tools/kroctl")
  endif()
  set(${out_room} "${room}" PARENT_SCOPE)
  set(${out_roots} "${roots}" PARENT_SCOPE)
endfunction()

# The room a quoted include names, seen from a file of `room` in `directory`; "unknown" for one
# that names no room and is found nowhere the including room looks.
function(kro_room_included root directory room roots include out)
  if(include STREQUAL "kro.h" OR include STREQUAL "api/kro.h")
    set(${out} public PARENT_SCOPE)
    return()
  endif()
  if(include STREQUAL "QelEncryption.h")
    set(${out} qel PARENT_SCOPE)
    return()
  endif()
  if(include MATCHES "^([^/]+)/")
    list(FIND KRO_SOURCE_ROOMS "${CMAKE_MATCH_1}" known)
    if(NOT known EQUAL -1)
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
    if(CMAKE_MATCH_1 STREQUAL "kro_sim")
      set(${out} sim PARENT_SCOPE)
      return()
    endif()
  endif()
  foreach(place "${directory}" ${roots})
    if(EXISTS "${root}/${place}/${include}")
      set(${out} ${room} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} unknown PARENT_SCOPE)
endfunction()

# Every include under `root` that its room's walls do not allow, one line each, into `out`.
function(kro_check_walls root out)
  set(refused "")
  file(GLOB_RECURSE candidates RELATIVE "${root}" "${root}/src/*" "${root}/sim/*" "${root}/tools/*")
  list(SORT candidates)
  foreach(relative IN LISTS candidates)
    if(NOT relative MATCHES "\\.(h|hpp|c|cc|cpp)$")
      continue()
    endif()
    kro_room_of("${relative}" room roots)
    if(room STREQUAL "")
      continue()
    endif()
    set(allowed "")
    foreach(wall IN LISTS KRO_WALLS)
      if(wall MATCHES "^${room}=(.*)$")
        string(REPLACE "," ";" allowed "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    get_filename_component(directory "${relative}" DIRECTORY)
    file(STRINGS "${root}/${relative}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        continue()
      endif()
      set(include ${CMAKE_MATCH_1})
      kro_room_included("${root}" "${directory}" "${room}" "${roots}" "${include}" target)
      if(target STREQUAL room)
        continue()
      endif()
      list(FIND allowed "${target}" found)
      if(found EQUAL -1)
        list(APPEND refused "${relative}: \"${include}\" (${target}) is not for ${room}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${refused}" PARENT_SCOPE)
endfunction()
