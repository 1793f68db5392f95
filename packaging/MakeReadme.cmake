# Writes a readme from its template (IN to OUT), filling in
#   @VERSION@, @VERSION_FILE@   the version's forms
#   @PLUGINDIR@                 where the package installs the plug-in
#   @SETTINGS@                  every slider and check box, as `corvellanite
#                               info` (INFO) lists them, each with its range,
#                               default and the template's meaning for it
# A meaning is a template line "#meaning NAME: text", NAME a short name, where
# % stands for a tap's number (t%pos covers t1pos ... t6pos). A setting
# without a meaning, or a meaning without a setting, stops the build. Lines
# "#word range: ..." (and default, on, off) give the table's words.
cmake_minimum_required(VERSION 3.18)

set(meanings "")
file(READ ${IN} text)
# Semicolons would split CMake's lists: held apart until the end.
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" text "${text}")
string(REGEX MATCHALL "#meaning [^\n]*\n" meaning_lines "${text}")
string(REGEX REPLACE "#meaning [^\n]*\n" "" text "${text}")
foreach(line IN LISTS meaning_lines)
  string(REGEX MATCH "^#meaning ([a-z%0-9]+): (.*)\n$" _ "${line}")
  string(REPLACE "%" "X" key "${CMAKE_MATCH_1}")
  set(meaning_${key} "${CMAKE_MATCH_2}")
  set(unused_${key} 1)
  list(APPEND meanings ${key})
endforeach()
# The template's words for the table: "#word range: from", and default, on, off.
foreach(word range default on off)
  if(NOT text MATCHES "#word ${word}: ([^\n]*)\n")
    message(FATAL_ERROR "${IN}: no #word ${word}")
  endif()
  set(${word}_word "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "#word ${word}: [^\n]*\n" "" text "${text}")
endforeach()

file(STRINGS ${INFO} info ENCODING UTF-8)
set(settings "")
set(count 0)
foreach(line IN LISTS info)
  # "  t1pos    -100 to 500        0     0  T1位置"
  if(NOT line MATCHES "^  ([a-z0-9]+) +(-?[0-9]+) to (-?[0-9]+) +(-?[0-9]+) +-?[0-9]+  (.+)$")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(low ${CMAKE_MATCH_2})
  set(high ${CMAKE_MATCH_3})
  set(default ${CMAKE_MATCH_4})
  set(label ${CMAKE_MATCH_5})
  string(REGEX REPLACE "[0-9]" "X" key ${name})
  string(REGEX REPLACE "[^0-9]" "" number ${name})
  if(NOT DEFINED meaning_${key})
    message(FATAL_ERROR "${IN}: no #meaning for ${name} (${label})")
  endif()
  unset(unused_${key})
  string(REPLACE "%" "${number}" meaning "${meaning_${key}}")
  if(low EQUAL 0 AND high EQUAL 1)
    if(default EQUAL 1)
      set(state "${on_word}")
    else()
      set(state "${off_word}")
    endif()
    string(APPEND settings "  [${label}] (${name}): ${default_word} ${state}\n      ${meaning}\n")
  else()
    string(APPEND settings "  ${label} (${name}): ${range_word} ${low} .. ${high}, ${default_word} ${default}\n      ${meaning}\n")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${INFO} lists no settings")
endif()
foreach(key IN LISTS meanings)
  if(DEFINED unused_${key})
    string(REPLACE "X" "%" shown ${key})
    message(FATAL_ERROR "${IN}: #meaning ${shown} names no setting of the plug-in")
  endif()
endforeach()

string(REPLACE "@SETTINGS@" "${settings}" text "${text}")
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
string(REPLACE "@VERSION_FILE@" "${VERSION_FILE}" text "${text}")
string(REPLACE "@PLUGINDIR@" "${PLUGINDIR}" text "${text}")
string(REPLACE "${semicolon}" ";" text "${text}")
file(WRITE ${OUT} "${text}")
