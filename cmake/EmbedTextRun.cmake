file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Carriage returns are left out: a checkout with CRLF line ends (Git on Windows) must not send
# them to the servers, where bash takes them as part of the words.
string(REPLACE "0x0d," "" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${IN}\nnamespace { const char data[] = {${bytes} 0x00}; }\nextern const char* const ${NAME};\nconst char* const ${NAME} = data;\n")
