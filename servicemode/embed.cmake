# Writes OUT, a C++ source that defines DEFINITION ("type name[]") with the bytes of
# IN and does not compile unless their number equals SIZE.
#   cmake -DIN=file.bin -DOUT=file.cpp -DDEFINITION=... -DSIZE=... -P embed.cmake
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR count "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 row)
string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
string(REGEX REPLACE "^.*[ ]([A-Za-z_:0-9]+)\\[\\]$" "\\1" name "${DEFINITION}")
get_filename_component(file ${IN} NAME)
file(WRITE ${OUT}
"// Generated from servicemode/data/${file} (${count} bytes); do not edit.
#include \"servicemode/data.h\"

${DEFINITION} = {
    ${bytes}
};

static_assert(sizeof(${name}) == ${SIZE}, \"servicemode/data/${file} has the wrong length\");
")
