# SPDX-License-Identifier: Apache-2.0
# The public headers as a consumer sees them, the version header and the date and time of the
# build string.
#
#   TARVO_PUBLIC_INCLUDE_DIR       <build>/include, holding tarvo/: copies of inc/*.h and the
#                                  generated tarvo_version.h, so that a parent project that adds
#                                  this one writes #include <tarvo/tarvo_if_app.h> as an installed
#                                  one does
#   TARVO_GENERATED_INCLUDE_DIR    <build>/include/tarvo, for our own sources' "tarvo_version.h"
#   TARVO_BUILD_STAMP_DEFINITIONS  TARVO_BUILD_DATE and TARVO_BUILD_TIME when SOURCE_DATE_EPOCH
#                                  is set at configuration; otherwise empty, and the build string
#                                  takes the compiler's date and time

set(TARVO_PUBLIC_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
set(TARVO_GENERATED_INCLUDE_DIR ${TARVO_PUBLIC_INCLUDE_DIR}/tarvo)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarvo_version.h.in
               ${TARVO_GENERATED_INCLUDE_DIR}/tarvo_version.h @ONLY)
file(GLOB TARVO_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/inc/*.h)
foreach(header IN LISTS TARVO_PUBLIC_HEADERS)
  get_filename_component(name ${header} NAME)
  configure_file(${header} ${TARVO_GENERATED_INCLUDE_DIR}/${name} COPYONLY)
endforeach()

# Two builds of the same source with the same SOURCE_DATE_EPOCH give the same bytes. The form is
# that of __DATE__ and __TIME__ ("Jan  1 1970", "00:00:00"), in UTC.
set(TARVO_BUILD_STAMP_DEFINITIONS "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: $ENV{SOURCE_DATE_EPOCH}")
  endif()
  # string(TIMESTAMP) reads SOURCE_DATE_EPOCH itself.
  string(TIMESTAMP tarvo_month "%b" UTC)
  string(TIMESTAMP tarvo_day "%d" UTC)
  string(TIMESTAMP tarvo_year "%Y" UTC)
  string(TIMESTAMP tarvo_time "%H:%M:%S" UTC)
  string(REGEX REPLACE "^0" " " tarvo_day "${tarvo_day}")
  list(APPEND TARVO_BUILD_STAMP_DEFINITIONS
       "TARVO_BUILD_DATE=\"${tarvo_month} ${tarvo_day} ${tarvo_year}\""
       "TARVO_BUILD_TIME=\"${tarvo_time}\"")
endif()
