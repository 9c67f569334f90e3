# Installation, in three parts that are also the Debian packages (cmake/ZelvoPackaging.cmake):
#   Runtime      the three libraries and the 3-D controls plug-in             (libzelvo1)
#   Development  headers, the CMake package (find_package(Zelvo COMPONENTS zelvsys zelvdlg qt))
#                and the pkg-config files                                      (libzelvo-dev)
#   Tools        zelvo-host with its desktop entry and icon, zelvo-service with its systemd
#                unit, zelvo-modem, zelvo-preview and their manual pages       (zelvo-tools)
include(CMakePackageConfigHelpers)

set(ZELVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zelvo)

# A library directory the dynamic linker searches anyway (/usr/lib/<triplet>) needs no run path;
# any other prefix gets paths relative to the installed files, so the tree can move.
list(FIND CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" ZELVO_SYSTEM_LIBDIR)
if(ZELVO_SYSTEM_LIBDIR EQUAL -1)
  file(RELATIVE_PATH ZELVO_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set(ZELVO_LIBRARY_RPATH "$ORIGIN")
  set(ZELVO_TOOL_RPATH "$ORIGIN/${ZELVO_BIN_TO_LIB}")
else()
  set(ZELVO_LIBRARY_RPATH "")
  set(ZELVO_TOOL_RPATH "")
endif()

# ---- Runtime: the libraries and the plug-in ----------------------------------------------
foreach(lib zelvplat zelvsys zelvdlg)
  set_target_properties(${lib} PROPERTIES INSTALL_RPATH "${ZELVO_LIBRARY_RPATH}")
endforeach()
install(TARGETS zelvplat zelvsys zelvdlg EXPORT ZelvoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelvo)
target_include_directories(zelvsys INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zelvo>)
target_include_directories(zelvdlg INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zelvo>)
if(TARGET ctl3dv2)
  # The card loads the plug-in by its unversioned name (libctl3dv2.so) from its own directory, so
  # that link belongs to the run-time files.
  set_target_properties(ctl3dv2 PROPERTIES INSTALL_RPATH "${ZELVO_LIBRARY_RPATH}")
  install(TARGETS ctl3dv2
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Runtime)
endif()

# ---- Development: headers, CMake package, pkg-config files --------------------------------
file(GLOB ZELVO_PUBLIC_HEADERS ${CMAKE_SOURCE_DIR}/include/*.h)
install(FILES ${ZELVO_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelvo
  COMPONENT Development)

install(EXPORT ZelvoTargets NAMESPACE Zelvo:: DESTINATION ${ZELVO_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ZelvoConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ZelvoConfig.cmake INSTALL_DESTINATION ${ZELVO_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZelvoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZelvoConfig.cmake ${CMAKE_BINARY_DIR}/ZelvoConfigVersion.cmake
  DESTINATION ${ZELVO_CMAKE_DIR} COMPONENT Development)

foreach(pc zelvsys zelvdlg zelvo-qt)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT Development)
endforeach()

# ---- Tools --------------------------------------------------------------------------------
# tool | manual section | what it is (the manual page's NAME line)
set(ZELVO_TOOLS
  "zelvo-host|1|demonstration host of the Zelvo registration card"
  "zelvo-service|8|Zelvo registration service: receives registrations into SQLite or PostgreSQL"
  "zelvo-modem|1|Hayes-compatible modem on a pseudo-terminal for trying the Zelvo card"
  "zelvo-preview|1|show and draw the dialog templates of the Zelvo libraries")
include(cmake/ZelvoManPages.cmake)
foreach(row ${ZELVO_TOOLS})
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 tool)
  list(GET fields 1 section)
  list(GET fields 2 description)
  if(NOT TARGET ${tool})
    continue()
  endif()
  set_target_properties(${tool} PROPERTIES INSTALL_RPATH "${ZELVO_TOOL_RPATH}")
  install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
  zelvo_man_page(${tool} ${section} "${description}")
endforeach()

if(TARGET zelvo-host)
  install(FILES ${CMAKE_SOURCE_DIR}/data/zelvo-host.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Tools)
  install(FILES ${CMAKE_SOURCE_DIR}/data/icons/zelvo.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Tools)
  foreach(size 48 16)
    install(FILES ${CMAKE_SOURCE_DIR}/data/icons/zelvo-${size}.png RENAME zelvo.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT Tools)
  endforeach()
endif()

# The service's systemd unit, with ExecStart naming the installed program. Under /usr it goes
# where Debian keeps the units of packages (/lib/systemd/system); under any other prefix, into
# <prefix>/lib/systemd/system.
if(TARGET zelvo-service)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(ZELVO_DEFAULT_UNIT_DIR /lib/systemd/system)
  else()
    set(ZELVO_DEFAULT_UNIT_DIR lib/systemd/system)
  endif()
  set(ZELVO_SYSTEMD_UNIT_DIR ${ZELVO_DEFAULT_UNIT_DIR} CACHE STRING
    "Where the systemd unit of zelvo-service is installed")
  file(READ ${CMAKE_SOURCE_DIR}/docs/zelvo-service.service unit)
  string(REGEX REPLACE "ExecStart=[^ \n]*zelvo-service" "ExecStart=${CMAKE_INSTALL_FULL_BINDIR}/zelvo-service"
    unit "${unit}")
  file(WRITE ${CMAKE_BINARY_DIR}/zelvo-service.service.new "${unit}")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/zelvo-service.service.new ${CMAKE_BINARY_DIR}/zelvo-service.service
    ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/zelvo-service.service)
  install(FILES ${CMAKE_BINARY_DIR}/zelvo-service.service DESTINATION ${ZELVO_SYSTEMD_UNIT_DIR}
    COMPONENT Tools)
endif()

# Everything the install (and so the packages) takes from the build, to build just that:
# cmake --build <dir> --target zelvo_package_files
add_custom_target(zelvo_package_files)
foreach(target zelvplat zelvsys zelvdlg ctl3dv2 zelvo-host zelvo-service zelvo-modem zelvo-preview
               zelvo-host_man zelvo-service_man zelvo-modem_man zelvo-preview_man)
  if(TARGET ${target})
    add_dependencies(zelvo_package_files ${target})
  endif()
endforeach()

include(cmake/ZelvoPackaging.cmake)
