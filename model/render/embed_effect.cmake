# cmake -DINPUT=file -DSHARED=file -DCOMBINED=file.glfx -DOUTPUT=file.cpp -DSYMBOL=name
#   -P embed_effect.cmake
# Appends the shared GLSL to the effect as its "shared" block (written to COMBINED, which the build
# checks) and writes those bytes as a C++ array SYMBOL with its size SYMBOLSize.
file(READ "${INPUT}" effect)
file(READ "${SHARED}" shared)
string(FIND "${shared}" "}}" close)
if(NOT close EQUAL -1)
  message(FATAL_ERROR "${SHARED}: \"}}\" would end the shared block early (write \"} }\")")
endif()
# (#line 1: the GLSL compiler's messages give the shared file's own line numbers)
file(WRITE "${COMBINED}.tmp" "${effect}\nglsl shared {{\n#line 1\n${shared}}}\n")
file(COPY_FILE "${COMBINED}.tmp" "${COMBINED}" ONLY_IF_DIFFERENT)
file(REMOVE "${COMBINED}.tmp")

file(READ "${COMBINED}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "#include <cstddef>\n"
  "extern const unsigned char ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}Size;\n"
  "const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
  "const std::size_t ${SYMBOL}Size = ${size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
