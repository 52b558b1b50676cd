# Installs Kalvo as Linux audio software is installed, and packages it for
# Debian with CPack:
#   <prefix>/lib/lv2/Z5MW Kalvo.lv2        the LV2 bundle
#   <prefix>/lib/vst3/Z5MW Kalvo.vst3      the VST3 bundle
#   <prefix>/bin/kalvo                     the command-line tool
#   <prefix>/bin/kalvo-standalone          the stand-alone application
#   <prefix>/share/applications            its desktop entry
#   <prefix>/share/icons/hicolor           its icon
#   <prefix>/share/man/man1                kalvo.1 and kalvo-standalone.1
#   <prefix>/share/doc/kalvo               the licences of what is compiled in
# LV2 and VST3 hosts look in lib/lv2 and lib/vst3 under /usr and /usr/local
# (and ~/.lv2, ~/.vst3), never in a multiarch library folder, so the plug-in
# folders do not follow CMAKE_INSTALL_LIBDIR.

include(GNUInstallDirs)

set(KALVO_INSTALL_LV2DIR "lib/lv2" CACHE STRING "Where the LV2 bundle goes, relative to the prefix")
set(KALVO_INSTALL_VST3DIR "lib/vst3" CACHE STRING "Where the VST3 bundle goes, relative to the prefix")
set(KALVO_ICON_SIZES 16 24 32 48 64 128 256)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The icon, drawn by the panel's own drawing kit at build time.
add_executable(kalvo-icon ${PROJECT_SOURCE_DIR}/tools/icon/Main.cpp)
target_link_libraries(kalvo-icon PRIVATE Kalvo)
kalvo_strict_target(kalvo-icon)
set(KALVO_ICON_DIR ${CMAKE_BINARY_DIR}/icons/hicolor)
set(_kalvo_icons "")
foreach(size IN LISTS KALVO_ICON_SIZES)
    list(APPEND _kalvo_icons ${KALVO_ICON_DIR}/${size}x${size}/apps/kalvo.png)
endforeach()
add_custom_command(OUTPUT ${_kalvo_icons}
    COMMAND kalvo-icon ${KALVO_ICON_DIR} ${KALVO_ICON_SIZES}
    DEPENDS kalvo-icon ${PROJECT_SOURCE_DIR}/resources/logo/kalvo-logo.svg
    COMMENT "Drawing the application icon"
    VERBATIM)
add_custom_target(kalvo_icons ALL DEPENDS ${_kalvo_icons})

# The manual pages carry the version; Debian wants them compressed, and man
# reads them either way.
set(KALVO_MAN_PAGES kalvo.1 kalvo-standalone.1)
set(_kalvo_man_gz "")
foreach(page IN LISTS KALVO_MAN_PAGES)
    set(KALVO_VERSION ${PROJECT_VERSION})
    configure_file(${PROJECT_SOURCE_DIR}/resources/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
        COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
        DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
        VERBATIM)
    list(APPEND _kalvo_man_gz ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(kalvo_man ALL DEPENDS ${_kalvo_man_gz})

# Debian's changelog of the package, one entry for this version.
string(TIMESTAMP _kalvo_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/changelog
    "kalvo (${PROJECT_VERSION}) stable; urgency=medium\n\n"
    "  * Kalvo ${PROJECT_VERSION}.\n\n"
    " -- ${KALVO_MAINTAINER}  ${_kalvo_changelog_date}\n")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
    VERBATIM)
add_custom_target(kalvo_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)

get_target_property(_kalvo_vst3_bundle Kalvo_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(_kalvo_lv2_bundle Kalvo_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(_kalvo_standalone Kalvo_Standalone JUCE_PLUGIN_ARTEFACT_FILE)

install(DIRECTORY "$<GENEX_EVAL:${_kalvo_lv2_bundle}>"
    DESTINATION ${KALVO_INSTALL_LV2DIR} USE_SOURCE_PERMISSIONS)
install(DIRECTORY "$<GENEX_EVAL:${_kalvo_vst3_bundle}>"
    DESTINATION ${KALVO_INSTALL_VST3DIR} USE_SOURCE_PERMISSIONS)
install(TARGETS kalvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS "$<GENEX_EVAL:${_kalvo_standalone}>"
    DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME kalvo-standalone)

# install(TARGETS) strips only what it installs itself, and leaves the
# compiler's notes in: every binary is stripped here when asked (CPack asks),
# keeping its dynamic symbols, which the stall snapshots name frames by.
if(CMAKE_STRIP)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            foreach(f
                    \"\${CMAKE_INSTALL_PREFIX}/${KALVO_INSTALL_LV2DIR}/Z5MW Kalvo.lv2/libZ5MW Kalvo.so\"
                    \"\${CMAKE_INSTALL_PREFIX}/${KALVO_INSTALL_VST3DIR}/Z5MW Kalvo.vst3/Contents/x86_64-linux/Z5MW Kalvo.so\"
                    \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kalvo-standalone\"
                    \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kalvo\")
                if(DEFINED ENV{DESTDIR})
                    set(f \"\$ENV{DESTDIR}\${f}\")
                endif()
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note \"\${f}\" RESULT_VARIABLE rc)
                if(NOT rc EQUAL 0)
                    message(FATAL_ERROR \"strip failed on \${f}\")
                endif()
            endforeach()
        endif()")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/kalvo-standalone.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${KALVO_ICON_DIR}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${_kalvo_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/resources/packaging/copyright
              ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kalvo)
