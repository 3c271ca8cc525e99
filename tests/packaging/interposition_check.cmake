# SPDX-License-Identifier: Apache-2.0
# Runs the plain and the interposing host; both must succeed and print the same frames.
#   cmake [-DEMULATOR=...] -DPLAIN=... -DINTERPOSE=... -P interposition_check.cmake
foreach(variant PLAIN INTERPOSE)
  execute_process(COMMAND ${EMULATOR} ${${variant}} OUTPUT_VARIABLE out_${variant}
                  ERROR_VARIABLE err RESULT_VARIABLE rc)
  message(STATUS "${variant}:\n${out_${variant}}${err}")
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${${variant}} failed: ${rc}")
  endif()
endforeach()
if(NOT out_PLAIN STREQUAL out_INTERPOSE)
  message(SEND_ERROR "the interposing host received other frames than the plain one")
endif()
