# The Debian package: `cpack -G DEB` in the build folder makes
# qorcufracls_<version>_<arch>.deb with everything `cmake --install` puts
# under /usr (the program, its man page and bash completion, the libraries,
# headers and package files). Its Depends line comes from dpkg-shlibdeps
# (Debian: dpkg-dev), which reads the shared libraries the program loads.
set(CPACK_PACKAGE_NAME qorcufracls)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "Samples a three-dimensional escape-time fractal on a grid of cells and extracts its zero level set
with marching tetrahedra; writes it as STL or welded PLY, counts its triangles, measures its area,
or sweeps the area over resolutions. With the static libraries, headers, CMake and pkg-config
files it is built on.")
set(CPACK_PACKAGE_CONTACT "qorcufracls developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Building on the installed libraries needs the headers of what they call.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libsleef-dev, libpng-dev")
# The packages live in the build folder, not beside the sources.
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/\\\\.git/")
include(CPack)
