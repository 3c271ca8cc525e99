# SPDX-License-Identifier: Apache-2.0
# Install rules and the package files.
#
#   <prefix>/include/tarvo/          the public C headers and tarvo_version.h
#   <libdir>/                        libtarvo (SONAME libtarvo.so.0), or libtarvo.a
#   <libdir>/cmake/tarvo/            find_package(tarvo 0.2 CONFIG): tarvo::tarvo
#   <libdir>/pkgconfig/tarvo.pc      pkg-config --cflags --libs tarvo
#   <bindir>/tarvo-host              the host simulator
#   <mandir>/man1/tarvo-host.1       its manual page, made from --help (needs help2man)
#   <docdir>/                        licence, README, change log, docs/ with its images
#
# libtarvo_postproc is built (the tests load it on its own) but not installed: its interface is
# the C++ classes of the pipeline, which libtarvo carries itself, and no host has a use for it
# that the C interface does not serve better.
#
# The libraries and tarvo-host carry no RUNPATH: CMake drops the build tree's when it installs.
# The Python extension, where it is built and installed, carries one relative to itself
# ($ORIGIN/...), so that it finds the libtarvo installed beside it under the same prefix.

include(CMakePackageConfigHelpers)

set(TARVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarvo)

install(TARGETS tarvo EXPORT tarvoTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

install(FILES ${TARVO_PUBLIC_HEADERS} ${TARVO_GENERATED_INCLUDE_DIR}/tarvo_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvo COMPONENT development)

if(TARGET tarvo-host)
  install(TARGETS tarvo-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

# The README links docs/*.md, and they link their images: all of it goes, in the same layout,
# so that every relative link of an installed file finds its target.
install(FILES LICENSE README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT runtime)
file(GLOB TARVO_DOC_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md
     ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${TARVO_DOC_FILES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime)

# The manual page says what --help says; help2man reads it (and --version) from the built
# command. Without help2man there is no page, and the configuration says so.
if(TARGET tarvo-host)
  find_program(TARVO_HELP2MAN help2man)
  if(TARVO_HELP2MAN)
    set(tarvo_man ${PROJECT_BINARY_DIR}/man/tarvo-host.1)
    # help2man dates the page by SOURCE_DATE_EPOCH when it is set: the one of the configuration.
    set(tarvo_man_env "")
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
      set(tarvo_man_env ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH})
    endif()
    add_custom_command(OUTPUT ${tarvo_man}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                       COMMAND ${tarvo_man_env} ${TARVO_HELP2MAN} --no-info --section=1
                               "--name=host camera framework simulator for the Tarvo library"
                               --output=${tarvo_man} $<TARGET_FILE:tarvo-host>
                       DEPENDS tarvo-host VERBATIM)
    add_custom_target(tarvo-host-man ALL DEPENDS ${tarvo_man})
    install(FILES ${tarvo_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  else()
    message(STATUS "tarvo-host: help2man not found, no manual page")
  endif()
endif()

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
# Relative directories are under the prefix; absolute ones (-DCMAKE_INSTALL_LIBDIR=/usr/lib64)
# stand as they are.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(TARVO_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(TARVO_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarvo.pc.in ${PROJECT_BINARY_DIR}/package/tarvo.pc.in
               @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/package/tarvo.pc.in\"
                             \"${PROJECT_BINARY_DIR}/package/tarvo.pc\" @ONLY)"
        COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/package/tarvo.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
