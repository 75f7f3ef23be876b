# The Debian package, made by CPack from the install rules:
#   cmake --build --preset release --target package      (or scripts/make-package)
# Depends comes from dpkg-shlibdeps for our programs and the reader child (libtsk among them).

set(VANTREL_PACKAGE_MAINTAINER "Vantrel <support@vantrel.example>")
set(_vantrel_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vantrel)
set(_vantrel_package_dir ${CMAKE_BINARY_DIR}/package-files)

# The copyright file, in the machine-readable format.
string(TIMESTAMP YEAR "%Y" UTC)
set(VERSION ${PROJECT_VERSION})
set(WEBSITE ${VANTREL_WEBSITE_URL})
set(MAINTAINER ${VANTREL_PACKAGE_MAINTAINER})
string(TIMESTAMP DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${_vantrel_package_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${_vantrel_package_dir}/changelog @ONLY)
add_custom_command(OUTPUT ${_vantrel_package_dir}/changelog.gz
  COMMAND gzip -9 -n -c ${_vantrel_package_dir}/changelog > ${_vantrel_package_dir}/changelog.gz
  DEPENDS ${_vantrel_package_dir}/changelog)
add_custom_target(vantrel-package-files ALL DEPENDS ${_vantrel_package_dir}/changelog.gz)
install(FILES ${_vantrel_package_dir}/copyright ${_vantrel_package_dir}/changelog.gz DESTINATION ${_vantrel_doc_dir})

# The system-wide settings: no update check at start, since the distribution updates the package.
set(_vantrel_settings_dir ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/vantrel)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vantrel.conf DESTINATION ${_vantrel_settings_dir})
file(WRITE ${_vantrel_package_dir}/conffiles "${_vantrel_settings_dir}/vantrel.conf\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Vantrel)
set(CPACK_PACKAGE_CONTACT ${VANTREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find deleted files on disks and disk images and recover them")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantrel File Recovery finds deleted files and brings them back. Pick\n"
    "where to look (a disk, a disk image, a folder on a disk, or a disk's\n"
    "Recycle Bin) and what to look for, scan, tick the files you want and\n"
    "recover them below an output folder, in the folder structure they had.\n"
    "Scans read the source below the file system and never write to it:\n"
    "NTFS through its Master File Table, FAT32 by walking its directories,\n"
    "anything else through The Sleuth Kit.\n"
    "The package holds the window (vantrel) and the command line\n"
    "(vantrel-cli).")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VANTREL_WEBSITE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its SVG support as a plugin, which dpkg-shlibdeps cannot see: the window's icons need it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt6svg6)
# "Scan as administrator…" starts the window through pkexec.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pkexec)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_vantrel_package_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
