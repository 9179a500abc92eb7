# Installs Vantor into the standard places of a Linux desktop and describes its Debian package.
# Included at the end of the top-level CMakeLists.txt, so every target is known here.

include(GNUInstallDirs)

set(VANTOR_APP_ID org.vantor.Vantor)
set(VANTOR_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VANTOR_ICON_SVG ${VANTOR_PACKAGING_DIR}/${VANTOR_APP_ID}.svg)
# The bitmap sizes that desktops look up in the hicolor theme besides the scalable icon.
set(VANTOR_ICON_SIZES 16 22 24 32 48 64 128 256)

if(TARGET vantor)
    install(TARGETS vantor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET vantor-check)
    install(TARGETS vantor-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${VANTOR_PACKAGING_DIR}/${VANTOR_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VANTOR_PACKAGING_DIR}/${VANTOR_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${VANTOR_ICON_SVG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The PNG icons are rendered from the SVG at build time, so the two can never disagree.
find_program(VANTOR_RSVG_CONVERT rsvg-convert)
if(VANTOR_RSVG_CONVERT)
    set(icon_files)
    foreach(size IN LISTS VANTOR_ICON_SIZES)
        set(icon_dir ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size})
        set(icon ${icon_dir}/${VANTOR_APP_ID}.png)
        add_custom_command(
            OUTPUT ${icon}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
            COMMAND ${VANTOR_RSVG_CONVERT} -w ${size} -h ${size} -o ${icon} ${VANTOR_ICON_SVG}
            DEPENDS ${VANTOR_ICON_SVG}
            COMMENT "Rendering the ${size}x${size} icon"
            VERBATIM)
        list(APPEND icon_files ${icon})
        install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(vantor_icons ALL DEPENDS ${icon_files})
else()
    message(WARNING "rsvg-convert not found (Debian package librsvg2-bin): PNG icons are not built")
endif()

# Debian package: `cpack -G DEB` in the build directory. The runtime dependencies are worked out
# by dpkg-shlibdeps from the installed binary, so they name Debian's own library packages.
set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vantor developers")
set(CPACK_PACKAGE_CONTACT "Vantor developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Play an exact sine tone on a chosen audio output device")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantor tests the sound output of a computer. It synthesises an exact sine tone of the chosen \
frequency and amplitude on the left, right or both channels, plays it once or loops it for about \
ten hours on the chosen output device, follows a 16-step volume slider, and shows a report of \
every audio output device, input device and mixer.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries: Qt's Wayland platform plugin, without which a Wayland session with no
# XWayland cannot start the program, and the font that the windows are laid out with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland, fonts-liberation")
# PulseAudio and PipeWire are reached through ALSA's pulse plugin.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins")
set(CPACK_STRIP_FILES ON)
# Package what has been built; `cpack` must not start a build of every target first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
include(CPack)
