# quillon_embed_text(TARGET <target> NAME <c_identifier> FILE <path>)
# Compiles the file's bytes into the target as `extern const char* const <name>`, so remote
# scripts stay files of their own that can be linted and run by tests as they are.
function(quillon_embed_text)
    cmake_parse_arguments(E "" "TARGET;NAME;FILE" "" ${ARGN})
    get_filename_component(abs ${E_FILE} ABSOLUTE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${E_NAME}.cpp)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DNAME=${E_NAME}
                -P ${PROJECT_SOURCE_DIR}/cmake/EmbedTextRun.cmake
        DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/EmbedTextRun.cmake
        VERBATIM)
    target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
