file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated from ${IN}\nnamespace { const char data[] = {${bytes} 0x00}; }\nextern const char* const ${NAME};\nconst char* const ${NAME} = data;\n")
