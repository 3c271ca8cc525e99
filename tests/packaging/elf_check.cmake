# SPDX-License-Identifier: Apache-2.0
# Checks the dynamic sections of libtarvo and libtarvo_postproc (readelf -d):
#   - SONAME libtarvo.so.<SOVERSION>, libtarvo_postproc.so.<SOVERSION>;
#   - libtarvo_postproc needs libtarvo.so.<SOVERSION>, so it loads on its own; libtarvo needs
#     neither the post-processing library nor anything of the build;
#   - INSTALLED=ON: no RUNPATH or RPATH in libtarvo (nothing points into a build tree).
#   cmake -DREADELF=readelf -DLIBTARVO=... [-DLIBTARVO_POSTPROC=...] -DSOVERSION=0
#         -DINSTALLED=ON|OFF -P elf_check.cmake

function(dynamic_section lib out)
  execute_process(COMMAND ${READELF} -d ${lib} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${lib} failed")
  endif()
  message(STATUS "${lib}:\n${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(expect lib text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(SEND_ERROR "${lib}: ${what}")
  endif()
endfunction()

function(refuse lib text pattern what)
  if(text MATCHES "${pattern}")
    message(SEND_ERROR "${lib}: ${what}")
  endif()
endfunction()

dynamic_section(${LIBTARVO} core)
expect(${LIBTARVO} "${core}" "\\(SONAME\\)[^\n]*\\[libtarvo\\.so\\.${SOVERSION}\\]"
       "SONAME is not libtarvo.so.${SOVERSION}")
refuse(${LIBTARVO} "${core}" "\\(NEEDED\\)[^\n]*\\[libtarvo"
       "needs one of our libraries; it must load on its own")
refuse(${LIBTARVO} "${core}" "\\(NEEDED\\)[^\n]*\\[[^]]*/" "names a needed library by a path")
if(INSTALLED)
  refuse(${LIBTARVO} "${core}" "\\((RUNPATH|RPATH)\\)" "has a RUNPATH or RPATH")
endif()

# libtarvo_postproc is built, not installed: checked when given.
if(LIBTARVO_POSTPROC)
  dynamic_section(${LIBTARVO_POSTPROC} pp)
  expect(${LIBTARVO_POSTPROC} "${pp}"
         "\\(SONAME\\)[^\n]*\\[libtarvo_postproc\\.so\\.${SOVERSION}\\]"
         "SONAME is not libtarvo_postproc.so.${SOVERSION}")
  expect(${LIBTARVO_POSTPROC} "${pp}" "\\(NEEDED\\)[^\n]*\\[libtarvo\\.so\\.${SOVERSION}\\]"
         "does not need libtarvo.so.${SOVERSION}")
  refuse(${LIBTARVO_POSTPROC} "${pp}" "\\(NEEDED\\)[^\n]*\\[[^]]*/"
         "names a needed library by a path")
endif()
