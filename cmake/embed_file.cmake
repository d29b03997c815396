# Makes a C++ source that builds a file's bytes into a program, exactly as
# they are:
#   cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DHEADER=<header.h> -DFUNCTION=<ns::name> -P embed_file.cmake
# The source defines `std::string_view FUNCTION()`, which HEADER declares.
foreach(var INPUT OUTPUT HEADER FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_file.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line.
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
if(size EQUAL 0)
  set(bytes "0")  # an array needs an element
endif()

cmake_path(GET INPUT FILENAME name)
file(WRITE "${OUTPUT}" "// Made from ${name} by embed_file.cmake: edit ${name}, not this file.
#include \"${HEADER}\"

namespace {
const unsigned char kBytes[] = {
    ${bytes}
};
}  // namespace

std::string_view ${FUNCTION}() { return {reinterpret_cast<const char*>(kBytes), ${size}}; }
")
