# Writes the export list of kro.dll for 32-bit x86: each name of kro.def with the "@n" that
# __stdcall gives its symbol, read from the compiled objects. Linked with --kill-at, that list
# exports the plain names, and the import library maps the decorated names a host compiled with
# kro.h asks for onto them. kro.def stays the one list that is kept by hand.
#   cmake -DNM=nm -DDEF=kro.def -DOUT=out.def "-DOBJECTS=a.obj|b.obj" -P stdcall-def.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
execute_process(COMMAND ${NM} --defined-only ${objects} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on the objects of kro.dll")
endif()
file(STRINGS ${DEF} lines REGEX "^[ \t]+KRO_[A-Za-z0-9_]+[ \t]*$")
set(text "LIBRARY kro.dll\nEXPORTS\n")
foreach(line IN LISTS lines)
  string(STRIP "${line}" name)
  if(NOT symbols MATCHES " T _${name}@([0-9]+)\n")
    message(FATAL_ERROR "kro.def names ${name}, but no __stdcall function _${name}@n is compiled")
  endif()
  string(APPEND text "  ${name}@${CMAKE_MATCH_1}\n")
endforeach()
# Written only when it changes, so that an unchanged list links nothing again.
file(CONFIGURE OUTPUT ${OUT} CONTENT "${text}" @ONLY)
