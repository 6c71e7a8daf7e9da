# Writes a C++ source that defines one string constant with a text file's content, so that a
# script kept as a file of its own is compiled into the library. Run as
#   cmake -DINPUT=<file> -DOUTPUT=<source> -DNAME=<qualified constant> -DHEADER=<header> -P embed_text.cmake
file(READ "${INPUT}" text)
set(delimiter "EMBEDDED")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's end, )${delimiter}\"")
endif()
string(REGEX MATCH "^(.*)::([^:]+)$" qualified "${NAME}")
set(namespace "${CMAKE_MATCH_1}")
set(constant "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.part"
  "// Made at build time from ${INPUT}; edit that file instead.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace ${namespace} {\n\n"
  "const char ${constant}[] = R\"${delimiter}(${text})${delimiter}\";\n\n"
  "}  // namespace ${namespace}\n")
file(COPY_FILE "${OUTPUT}.part" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.part")
