# SPDX-License-Identifier: Apache-2.0
# Seals the static libtarvo.a, so that no definition of a host can capture a call the library
# makes to itself. Run after the archive is made:
#
#   cmake -DARCHIVE=libtarvo.a -DCXX=c++ "-DCXX_FLAGS=..." -DVERSION_SCRIPT=src/libtarvo.map
#         -DOBJCOPY=objcopy -DREADELF=readelf -DAR=ar -DWORK=<dir> -P TarvoSealArchive.cmake
#
# 1. All members are linked into one relocatable object (-r). Section groups are dissolved
#    (--force-group-allocation): inline functions and template instances are merged once here,
#    and no group of ours can be discarded in favour of a host's copy.
# 2. The names that stay visible are those the shared library exports: the same objects are
#    linked once more as a throwaway shared library with libtarvo.map, whose dynamic symbols are
#    the list. Everything else becomes local: the OS layer (miro_*), the cache hints, the
#    controller helpers, the kernels, the runtime pieces.
# 3. Of the visible names, the C entry points (unmangled) stay as they are: a host that defines
#    app_entry as well is told so by its linker. The C++ ones (the Bayer accessors, ThreadPool,
#    Thread, ScopedLock, the classes of Tarvo, default_table) are named by the library's
#    interface but carry names a host may well have too. Each is renamed and made local, which
#    binds every call inside the object to it, and a weak global symbol of the old name is added
#    at the same place: a host without its own definition gets the library's, a host with one
#    keeps its own for its own calls, and the library keeps calling its own code. That is what
#    -Bsymbolic-functions gives the shared library.
# 4. The archive is made again from that one object.

cmake_policy(VERSION 3.20)
foreach(var ARCHIVE CXX VERSION_SCRIPT OBJCOPY READELF AR WORK)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "TarvoSealArchive: ${var} is not set")
  endif()
endforeach()
separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "TarvoSealArchive: ${line}\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# readelf ARGS..., its output as a list of lines.
function(readelf_lines out)
  run(${READELF} -W ${ARGN})
  string(REPLACE "\n" ";" lines "${run_output}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(whole ${WORK}/tarvo_whole.o)
set(local ${WORK}/tarvo_local.o)
set(sealed ${WORK}/tarvo.o)

# 1.
run(${CXX} ${flags} -r -nostdlib -o ${whole} -Wl,--force-group-allocation -Wl,--whole-archive
    ${ARCHIVE} -Wl,--no-whole-archive)

# 2. Undefined symbols are allowed: the probe is never loaded. No start files or libraries:
#    with the groups dissolved, their helpers (x86 PC thunks) would meet those of libgcc.
run(${CXX} ${flags} -shared -nostdlib -o ${WORK}/probe.so ${whole}
    -Wl,--version-script=${VERSION_SCRIPT})
readelf_lines(lines --dyn-syms ${WORK}/probe.so)
set(c_names "")
set(cxx_names "")
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name[@version]
  if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +(FUNC|OBJECT) +(GLOBAL|WEAK) +DEFAULT +[0-9]+ +([^@ ]+)")
    set(name ${CMAKE_MATCH_3})
    if(name MATCHES "^_Z")
      list(APPEND cxx_names ${name})
    else()
      list(APPEND c_names ${name})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES cxx_names)
if(NOT "app_entry" IN_LIST c_names)
  message(FATAL_ERROR "TarvoSealArchive: the version script kept no app_entry")
endif()

# 3a. Rename the C++ exports, keep only the C entry points global.
string(REPLACE ";" "\n" keep "${c_names}")
file(WRITE ${WORK}/keep.txt "${keep}\n")
set(renames "")
foreach(name IN LISTS cxx_names)
  string(APPEND renames "${name} tarvo_own.${name}\n")
endforeach()
file(WRITE ${WORK}/renames.txt "${renames}")
run(${OBJCOPY} --redefine-syms=${WORK}/renames.txt --keep-global-symbols=${WORK}/keep.txt
    ${whole} ${local})

# 3b. Where each renamed symbol now stands: section name and offset.
readelf_lines(lines -S ${local})
foreach(line IN LISTS lines)
  if(line MATCHES "^ *\\[ *([0-9]+)\\] +([^ ]+) ")
    set(section_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()
readelf_lines(lines -s ${local})
set(adds "")
set(added "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9]+: +([0-9a-f]+) +[0-9]+ +(FUNC|OBJECT) +LOCAL +[A-Z]+ +([0-9]+) +tarvo_own\\.([^ ]+)$")
    set(value ${CMAKE_MATCH_1})
    set(kind function)
    if(CMAKE_MATCH_2 STREQUAL "OBJECT")
      set(kind object)
    endif()
    set(index ${CMAKE_MATCH_3})
    set(name ${CMAKE_MATCH_4})
    if(name IN_LIST added)
      continue()
    endif()
    list(APPEND added ${name})
    list(APPEND adds --add-symbol "${name}=${section_${index}}:0x${value},weak,${kind}")
  endif()
endforeach()
list(LENGTH cxx_names wanted)
list(LENGTH added got)
if(NOT wanted EQUAL got)
  message(FATAL_ERROR "TarvoSealArchive: ${wanted} C++ exports, ${got} re-added")
endif()
run(${OBJCOPY} ${adds} ${local} ${sealed})

# 4.
file(REMOVE ${ARCHIVE})
run(${AR} qc ${ARCHIVE} ${sealed})
run(${AR} s ${ARCHIVE})
