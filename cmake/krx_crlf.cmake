# cmake -DIN=FILE -DOUT=FILE -P krx_crlf.cmake
# Copies a text file with CR LF line ends, as Windows' own text files have them.
cmake_minimum_required(VERSION 3.25)
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
