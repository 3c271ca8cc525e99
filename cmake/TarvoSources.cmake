# SPDX-License-Identifier: Apache-2.0
# Library targets.
#
#   tarvo_platform_os     the OS layer (threads, mutexes) over POSIX: a link-time seam
#   tarvo_platform_cache  the cache-hint layer under the L2 prefetch: a link-time seam
#   tarvo_core            every source of the system, static, for libtarvo.so and the tests
#   tarvo_postproc_core   the post-processing sources, static, for libtarvo_postproc.so and tests
#   tarvo, tarvo_postproc the two shared libraries a host loads
#
# Tests link tarvo_core with either the real platform seams or their fakes.

set(TARVO_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/inc ${PROJECT_SOURCE_DIR}/src
                       ${PROJECT_SOURCE_DIR}/platform)

function(tarvo_library_defaults target)
  target_include_directories(${target} PUBLIC ${TARVO_INCLUDE_DIRS})
  target_compile_options(${target} PRIVATE ${TARVO_WARNINGS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                        CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

file(GLOB TARVO_PLATFORM_OS_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/os/*.cpp)
add_library(tarvo_platform_os STATIC ${TARVO_PLATFORM_OS_SOURCES}
            ${PROJECT_SOURCE_DIR}/platform/vec128.h)
tarvo_library_defaults(tarvo_platform_os)
set_target_properties(tarvo_platform_os PROPERTIES LINKER_LANGUAGE CXX)
find_package(Threads REQUIRED)
target_link_libraries(tarvo_platform_os PUBLIC Threads::Threads)

file(GLOB TARVO_PLATFORM_CACHE_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/platform/cache/*.cpp)
add_library(tarvo_platform_cache STATIC ${TARVO_PLATFORM_CACHE_SOURCES}
            ${PROJECT_SOURCE_DIR}/platform/vec128.h)
tarvo_library_defaults(tarvo_platform_cache)
set_target_properties(tarvo_platform_cache PROPERTIES LINKER_LANGUAGE CXX)

file(GLOB_RECURSE TARVO_CORE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
list(FILTER TARVO_CORE_SOURCES EXCLUDE REGEX "/src/post_proc/")
add_library(tarvo_core_obj OBJECT ${TARVO_CORE_SOURCES})
tarvo_library_defaults(tarvo_core_obj)
target_compile_definitions(tarvo_core_obj PRIVATE TARVO_BUILD_ID="${TARVO_BUILD_ID}")
add_library(tarvo_core STATIC $<TARGET_OBJECTS:tarvo_core_obj>)
tarvo_library_defaults(tarvo_core)
set_target_properties(tarvo_core PROPERTIES LINKER_LANGUAGE CXX)
target_link_libraries(tarvo_core PUBLIC Threads::Threads)

file(GLOB_RECURSE TARVO_POSTPROC_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/post_proc/*.cpp)
add_library(tarvo_postproc_obj OBJECT ${TARVO_POSTPROC_SOURCES}
            ${PROJECT_SOURCE_DIR}/src/post_proc/frame_transforms.h)
tarvo_library_defaults(tarvo_postproc_obj)
add_library(tarvo_postproc_core STATIC $<TARGET_OBJECTS:tarvo_postproc_obj>)
tarvo_library_defaults(tarvo_postproc_core)
set_target_properties(tarvo_postproc_core PROPERTIES LINKER_LANGUAGE CXX)
# The composer and the Controller call the post-processing library, which uses the thread pool
# of the core: a cycle of static libraries, which CMake repeats on the link line as needed.
target_link_libraries(tarvo_core PUBLIC tarvo_postproc_core)
target_link_libraries(tarvo_postproc_core PUBLIC tarvo_core)

# The post-processing library uses the thread pool of libtarvo, which loads it; those symbols
# are resolved when both are loaded.
add_library(tarvo_postproc SHARED $<TARGET_OBJECTS:tarvo_postproc_obj>)
tarvo_library_defaults(tarvo_postproc)
set_target_properties(tarvo_postproc PROPERTIES LINKER_LANGUAGE CXX)
target_link_options(tarvo_postproc PRIVATE
                    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/src/post_proc/libtarvo_postproc.map")
set_target_properties(tarvo_postproc PROPERTIES LINK_DEPENDS
                      ${PROJECT_SOURCE_DIR}/src/post_proc/libtarvo_postproc.map)

add_library(tarvo SHARED $<TARGET_OBJECTS:tarvo_core_obj>)
tarvo_library_defaults(tarvo)
set_target_properties(tarvo PROPERTIES LINKER_LANGUAGE CXX)
target_link_libraries(tarvo PRIVATE tarvo_platform_os tarvo_platform_cache tarvo_postproc
                      Threads::Threads)
target_link_options(tarvo PRIVATE
                    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/src/libtarvo.map")
set_target_properties(tarvo PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/libtarvo.map)
