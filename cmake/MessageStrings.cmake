# Writes the message texts of data/lang as a page script for the replay pages,
# which show a recorded message number as its text without a database:
#
#   cmake -DLANG_DIR=<data/lang> -DOUTPUT=<file.js> -P MessageStrings.cmake
#
# The script defines KZRStrings = { en: { Ana: { "<number>": "<text>", ... },
# Act: { ... } }, ja: { ... } }: the rows of Analysis_Message (Ana) and
# Action_Message (Act) of each language's *.sql files, which hold one
# "INSERT INTO ... VALUES (<number>, '<text>');" statement per line.
# Texts are kept as script string literals; "<" is written as \u003c, so no
# text can end the script element that loads the file.

cmake_minimum_required(VERSION 3.20)

function(kzr_json_text text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "<" "\\u003c" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(statement_regex
    "^INSERT INTO (Analysis|Action)_Message \\(Message_Id, Message\\) VALUES \\(([0-9]+), '((''|[^'])*)'\\);")

set(script "// Generated at build time from data/lang: the message texts by number.\n")
string(APPEND script "(function (root) {\n  'use strict';\n  root.KZRStrings = {\n")
foreach(language en ja)
  file(GLOB files "${LANG_DIR}/${language}/*.sql")
  list(SORT files)
  set(ana "")
  set(act "")
  foreach(file IN LISTS files)
    file(READ "${file}" content)
    while(TRUE)
      string(FIND "${content}" "INSERT INTO " at)
      if(at EQUAL -1)
        break()
      endif()
      string(SUBSTRING "${content}" ${at} -1 content)
      string(REGEX MATCH "${statement_regex}" statement "${content}")
      if(statement STREQUAL "")
        string(FIND "${content}" "\n" end)
        string(SUBSTRING "${content}" 0 ${end} line)
        message(FATAL_ERROR "${file}: not a message row: ${line}")
      endif()
      set(kind "${CMAKE_MATCH_1}")
      set(number "${CMAKE_MATCH_2}")
      string(REPLACE "''" "'" text "${CMAKE_MATCH_3}")
      kzr_json_text("${text}" text)
      if(kind STREQUAL "Analysis")
        string(APPEND ana "        \"${number}\": \"${text}\",\n")
      else()
        string(APPEND act "        \"${number}\": \"${text}\",\n")
      endif()
      string(LENGTH "${statement}" length)
      string(SUBSTRING "${content}" ${length} -1 content)
    endwhile()
  endforeach()
  string(APPEND script "    ${language}: {\n      Ana: {\n${ana}      },\n      Act: {\n${act}      },\n    },\n")
endforeach()
string(APPEND script "  };\n})(typeof window !== 'undefined' ? window : globalThis);\n")

# Written only when it changes, so that the pages are staged again only then.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL script)
  file(WRITE "${OUTPUT}" "${script}")
endif()
