# quillon_embed_text(TARGET <target> NAME <c_identifier> FILE <path>)
# Compiles the file's bytes, less carriage returns, into the target as
# `extern const char* const <name>`, so remote scripts stay files of their own that can be linted
# and run by tests as they are.
#
# The source is generated when CMake configures (and again whenever the file changes, through
# CMAKE_CONFIGURE_DEPENDS), so the function works from any directory, not only the one that
# created the target.
function(quillon_embed_text)
    cmake_parse_arguments(E "" "TARGET;NAME;FILE" "" ${ARGN})
    get_filename_component(abs ${E_FILE} ABSOLUTE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${E_NAME}.cpp)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out}.new -DNAME=${E_NAME}
                -P ${PROJECT_SOURCE_DIR}/cmake/EmbedTextRun.cmake
        COMMAND_ERROR_IS_FATAL ANY)
    # Rewritten only on change, so an unrelated reconfigure recompiles nothing.
    file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
    file(REMOVE ${out}.new)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${abs} ${PROJECT_SOURCE_DIR}/cmake/EmbedTextRun.cmake)
    target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
