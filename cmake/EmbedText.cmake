# Turns a text file into a C++ source defining `const char NAME[]` with its contents (run with
# cmake -P: -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol). A trailing source-map comment is
# dropped: the map is not shipped, and a browser would look for it.
file(READ "${INPUT}" text)
string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*\n?$" "\n" text "${text}")
string(FIND "${text}" ")zelvo_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter )zelvo_embed\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by cmake/EmbedText.cmake; do not edit.\n"
  "extern const char ${NAME}[];\n"
  "const char ${NAME}[] = R\"zelvo_embed(${text})zelvo_embed\";\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
