# The Debian package's own files and its CPack settings, for tools/package: the desktop
# entry and its icons, the copyright file and the changelog where Debian's policy puts them.
# Its dependencies are computed from the program by dpkg-shlibdeps.

# Stripped, as Debian's policy asks; the command is installed as a file, which CPack does not
# strip, so the linker leaves the symbols out.
target_link_options(Morvane PRIVATE -s)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(linux ${CMAKE_CURRENT_SOURCE_DIR}/resources/linux)

# The icons are drawn by the program that draws the Windows icon, from the same drawing.
add_custom_command(OUTPUT hicolor/256x256/apps/morvane.png
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/resources/make_icon.py --hicolor
    ${CMAKE_CURRENT_BINARY_DIR}/hicolor
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/make_icon.py VERBATIM)
morvane_gzip(${linux}/changelog changelog.Debian.gz)
add_custom_target(morvane_debian ALL DEPENDS hicolor/256x256/apps/morvane.png changelog.Debian.gz)

install(FILES ${linux}/morvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${linux}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME morvane)
install(FILES ${linux}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_DEBIAN_PACKAGE_NAME morvane)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Morvane developers <morvane@example.org>")
# Below the summary, which is the project's description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Morvane lists the files directly in one folder, compares only files that
share a size, and of each pair of byte-identical copies deletes the one
modified later, keeping the older. It logs every step with a timestamp,
reports how many copies it removed and waits for Enter.
.
A copy is removed only while a distinct identical copy stays, and only if
neither file changed while the two were compared. A folder opened with it
from a file manager runs in a terminal of its own.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
