# cmake -DIN=<script> -DOUT=<copy> -P without_interpreter_line.cmake
# Copies the script without its first line when that is a #! line.
file(READ "${IN}" text)
string(REGEX REPLACE "^#![^\n]*\n" "" text "${text}")
file(WRITE "${OUT}" "${text}")
