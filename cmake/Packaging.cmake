# Debian packages made by cpack from a configured build tree:
#   brixel         the desktop application (component desktop): brixel with its private library
#                  App, brixel-pdftotext, brixel-cli, the assets, the menu entry, icon and AppStream
#                  metadata
#   brixel-server  the server (component server): brixel-server, brixel-cloud, the systemd unit,
#                  the settings files in /etc/brixel and the brixel system user (maintainer scripts
#                  in packaging/debian/server)
# Dependencies on the Debian libraries the programs link come from dpkg-shlibdeps; the ones
# loaded at run time (Qt's platform plugins) are named here.
set(BRIXEL_PACKAGE_MAINTAINER "Brixel maintainers <packages@brixel.invalid>" CACHE STRING "Maintainer field of the packages")

set(CPACK_PACKAGE_NAME brixel)
set(CPACK_PACKAGE_VENDOR Brixel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL desktop server)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BRIXEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME brixel)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION office)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, xdg-utils")
# The first line of a description is the package's summary.
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "Share documents in versions
A user owns cases; each case is a sequence of versions carrying documents, a note
and recipients. Documents leave the machine only zipped and encrypted with AES-256.
Works on a local cloud folder or with a brixel-server.")
# App lives in the package's private folder; dpkg-shlibdeps finds it there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME brixel-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "postgresql-15")
set(CPACK_DEBIAN_SERVER_DESCRIPTION "Brixel server on PostgreSQL
Serves Brixel clients over HTTPS and a live WebSocket. Any number of its processes
share one PostgreSQL database. Comes with a systemd unit that starts once
/etc/brixel/server.conf names the database, and with brixel-cloud, the
administration command.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/server/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/server/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/server/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
