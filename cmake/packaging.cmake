# What `cmake --install` puts where, and the Debian package CPack makes of it (scripts/package).
# The version is the project() call's, the one the programs print with --version.
include(GNUInstallDirs)

set(RS_PACKAGE_MAINTAINER "ReportStation developers <reportstation@example.org>"
    CACHE STRING "The package's maintainer: a name and an e-mail address")
set(RS_APP_ID org.reportstation.ReportStation)
set(pkg ${PROJECT_SOURCE_DIR}/packaging)
set(gen ${CMAKE_BINARY_DIR}/packaging)
set(doc ${CMAKE_INSTALL_DATADIR}/doc/reportstation)

install(TARGETS reportstation reportstation-admin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the changelog, with the version put in, compressed as Debian wants them (gzip -9n: no name, no
# time inside, so the same sources give the same bytes).
configure_file(${pkg}/reportstation.1 ${gen}/reportstation.1 @ONLY)
# The admin tool's commands in its manual page come from its command table (reportstation-admin --man), as --help's
# do: the two cannot drift apart.
add_custom_command(OUTPUT ${gen}/reportstation-admin.1
                   COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:reportstation-admin> --man
                           > ${gen}/admin-commands.roff
                   COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${pkg}/reportstation-admin.1
                           -DCOMMANDS=${gen}/admin-commands.roff -DOUTPUT=${gen}/reportstation-admin.1
                           -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/man-page.cmake
                   DEPENDS reportstation-admin ${pkg}/reportstation-admin.1 ${PROJECT_SOURCE_DIR}/cmake/man-page.cmake
                   VERBATIM)
configure_file(${pkg}/changelog.in ${gen}/changelog @ONLY)
configure_file(${pkg}/${RS_APP_ID}.metainfo.xml ${gen}/${RS_APP_ID}.metainfo.xml @ONLY)
set(compressed)
foreach(file reportstation.1 reportstation-admin.1 changelog)
    add_custom_command(OUTPUT ${gen}/${file}.gz
                       COMMAND gzip -9n -c ${gen}/${file} > ${gen}/${file}.gz
                       DEPENDS ${gen}/${file}
                       VERBATIM)
    list(APPEND compressed ${gen}/${file}.gz)
endforeach()

# The icon is drawn as SVG; the PNG sizes are rendered from it (librsvg2-bin). Without the renderer the package
# carries the SVG only.
set(icon_sizes 16 22 24 32 48 64 128 256)
find_program(RSVG_CONVERT rsvg-convert)
set(icons)
if(RSVG_CONVERT)
    foreach(size ${icon_sizes})
        add_custom_command(OUTPUT ${gen}/icons/${size}/reportstation.png
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}/icons/${size}
                           COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${gen}/icons/${size}/reportstation.png
                                   ${pkg}/reportstation.svg
                           DEPENDS ${pkg}/reportstation.svg
                           VERBATIM)
        list(APPEND icons ${gen}/icons/${size}/reportstation.png)
        install(FILES ${gen}/icons/${size}/reportstation.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
else()
    message(STATUS "rsvg-convert not found: the package gets the SVG icon only")
endif()
add_custom_target(package-files ALL DEPENDS ${compressed} ${icons})

install(FILES ${pkg}/reportstation.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${pkg}/${RS_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${gen}/${RS_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${gen}/reportstation.1.gz ${gen}/reportstation-admin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg}/copyright ${gen}/changelog.gz DESTINATION ${doc})
# The system settings file's first form. postinst copies it to /etc/reportstation when none is there; it is no
# conffile, because the first-start assistant writes the archive's key into it: an upgrade must not offer to
# replace it, nor a purge delete it (the archive could not be read again). It names the archive in
# /var/lib/reportstation, which postinst creates: the package itself ships no file there, so neither remove nor
# purge touches the archive.
install(FILES ${pkg}/reportstation.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/reportstation)
# The workstation guide that F1 opens (使用说明), with its pictures: the program finds it in
# ../share/reportstation/guide from its own folder.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/guide/ DESTINATION ${CMAKE_INSTALL_DATADIR}/reportstation/guide
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME reportstation)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${RS_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "report workstation of a hospital imaging department")
# One string (separate arguments would be joined with ";"), its lines short enough for the package tools.
set(CPACK_PACKAGE_DESCRIPTION "ReportStation (影像报告工作站) writes, prints and archives the reports of an
imaging department: staff choose a modality, a body part and a template, fill
in the patient and the physicians, edit the findings and the diagnosis, print
the report on A4 or B5 paper and archive it as a case, found again by the
pinyin initials of the patient's name. The interface is in Simplified Chinese.
The cases are kept in one encrypted database file or in a PostgreSQL database
shared by several workstations.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RS_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, beyond what the programs link: the report's font (AR PL UMing), Qt's Chinese texts for its
# own dialogs, and addgroup for postinst. The platform plugins the program loads (xcb on the desktop, offscreen)
# come with libqt6gui6 and the CUPS print support plugin with libqt6printsupport6, which the link already requires.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming, qt6-translations-l10n, adduser")
# pg_dump and pg_restore for backups of a server database; the Wayland platform plugin for Wayland desktops.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "postgresql-client, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg}/postinst ${pkg}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
# scripts/package builds what the package holds; packaging does not build every test and benchmark first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)

# The package built, checked, installed on this machine, removed and purged: alone (it changes /usr/bin), not in
# the sanitizer or fuzzing builds, whose programs are no release's. Skipped (77) without root.
if(BUILD_TESTING AND NOT RS_SANITIZE AND NOT RS_FUZZ)
    add_test(NAME package COMMAND ${pkg}/test-package ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
    set_tests_properties(package PROPERTIES RUN_SERIAL ON LABELS package SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()
