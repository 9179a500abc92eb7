# The Windows build's package: `cpack -G ZIP` makes a zip with vantor.exe, vantor-check.exe and
# the README.
install(TARGETS vantor vantor-check RUNTIME DESTINATION .)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION .)

set(CPACK_PACKAGE_NAME vantor)
set(CPACK_PACKAGE_VENDOR "The Vantor developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Plays test tones on a chosen sound output")
set(CPACK_SYSTEM_NAME windows-x86_64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)

# The installer for Windows users, made with wixl (msitools) where it is found:
# vantor-<version>-windows-x86_64.msi beside the zip, built with the program. It installs for all
# users into Program Files, vantor-check.exe beside vantor.exe, with a Start menu shortcut and an
# entry in Installed apps.
find_program(VANTOR_WIXL wixl)
if(VANTOR_WIXL)
    set(VANTOR_MSI "${PROJECT_BINARY_DIR}/vantor-${PROJECT_VERSION}-windows-x86_64.msi")
    # wixl takes its files by paths relative to where it runs: it runs among copies of them.
    set(stage "${PROJECT_BINARY_DIR}/msi")
    file(MAKE_DIRECTORY "${stage}")
    add_custom_command(
        OUTPUT "${VANTOR_MSI}"
        COMMAND "${CMAKE_COMMAND}" -E copy $<TARGET_FILE:vantor> $<TARGET_FILE:vantor-check>
                "${PROJECT_SOURCE_DIR}/README.md"
                "${PROJECT_SOURCE_DIR}/src/win32/vantor.ico"
                "${PROJECT_SOURCE_DIR}/packaging/vantor.wxs" "${stage}"
        COMMAND "${VANTOR_WIXL}" --arch x64 -D Version=${PROJECT_VERSION} -D Program=vantor.exe
                -D Check=vantor-check.exe -D Readme=README.md -D Icon=vantor.ico
                -o "${VANTOR_MSI}" vantor.wxs
        WORKING_DIRECTORY "${stage}"
        DEPENDS vantor vantor-check "${PROJECT_SOURCE_DIR}/packaging/vantor.wxs"
                "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/src/win32/vantor.ico"
        COMMENT "Making the installer vantor-${PROJECT_VERSION}-windows-x86_64.msi"
        VERBATIM)
    add_custom_target(msi ALL DEPENDS "${VANTOR_MSI}")
else()
    message(STATUS "wixl not found: no installer (Debian's package wixl makes one)")
endif()
