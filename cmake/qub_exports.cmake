# The names a header declares for its callers: its functions and its extern
# objects, read from the declarations at file scope (comments, preprocessor
# lines, typedefs, static functions and the bodies of structures, unions and
# enumerations left out). Writes them one a line, or as a linker version
# script that keeps them and makes every other name local.
#   cmake -DOUTPUT=<file> -DFORM=<list|version> -DHEADERS=<header;...>
#         [-DNAMES=<name;...>] -P qub_exports.cmake
# NAMES are further names to keep (a plug-in's entry point).
cmake_minimum_required(VERSION 3.20)
foreach(v OUTPUT FORM HEADERS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "qub_exports: ${v} not given")
  endif()
endforeach()
if(NOT FORM MATCHES "^(list|version)$")
  message(FATAL_ERROR "qub_exports: FORM is list or version, not '${FORM}'")
endif()

set(ident "[A-Za-z_][A-Za-z0-9_$]*")

# header_names(<header> <variable>): the names the header declares.
function(header_names header out)
  file(READ ${header} text)
  # Block comments, then line comments and preprocessor lines (the headers
  # continue no directive onto a second line).
  set(rest "${text}")
  set(text "")
  while(TRUE)
    string(FIND "${rest}" "/*" open)
    if(open EQUAL -1)
      string(APPEND text "${rest}")
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${open} before)
    string(APPEND text "${before} ")
    math(EXPR open "${open} + 2")
    string(SUBSTRING "${rest}" ${open} -1 rest)
    string(FIND "${rest}" "*/" close)
    if(close EQUAL -1)
      message(FATAL_ERROR "qub_exports: ${header} has an unclosed comment")
    endif()
    math(EXPR close "${close} + 2")
    string(SUBSTRING "${rest}" ${close} -1 rest)
  endwhile()
  string(REGEX REPLACE "//[^\n]*" " " text "${text}")
  string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" text "${text}")
  # A list of statements must not see CMake's list separator, nor brackets
  # (a list keeps a separator inside brackets).
  string(REPLACE ";" " @SEMI@ " text "${text}")
  string(REPLACE "[" "<" text "${text}")
  string(REPLACE "]" ">" text "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(REGEX REPLACE "extern \"C\" {" " " text "${text}")
  # Innermost braces first, until none holds another. A function's body
  # ends its statement (a definition has no ';'); the body of a structure,
  # union or enumeration goes and its statement runs on to its ';'.
  while(TRUE)
    string(REGEX REPLACE "{[^{}]*}" "@BODY@" next "${text}")
    if(next STREQUAL text)
      break()
    endif()
    set(text "${next}")
  endwhile()
  string(REGEX REPLACE "\\) ?@BODY@" ") @SEMI@ " text "${text}")
  string(REPLACE "@BODY@" " " text "${text}")
  # The closing brace of the extern "C" block.
  string(REPLACE "}" " " text "${text}")
  string(REPLACE "@SEMI@" ";" statements "${text}")
  set(names)
  foreach(s IN LISTS statements)
    string(STRIP "${s}" s)
    if(s STREQUAL "" OR s MATCHES "^(typedef|static|enum|struct|union)( |$)")
      continue()
    endif()
    if(s MATCHES "^[^(]*[^A-Za-z0-9_$](${ident}) ?\\(")
      # A function: the name before the first parenthesis.
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(s MATCHES "^extern [^(]*[^A-Za-z0-9_$](${ident})( ?<[^>]*>)* ?$")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(NOT s MATCHES "^(extern|const|volatile)$")
      message(FATAL_ERROR "qub_exports: ${header}: cannot read the declaration [${s}]")
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

set(all ${NAMES})
foreach(h IN LISTS HEADERS)
  header_names(${h} names)
  if(NOT names)
    message(FATAL_ERROR "qub_exports: ${h} declares no function")
  endif()
  list(APPEND all ${names})
endforeach()
list(REMOVE_DUPLICATES all)
list(SORT all)

if(FORM STREQUAL "list")
  list(JOIN all "\n" body)
  set(content "${body}\n")
else()
  list(JOIN all ";\n    " body)
  set(content "{\n  global:\n    ${body};\n  local:\n    *;\n};\n")
endif()
# Written only when it changes, so that what depends on it is not relinked.
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${content}" @ONLY)
