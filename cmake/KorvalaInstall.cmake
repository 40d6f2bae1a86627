# Installation as a desktop program, and the Debian package built from it with CPack.
#
#   bin/                         korvala, korvala-cli, korvala-vdrive, korvala-mkqdf
#   share/korvala/help, flot     the offline guide and the report page's scripts; the window
#                                looks for them beside the executable, then here
#   share/applications           korvala.desktop
#   share/metainfo               the AppStream description software centres show
#   share/mime/packages          the settings (.zev) and firmware (.qdf) file types
#   share/icons/hicolor          the program icon, drawn from its SVG at the usual sizes
#   share/man/man1               the programs' manual pages
#   share/doc/korvala            copyright and changelog
include(GNUInstallDirs)

foreach(program korvala korvala-cli korvala-vdrive korvala-mkqdf)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/help DESTINATION ${CMAKE_INSTALL_DATADIR}/korvala)
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/flot DESTINATION ${CMAKE_INSTALL_DATADIR}/korvala
        PATTERN jquery.js EXCLUDE)
# jQuery comes unchanged from Debian's libjs-jquery, so the installed flot folder links to it
# rather than carrying a copy (relative inside /usr, as Debian wants links within one tree);
# a jQuery found anywhere else is copied.
set(_korvala_jquery ${KORVALA_JQUERY_JS})
if(_korvala_jquery MATCHES "^/usr/share/javascript/")
  set(_korvala_jquery_package "libjs-jquery")
endif()
install(CODE "
  set(flot \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/korvala/flot\")
  file(REMOVE \"\${flot}/jquery.js\")
  if(NOT \"${_korvala_jquery_package}\" STREQUAL \"\")
    if(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")
      file(RELATIVE_PATH target \"/usr/${CMAKE_INSTALL_DATADIR}/korvala/flot\" \"${_korvala_jquery}\")
    else()
      set(target \"${_korvala_jquery}\")
    endif()
    message(STATUS \"Linking: \${flot}/jquery.js -> \${target}\")
    file(CREATE_LINK \"\${target}\" \"\${flot}/jquery.js\" SYMBOLIC)
  else()
    file(COPY \"${CMAKE_BINARY_DIR}/bin/flot/jquery.js\" DESTINATION \"\${flot}\")
  endif()")
install(FILES ${PROJECT_SOURCE_DIR}/resources/korvala.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/com.quarneldevices.Korvala.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/korvala-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME korvala.xml)
# Manual pages, compressed as Debian keeps them. The window's is written by hand; the
# command-line programs' are made from their own --help and --version by help2man, so they never
# disagree with the programs. Sanitizer builds skip them: their programs are not for installing,
# and the leak checker would fail the build on exit.
find_program(GZIP gzip REQUIRED)
find_program(HELP2MAN help2man)
set(_korvala_man ${CMAKE_BINARY_DIR}/man)
add_custom_command(OUTPUT ${_korvala_man}/korvala.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_korvala_man}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/resources/korvala.1 ${_korvala_man}/korvala.1
  COMMAND ${GZIP} -9nf ${_korvala_man}/korvala.1
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/korvala.1
  VERBATIM)
set(_korvala_man_pages ${_korvala_man}/korvala.1.gz)
if(HELP2MAN AND NOT KORVALA_SANITIZE)
  # help2man dates a page "December 2026", which man-page checkers cannot parse; the page gets
  # the ISO date of the build instead (SOURCE_DATE_EPOCH when set, for reproducible packages).
  find_program(SED sed REQUIRED)
  string(TIMESTAMP _korvala_man_date "%Y-%m-%d" UTC)
  set(_korvala_man_korvala-cli "configure Quarnel Devices servo drives from scripts and production lines")
  set(_korvala_man_korvala-vdrive "simulated Quarnel Devices servo drives on a pseudo-terminal")
  set(_korvala_man_korvala-mkqdf "write firmware files for trying upgrades on virtual drives")
  foreach(program korvala-cli korvala-vdrive korvala-mkqdf)
    if(TARGET ${program})
      set(page ${_korvala_man}/${program}.1)
      add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_korvala_man}
        COMMAND ${HELP2MAN} --no-info --no-discard-stderr "--name=${_korvala_man_${program}}"
                --output=${page} $<TARGET_FILE:${program}>
        COMMAND ${SED} -i "s/^\\(\\.TH [^ ]* \"1\" \\)\"[^\"]*\"/\\1\"${_korvala_man_date}\"/" ${page}
        COMMAND ${GZIP} -9nf ${page}
        DEPENDS ${program}
        COMMENT "Writing the manual page of ${program}"
        VERBATIM)
      list(APPEND _korvala_man_pages ${page}.gz)
    endif()
  endforeach()
endif()
add_custom_target(korvala_man_pages ALL DEPENDS ${_korvala_man_pages})
install(FILES ${_korvala_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright notice, and the changelog compressed as Debian keeps it (-n: no name or time
# stamp, so the package is the same from build to build). The version has no Debian revision,
# which makes the package a native one: its changelog is changelog.gz.
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${GZIP} -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(korvala_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvala)

# The icon at the sizes desktops ask for, drawn from the SVG (rsvg-convert, Debian package
# librsvg2-bin), and the SVG itself for every other size.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(_korvala_icons)
foreach(size 48 64 128 256)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/korvala.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} ${PROJECT_SOURCE_DIR}/resources/icons/qdIconLarge.svg -o ${png}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/icons/qdIconLarge.svg
    VERBATIM)
  list(APPEND _korvala_icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(korvala_icons ALL DEPENDS ${_korvala_icons})
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/qdIconLarge.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME korvala.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvala)
set(CPACK_PACKAGE_VENDOR "Quarnel Devices")
set(CPACK_PACKAGE_CONTACT "Korvala developers <korvala@quarneldevices.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configuration and tuning tool for Quarnel Devices servo drives")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Korvala finds Brisk and Lumo drives on a serial bus (USB adapter or RS-485),
identifies them, edits every parameter in engineering units, applies and saves
them, shows live status, homes and tests the axis, captures and plots the
drive's internal signals, keeps settings files and installs firmware.
.
The package holds the window (korvala) with its offline user guide,
korvala-cli for scripts and production lines, and korvala-vdrive, a virtual
drive for trying everything without hardware.")
# Debug symbols stay in the build; the package carries stripped programs.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The Qt libraries the programs link are found by dpkg-shlibdeps from the binaries themselves.
# What they load at run time is named here: the window cannot show itself without Qt's platform
# plugins (only recommended by Qt's own packages, so skipped by --no-install-recommends), and the
# icon goes into the hicolor theme.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, hicolor-icon-theme")
if(_korvala_jquery_package)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${_korvala_jquery_package}")
endif()
include(CPack)
