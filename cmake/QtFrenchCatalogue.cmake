# Finds Qt's French catalogue (qtbase_fr.qm) where this Qt keeps its translations (Debian's
# qt6-translations-l10n, vcpkg's qttranslations) and copies it beside `target` after each build.
function(quillon_copy_qt_french_catalogue target)
    set(dir "")
    if(TARGET Qt6::qtpaths)
        get_target_property(qtpaths Qt6::qtpaths LOCATION)
        execute_process(COMMAND ${qtpaths} --query QT_INSTALL_TRANSLATIONS
            OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    find_file(QUILLON_QTBASE_FR_QM qtbase_fr.qm
        HINTS ${dir} ${QT6_INSTALL_PREFIX}/translations ${QT6_INSTALL_PREFIX}/share/qt6/translations
        PATH_SUFFIXES qt6/translations
        NO_CMAKE_FIND_ROOT_PATH)
    if(NOT QUILLON_QTBASE_FR_QM)
        message(FATAL_ERROR "qtbase_fr.qm not found: install Qt's translations "
                            "(qt6-translations-l10n on Debian, qttranslations with vcpkg)")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUILLON_QTBASE_FR_QM}
            $<TARGET_FILE_DIR:${target}>/qtbase_fr.qm)
endfunction()
