# Writes a C++ source that holds the bytes of a file as a constant array,
# for firmware images that carry data of their own:
#
#   cmake -DINPUT=<file> -DOUTPUT=<source> -DSYMBOL=<name> -P KroEmbedBytes.cmake
#
# defines CONST UINT8 <name>[] and CONST UINTN <name>Size. A missing input
# gives an empty array (size 0).
if(EXISTS "${INPUT}")
  file(READ "${INPUT}" hex HEX)
else()
  set(hex "")
endif()
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(size EQUAL 0)
  set(bytes "  0x00")
else()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # 16 bytes a line.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "  ${bytes}")
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} by cmake/KroEmbedBytes.cmake: do not edit.
#include <Uefi.h>

extern CONST UINT8  ${SYMBOL}[];
extern CONST UINTN  ${SYMBOL}Size;

CONST UINT8  ${SYMBOL}[] = {
${bytes}
};

CONST UINTN  ${SYMBOL}Size = ${size};
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
