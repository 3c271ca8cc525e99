# SPDX-License-Identifier: Apache-2.0
# Checks `nm -D` of libtarvo and libtarvo_postproc: every defined dynamic symbol matches one of
# the allowed patterns, and every required name is there. C names must appear unmangled.
#   cmake -DNM=nm -DLIBTARVO=... -DLIBTARVO_POSTPROC=... [-DSANITIZE=...] -P exports_check.cmake

set(failures 0)

# Reads the defined dynamic symbols of LIB into OUT_NAMES (demangled, version suffix removed);
# for each symbol also stores "<type> <size>" in sym_<index>.
function(read_dynamic_symbols lib out_names out_info)
  execute_process(COMMAND ${NM} -D --defined-only -S -C ${lib} OUTPUT_VARIABLE out
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${lib}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  set(names "")
  set(info "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    # "addr [size] type name[@@VERSION]"
    if(line MATCHES "^[0-9a-f]+ ([0-9a-f]+ )?([A-Za-z]) (.*)$")
      set(size "${CMAKE_MATCH_1}")
      set(type "${CMAKE_MATCH_2}")
      set(name "${CMAKE_MATCH_3}")
      string(REGEX REPLACE "@@?[A-Z_0-9]+$" "" name "${name}")
      string(STRIP "${size}" size)
      if(type STREQUAL "A")  # the version definition itself
        continue()
      endif()
      string(REPLACE ";" "\\;" name "${name}")
      list(APPEND names "${name}")
      list(APPEND info "${type}:${size}:${name}")
    else()
      message(SEND_ERROR "unparsed nm line: ${line}")
    endif()
  endforeach()
  set(${out_names} "${names}" PARENT_SCOPE)
  set(${out_info} "${info}" PARENT_SCOPE)
endfunction()

function(check_library lib allowed_var required_var)
  read_dynamic_symbols(${lib} names info)
  foreach(name IN LISTS names)
    set(ok FALSE)
    foreach(pattern IN LISTS ${allowed_var})
      if(name MATCHES "${pattern}")
        set(ok TRUE)
        break()
      endif()
    endforeach()
    if(NOT ok)
      message(SEND_ERROR "${lib}: unexpected export: ${name}")
    endif()
  endforeach()
  foreach(pattern IN LISTS ${required_var})
    set(found FALSE)
    foreach(name IN LISTS names)
      if(name MATCHES "${pattern}")
        set(found TRUE)
        break()
      endif()
    endforeach()
    if(NOT found)
      message(SEND_ERROR "${lib}: missing export: ${pattern}")
    endif()
  endforeach()
  set(symbol_info "${info}" PARENT_SCOPE)
endfunction()

set(c_names app_entry tarvo_app_get_config tarvo_app_preframe_clbk tarvo_app_process_lines
            tarvo_app_exit opt_memcpy_rect libtarvo_engg_ts tarvo_converter_create
            tarvo_converter_output_size tarvo_converter_run tarvo_converter_destroy
            tarvo_intermediate_size tarvo_converter_explain)
list(APPEND c_names tarvo_app_get_status tarvo_app_status_message tarvo_status_text)
list(APPEND c_names tarvo_default_white_balance tarvo_default_gamma)
list(APPEND c_names tarvo_converter_run_deep tarvo_converter_explain_deep_run)
set(accessors is_bayer is_g_first get_r get_g_top get_g_bot get_g_avg get_g_r get_g_b get_b)
set(tarvo_classes "(Controller|RgbNearestScaleComposer|BayerToRgbPlanar|LineScaler|Composer|PostProcessor)")

set(allowed "")
set(required "")
foreach(n IN LISTS c_names)
  list(APPEND allowed "^${n}$")
  list(APPEND required "^${n}$")
endforeach()
foreach(n IN LISTS accessors)
  list(APPEND allowed "^${n}\\(tarvo_format_t")
  list(APPEND required "^${n}\\(tarvo_format_t")
endforeach()
list(APPEND allowed "^Tarvo::default_table$" "^Tarvo::${tarvo_classes}::"
     "^(typeinfo for|typeinfo name for|vtable for) Tarvo::${tarvo_classes}$"
     "^(ThreadPool|Thread|ScopedLock)::")
list(APPEND required "^Tarvo::default_table$" "^Tarvo::Controller::config\\("
     "^Tarvo::RgbNearestScaleComposer::config\\(" "^Tarvo::BayerToRgbPlanar::init\\("
     "^vtable for Tarvo::RgbNearestScaleComposer$" "^vtable for Tarvo::BayerToRgbPlanar$"
     "^ThreadPool::init\\(" "^Thread::init\\(" "^ScopedLock::ScopedLock\\(")
check_library(${LIBTARVO} allowed required)

# The build string: read-only data of exactly 82 bytes.
set(ts_ok FALSE)
foreach(entry IN LISTS symbol_info)
  if(entry MATCHES "^([A-Za-z]):([0-9a-f]*):libtarvo_engg_ts$")
    # AddressSanitizer pads every global with a red zone and counts it in the symbol size.
    set(type "${CMAKE_MATCH_1}")
    set(size_ok FALSE)
    math(EXPR size "0x0${CMAKE_MATCH_2}")
    if(size EQUAL 82 OR (SANITIZE MATCHES "address" AND size GREATER 82))
      set(size_ok TRUE)
    endif()
    if(type STREQUAL "R" AND size_ok)
      set(ts_ok TRUE)
    else()
      message(SEND_ERROR "libtarvo_engg_ts is ${entry}, expected read-only data of 82 bytes")
    endif()
  endif()
endforeach()
if(NOT ts_ok)
  message(SEND_ERROR "libtarvo_engg_ts: not read-only data of 82 bytes")
endif()

set(pp_allowed "^Tarvo::RgbPlanarProcessor::" "^Tarvo::RgbPlanarRows::" "^Tarvo::transpose_frame_params\\("
               "^Tarvo::degrees_to_rotate_direction\\("
               "^(typeinfo for|typeinfo name for|vtable for) Tarvo::(PostProcessor|RgbPlanarProcessor)$")
set(pp_required "^Tarvo::RgbPlanarProcessor::init\\(" "^Tarvo::RgbPlanarProcessor::process\\("
                "^Tarvo::transpose_frame_params\\(" "^Tarvo::degrees_to_rotate_direction\\("
                "^vtable for Tarvo::RgbPlanarProcessor$")
check_library(${LIBTARVO_POSTPROC} pp_allowed pp_required)
