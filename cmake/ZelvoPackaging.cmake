# Debian packages from a build: cpack -G DEB makes
#   libzelvo1     the run-time libraries and the 3-D controls plug-in
#   libzelvo-dev  headers, the CMake package and the pkg-config files
#   zelvo-tools   zelvo-host, zelvo-service (with its systemd unit), zelvo-modem, zelvo-preview
# Configure the build with -DCMAKE_INSTALL_PREFIX=/usr so that the libraries land in the
# system's library directory (/usr/lib/<triplet>) and need no run path. The dependencies on other
# packages come from dpkg-shlibdeps.
set(ZELVO_PACKAGE_MAINTAINER "Zelvo developers <zelvo-devel@example.org>" CACHE STRING
  "Maintainer named in the Debian packages")

set(CPACK_PACKAGE_NAME zelvo)
set(CPACK_PACKAGE_VENDOR "Zelvo developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZELVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://zelvo.example.org/")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL Runtime Development Tools)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps finds the package's own libraries in the staged run-time files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  "${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux/Runtime${CMAKE_INSTALL_FULL_LIBDIR}")

set(ZELVO_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzelvo1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The dynamic linker's cache is brought up to date by dpkg's ldconfig trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Zelvo product registration card - libraries
Zelvo is a product-registration card for host applications: one call shows
the card, collects the user's answers and a hardware summary, and sends the
registration by modem or prints it.
.
This package holds the run-time libraries: libzelvdlg (the card), libzelvsys
(its services), libzelvplat (the platform layer over POSIX and Qt 6) and the
optional 3-D controls plug-in.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzelvo-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libzelvo1 (= ${ZELVO_DEB_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "qt6-base-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Zelvo product registration card - development files
Zelvo is a product-registration card for host applications: one call shows
the card, collects the user's answers and a hardware summary, and sends the
registration by modem or prints it.
.
This package holds the C headers, the CMake package (find_package(Zelvo)
with the components zelvsys, zelvdlg and qt) and the pkg-config files
zelvsys, zelvdlg and zelvo-qt. Qt hosts that use zelvo_host.h also need
qt6-base-dev.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zelvo-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libzelvo1 (= ${ZELVO_DEB_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Zelvo product registration card - tools
Zelvo is a product-registration card for host applications: one call shows
the card, collects the user's answers and a hardware summary, and sends the
registration by modem or prints it.
.
This package holds zelvo-host (a demonstration host), zelvo-service (the
registration service, storing into SQLite, with a systemd unit), zelvo-modem
(a Hayes-compatible modem on a pseudo-terminal) and zelvo-preview (draws the
dialog templates).")

# Every package carries its copyright and changelog under /usr/share/doc/<package>; a plain
# cmake --install leaves them out.
set(ZELVO_DOC_DIR ${CMAKE_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${ZELVO_DOC_DIR})
string(TIMESTAMP ZELVO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component Runtime Development Tools)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(ZELVO_PACKAGE ${package})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${ZELVO_DOC_DIR}/${package}/copyright COPYONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${ZELVO_DOC_DIR}/${package}/changelog @ONLY)
  add_custom_command(OUTPUT ${ZELVO_DOC_DIR}/${package}/changelog.Debian.gz
    COMMAND gzip -9nc ${ZELVO_DOC_DIR}/${package}/changelog > ${ZELVO_DOC_DIR}/${package}/changelog.Debian.gz
    DEPENDS ${ZELVO_DOC_DIR}/${package}/changelog)
  add_custom_target(${package}_changelog ALL DEPENDS ${ZELVO_DOC_DIR}/${package}/changelog.Debian.gz)
  add_dependencies(zelvo_package_files ${package}_changelog)
  install(FILES ${ZELVO_DOC_DIR}/${package}/copyright ${ZELVO_DOC_DIR}/${package}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
