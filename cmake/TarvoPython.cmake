# SPDX-License-Identifier: Apache-2.0
# Decides whether the Python module is built. It needs an interpreter with its headers and
# pybind11 for the machine the build targets, so it is off when cross-compiling. The `python3`
# first on PATH may be a private interpreter without NumPy; Debian's is preferred.

set(tarvo_python_default OFF)
if(NOT CMAKE_CROSSCOMPILING AND TARVO_BUILD_TOOLS)
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python interpreter of the tarvo module")
  endif()
  find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
  if(Python3_FOUND)
    find_package(pybind11 CONFIG QUIET)
  endif()
  if(Python3_FOUND AND pybind11_FOUND)
    set(tarvo_python_default ON)
  endif()
endif()
option(TARVO_BUILD_PYTHON "Build the Python module (needs pybind11 and the Python headers)"
       ${tarvo_python_default})

if(TARVO_BUILD_PYTHON)
  if(NOT TARVO_BUILD_TOOLS)
    message(FATAL_ERROR "TARVO_BUILD_PYTHON needs TARVO_BUILD_TOOLS: the module reuses the host tool's readers")
  endif()
  find_package(Python3 COMPONENTS Interpreter Development.Module REQUIRED)
  find_package(pybind11 CONFIG REQUIRED)
  message(STATUS "Python module for ${Python3_EXECUTABLE} (${Python3_VERSION}), pybind11 ${pybind11_VERSION}")
elseif(NOT CMAKE_CROSSCOMPILING)
  message(STATUS "Python module not built (needs pybind11-dev and python3-dev)")
endif()
