# A Debian package of both tools and their manual pages, made from a build
# directory with `cpack -G DEB`. It installs what `cmake --install` installs,
# under /usr.
set(CPACK_PACKAGE_NAME vorunda-dorvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vorunda and dorvik developers")
set(CPACK_PACKAGE_CONTACT "vorunda and dorvik developers <maintainers@vorunda-dorvik.invalid>"
    CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "thread tree and list marker tools for Shift-JIS BBS listings")
# Debian's extended description; CPack would otherwise use its own template.
set(CPACK_PACKAGE_DESCRIPTION
    "Two command-line tools for Shift-JIS (code page 932) text listings kept on
16-bit DOS, working on Linux byte for byte as they did there.
vorunda writes a message list as a thread tree, each line behind a prefix of
Shift-JIS box-drawing characters. dorvik marks the lines of a file library
list whose files an upload/download log names, on standard output or in
place, keeping a backup.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies (the C and C++ runtime libraries) are read off the
# binaries where dpkg-shlibdeps is there to do it.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

# A source package leaves out builds and version control.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/out/" "/\\.git/" "/\\.cache/")

include(CPack)
