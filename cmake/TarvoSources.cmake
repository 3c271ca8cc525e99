# SPDX-License-Identifier: Apache-2.0
# Library targets.
#
#   tarvo_platform_os     the OS layer (threads, mutexes) over POSIX: a link-time seam
#   tarvo_platform_cache  the cache-hint layer under the L2 prefetch: a link-time seam
#   tarvo_threading       the thread pool and its threads (src/utils/threading), static
#   tarvo_postproc_core   the post-processing sources, static, for the tests; uses the pool
#   tarvo_core            every other source of the system, static, for the tests; uses both
#   tarvo                 libtarvo, the library a host loads (alias tarvo::tarvo)
#   tarvo_postproc        libtarvo_postproc, the post-processor on its own; it needs libtarvo's
#                         thread pool. Built and tested, not installed (cmake/TarvoInstall.cmake)
#
# Tests link tarvo_core with either the real platform seams or their fakes. tarvo and
# tarvo_postproc are shared unless BUILD_SHARED_LIBS is OFF.

set(TARVO_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/inc ${TARVO_GENERATED_INCLUDE_DIR}
                       ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/platform)

function(tarvo_library_defaults target)
  target_include_directories(${target} PUBLIC ${TARVO_INCLUDE_DIRS})
  tarvo_compile_defaults(${target})
endfunction()

function(tarvo_compile_defaults target)
  target_compile_options(${target} PRIVATE ${TARVO_WARNINGS} ${TARVO_OPTIMIZE})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                        CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON LINKER_LANGUAGE CXX)
  if(TARVO_LIBRARY_TYPE STREQUAL "STATIC" AND TARVO_HAVE_NO_GNU_UNIQUE)
    # The static archive makes its internal names local; the tools cannot do that to GCC's
    # unique symbols (the statics of inline functions), so they are plain weak ones here.
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()

find_package(Threads REQUIRED)
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fno-gnu-unique TARVO_HAVE_NO_GNU_UNIQUE)

file(GLOB TARVO_PLATFORM_OS_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/os/*.cpp)
add_library(tarvo_platform_os_obj OBJECT ${TARVO_PLATFORM_OS_SOURCES}
            ${PROJECT_SOURCE_DIR}/platform/vec128.h)
tarvo_library_defaults(tarvo_platform_os_obj)
add_library(tarvo_platform_os STATIC $<TARGET_OBJECTS:tarvo_platform_os_obj>)
tarvo_library_defaults(tarvo_platform_os)
target_link_libraries(tarvo_platform_os PUBLIC Threads::Threads)

file(GLOB TARVO_PLATFORM_CACHE_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/platform/cache/*.cpp)
add_library(tarvo_platform_cache_obj OBJECT ${TARVO_PLATFORM_CACHE_SOURCES}
            ${PROJECT_SOURCE_DIR}/platform/vec128.h)
tarvo_library_defaults(tarvo_platform_cache_obj)
add_library(tarvo_platform_cache STATIC $<TARGET_OBJECTS:tarvo_platform_cache_obj>)
tarvo_library_defaults(tarvo_platform_cache)

# The thread pool sits below both the pipeline and the post-processing library: a target of its
# own, so that the two depend on it and not on each other.
file(GLOB TARVO_THREADING_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/utils/threading/*.cpp)
add_library(tarvo_threading_obj OBJECT ${TARVO_THREADING_SOURCES})
tarvo_library_defaults(tarvo_threading_obj)
add_library(tarvo_threading STATIC $<TARGET_OBJECTS:tarvo_threading_obj>)
tarvo_library_defaults(tarvo_threading)
target_link_libraries(tarvo_threading PUBLIC Threads::Threads)

file(GLOB_RECURSE TARVO_CORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
list(FILTER TARVO_CORE_SOURCES EXCLUDE REGEX "/src/(post_proc|utils/threading)/")
add_library(tarvo_core_obj OBJECT ${TARVO_CORE_SOURCES})
tarvo_library_defaults(tarvo_core_obj)
target_compile_definitions(tarvo_core_obj PRIVATE TARVO_BUILD_ID="${TARVO_BUILD_ID}"
                           ${TARVO_BUILD_STAMP_DEFINITIONS})
add_library(tarvo_core STATIC $<TARGET_OBJECTS:tarvo_core_obj>)
tarvo_library_defaults(tarvo_core)
target_link_libraries(tarvo_core PUBLIC Threads::Threads)

file(GLOB_RECURSE TARVO_POSTPROC_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/post_proc/*.cpp)
add_library(tarvo_postproc_obj OBJECT ${TARVO_POSTPROC_SOURCES}
            ${PROJECT_SOURCE_DIR}/src/post_proc/frame_transforms.h)
tarvo_library_defaults(tarvo_postproc_obj)
add_library(tarvo_postproc_core STATIC $<TARGET_OBJECTS:tarvo_postproc_obj>)
tarvo_library_defaults(tarvo_postproc_core)
# The composer and the Controller call the post-processing library; both use the thread pool.
target_link_libraries(tarvo_postproc_core PUBLIC tarvo_threading)
target_link_libraries(tarvo_core PUBLIC tarvo_postproc_core tarvo_threading)

# What a consumer of either library sees: the public headers only, as <tarvo/...>, from the
# build tree here and from <prefix>/include once installed.
function(tarvo_public_library target)
  tarvo_compile_defaults(${target})
  target_include_directories(${target} PUBLIC
                             $<BUILD_INTERFACE:${TARVO_PUBLIC_INCLUDE_DIR}>
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # A RUNPATH relative to the library keeps the bytes of two builds in different folders the
  # same; installing removes it.
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR} BUILD_RPATH_USE_ORIGIN ON)
  if(TARVO_LIBRARY_TYPE STREQUAL "SHARED")
    # The library's own calls bind to its own functions: a host that defines a function of the
    # same name (its own ThreadPool::wait, say) cannot capture them.
    target_link_options(${target} PRIVATE "LINKER:-Bsymbolic-functions")
  endif()
endfunction()

# libtarvo carries the post-processing objects itself, bound to its own definitions, so that it
# loads on its own and no call between the two libraries can be taken over by a host's symbol.
add_library(tarvo ${TARVO_LIBRARY_TYPE}
            $<TARGET_OBJECTS:tarvo_core_obj> $<TARGET_OBJECTS:tarvo_postproc_obj>
            $<TARGET_OBJECTS:tarvo_threading_obj>
            $<TARGET_OBJECTS:tarvo_platform_os_obj> $<TARGET_OBJECTS:tarvo_platform_cache_obj>)
add_library(tarvo::tarvo ALIAS tarvo)
tarvo_public_library(tarvo)
target_link_libraries(tarvo PRIVATE Threads::Threads)
target_link_options(tarvo PRIVATE "LINKER:--version-script=${PROJECT_SOURCE_DIR}/src/libtarvo.map")
set_target_properties(tarvo PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/libtarvo.map)
# The public headers need C11 or C++11 (_Alignas or alignas, an enumeration of fixed type): a
# consumer of the installed package gets the standard from the target, whatever its own
# default. Not inside a parent project (add_subdirectory): there CMake would want both
# languages enabled in the parent's directory, which a C-only or C++-only parent has not.
target_compile_features(tarvo INTERFACE "$<INSTALL_INTERFACE:c_std_11;cxx_std_11>")
if(TARVO_LIBRARY_TYPE STREQUAL "STATIC")
  # In an archive every global name of every member would meet the host's names at its link:
  # libtarvo.a is sealed into one object that shows what libtarvo.so exports and binds its own
  # calls to its own code (cmake/TarvoSealArchive.cmake says how).
  add_custom_command(TARGET tarvo POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DARCHIVE=$<TARGET_FILE:tarvo>
                             -DCXX=${CMAKE_CXX_COMPILER} "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
                             -DVERSION_SCRIPT=${PROJECT_SOURCE_DIR}/src/libtarvo.map
                             -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${CMAKE_READELF}
                             -DAR=${CMAKE_AR} -DWORK=${PROJECT_BINARY_DIR}/tarvo_seal
                             -P ${PROJECT_SOURCE_DIR}/cmake/TarvoSealArchive.cmake
                     VERBATIM)
  # A change of the script must make the archive again; an archive has no link dependencies of
  # its own, so one small member stands in for them.
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/engg_ts.cpp APPEND PROPERTY OBJECT_DEPENDS
               ${PROJECT_SOURCE_DIR}/cmake/TarvoSealArchive.cmake)
endif()

# libtarvo_postproc needs libtarvo for the thread pool it is handed (DT_NEEDED libtarvo.so.0).
add_library(tarvo_postproc ${TARVO_LIBRARY_TYPE} $<TARGET_OBJECTS:tarvo_postproc_obj>)
add_library(tarvo::postproc ALIAS tarvo_postproc)
tarvo_public_library(tarvo_postproc)
target_link_libraries(tarvo_postproc PUBLIC tarvo)
target_link_options(tarvo_postproc PRIVATE
                    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/src/post_proc/libtarvo_postproc.map")
set_target_properties(tarvo_postproc PROPERTIES LINK_DEPENDS
                      ${PROJECT_SOURCE_DIR}/src/post_proc/libtarvo_postproc.map
                      EXPORT_NAME postproc)
