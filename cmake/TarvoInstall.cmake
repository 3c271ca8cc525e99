# SPDX-License-Identifier: Apache-2.0
# Install rules and the package files.
#
#   <prefix>/include/tarvo/          the public C headers and tarvo_version.h
#   <libdir>/                        libtarvo and libtarvo_postproc (SONAME libtarvo.so.0 ...)
#   <libdir>/cmake/tarvo/            find_package(tarvo 0.2 CONFIG): tarvo::tarvo, tarvo::postproc
#   <libdir>/pkgconfig/tarvo.pc      pkg-config --cflags --libs tarvo
#   <bindir>/tarvo-host              the host simulator
#   <prefix>/share/doc/tarvo/        licence, README, change log, host guide
#
# Installed files carry no RUNPATH: CMake drops the build tree's when it installs.

include(CMakePackageConfigHelpers)

set(TARVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarvo)

install(TARGETS tarvo tarvo_postproc EXPORT tarvoTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

install(FILES ${TARVO_PUBLIC_HEADERS} ${TARVO_GENERATED_INCLUDE_DIR}/tarvo_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvo COMPONENT development)

if(TARGET tarvo-host)
  install(TARGETS tarvo-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

install(FILES LICENSE README.md CHANGELOG.md docs/host-guide.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

install(EXPORT tarvoTargets NAMESPACE tarvo:: DESTINATION ${TARVO_CMAKE_DIR}
        COMPONENT development)

# A static libtarvo is C++: a C host links it with the C++ runtime, which the C compiler's
# driver does not add. These are the libraries the C++ driver adds beyond the C driver's.
set(TARVO_STATIC_RUNTIME_LIBS "")
if(TARVO_LIBRARY_TYPE STREQUAL "STATIC")
  foreach(lib IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
    if(NOT lib IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES AND NOT lib IN_LIST TARVO_STATIC_RUNTIME_LIBS)
      list(APPEND TARVO_STATIC_RUNTIME_LIBS ${lib})
    endif()
  endforeach()
endif()
set(TARVO_SHARED_LIBRARIES ${BUILD_SHARED_LIBS})
if(TARVO_LIBRARY_TYPE STREQUAL "SHARED")
  set(TARVO_SHARED_LIBRARIES ON)
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tarvoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/tarvoConfig.cmake
                              INSTALL_DESTINATION ${TARVO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/tarvoConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/tarvoConfig.cmake
              ${PROJECT_BINARY_DIR}/package/tarvoConfigVersion.cmake
        DESTINATION ${TARVO_CMAKE_DIR} COMPONENT development)

# pkg-config. The prefix is the one of the install step (cmake --install --prefix P), so the
# file is finished then: everything else is filled in here, the prefix left for that step.
set(TARVO_PC_LIBS_PRIVATE "")
foreach(lib IN LISTS TARVO_STATIC_RUNTIME_LIBS)
  string(APPEND TARVO_PC_LIBS_PRIVATE " -l${lib}")
endforeach()
if(TARVO_LIBRARY_TYPE STREQUAL "STATIC")
  string(APPEND TARVO_PC_LIBS_PRIVATE " -pthread")
endif()
string(STRIP "${TARVO_PC_LIBS_PRIVATE}" TARVO_PC_LIBS_PRIVATE)
set(TARVO_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarvo.pc.in ${PROJECT_BINARY_DIR}/package/tarvo.pc.in
               @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/package/tarvo.pc.in\"
                             \"${PROJECT_BINARY_DIR}/package/tarvo.pc\" @ONLY)"
        COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/package/tarvo.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
