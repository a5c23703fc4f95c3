# A Debian package of both tools, their manual pages, copyright file and
# changelog, made from a build directory with `cpack -G DEB`. It installs what
# `cmake --install` installs, under /usr.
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
# The dependencies (the C library, and the C++ runtime unless it is linked
# in) are read off the binaries where dpkg-shlibdeps is there to do it.
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_SHLIBDEPS_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(STATIC_CXX_RUNTIME)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

# The documentation Debian asks of every package, installed by `cmake --install`
# too, since the licence asks that its notice go with every copy: the
# copyright file in Debian's machine-readable format, made from LICENSE, and
# the changelog, gzip-compressed as the manual pages are.
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
set(licence_file ${PROJECT_SOURCE_DIR}/LICENSE)
set(changelog_file ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${licence_file} ${changelog_file})

# The copyright holders and the terms come from LICENSE; in the copyright file
# the terms are continuation lines, each behind a space, an empty one as " .".
file(READ ${licence_file} licence)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "${licence_file} has no copyright line")
endif()
set(licence_copyright ${CMAKE_MATCH_1})
string(FIND "${licence}" "Permission is hereby granted" terms_start)
if(terms_start LESS 0)
  message(FATAL_ERROR "${licence_file} has no licence terms")
endif()
string(SUBSTRING "${licence}" ${terms_start} -1 licence_terms)
string(STRIP "${licence_terms}" licence_terms)
string(REPLACE "\n\n" "\n.\n" licence_terms "${licence_terms}")
string(REPLACE "\n" "\n " licence_terms " ${licence_terms}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright
               @ONLY)

# The changelog's newest entry is the version packaged.
file(STRINGS ${changelog_file} changelog_top LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern ${PROJECT_VERSION})
if(NOT changelog_top MATCHES "^${CPACK_PACKAGE_NAME} \\(${version_pattern}\\) ")
  message(FATAL_ERROR "${changelog_file} does not begin with version ${PROJECT_VERSION}: "
                      "${changelog_top}")
endif()
set(doc_files ${CMAKE_BINARY_DIR}/doc/copyright)
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  # -n keeps the name and time stamp out of the archive: the same changelog
  # always gives the same bytes.
  execute_process(COMMAND ${GZIP_PROGRAM} -9 -n -c ${changelog_file}
                  OUTPUT_FILE ${CMAKE_BINARY_DIR}/doc/changelog.gz
                  RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${changelog_file}: ${gzip_result}")
  endif()
  list(APPEND doc_files ${CMAKE_BINARY_DIR}/doc/changelog.gz)
else()
  message(STATUS "gzip not found: the changelog is installed uncompressed")
  list(APPEND doc_files ${changelog_file})
endif()
install(FILES ${doc_files} DESTINATION ${doc_dir})

# A source package leaves out builds and version control.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/out/" "/\\.git/" "/\\.cache/")

include(CPack)
