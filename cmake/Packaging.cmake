# The Debian package: `cpack -G DEB` in a build tree (see README).
# Library dependencies are read off the executables by dpkg-shlibdeps (the
# program, and the sign-in program in libexec that alone links WebKitGTK),
# so the package asks for exactly the gtkmm, WebKitGTK and libsoup they were
# linked with; what the program only runs (pkill; the client; xdg-open and
# dbus-send for the file actions) is named here.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nimbrel)
set(CPACK_PACKAGE_VENDOR "The Nimbrel developers")
set(NIMBREL_PACKAGE_CONTACT "The Nimbrel developers <nimbrel@users.noreply.github.com>" CACHE STRING
    "Maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT "${NIMBREL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop front end for the OneDrive command-line client")
set(CPACK_PACKAGE_DESCRIPTION
"Nimbrel signs you in to Microsoft OneDrive in a window of its own, keeps
the OneDrive command-line client running on your sync folder and shows what
it does: a status line, the state of every entry of the folder, one-click
exclusion of a folder from sync, start on login and a tray icon.
.
It drives the onedrive program and never talks to OneDrive itself.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${NIMBREL_HOMEPAGE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "onedrive, xdg-utils, dbus-bin")

find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "procps")
else()
  # Without dpkg-dev the same libraries by hand, at the versions built with.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libgtkmm-3.0-1v5 (>= ${GTKMM_VERSION}), libglibmm-2.4-1v5 (>= ${GLIBMM_glibmm-2.4_VERSION}), libwebkit2gtk-4.1-0 (>= ${WEBKIT_VERSION}), libsoup-3.0-0 (>= ${SOUP_VERSION}), libdbusmenu-glib4 (>= ${DBUSMENU_VERSION}), libgtk-layer-shell0 (>= ${LAYER_SHELL_VERSION}), libnautilus-extension4 (>= ${NAUTILUS_EXTENSION_VERSION}), libx11-6, libstdc++6, procps")
endif()

# `cpack --config CPackSourceConfig.cmake`: the sources alone, without
# build trees or version-control data.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/;/\\.git$;/build/;/out/;/\\.cache/;__pycache__")

include(CPack)
