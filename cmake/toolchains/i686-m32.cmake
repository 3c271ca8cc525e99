# SPDX-License-Identifier: Apache-2.0
# 32-bit x86 build with the host compiler (-m32), so that pointers are 32 bits wide as on the
# DSP. Needs the 32-bit C and C++ runtimes (lib32gcc-12-dev, lib32stdc++-12-dev,
# libc6-dev-i386). The 64-bit GoogleTest and Google Benchmark libraries cannot be linked:
# configure with -DTARVO_GTEST_FROM_SOURCE=ON -DTARVO_BUILD_BENCH=OFF.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)

# The kernel's <asm/...> headers are installed for x86-64 only; they serve both widths (they
# switch on __i386__). gcc-multilib would link /usr/include/asm to them, but it conflicts with
# the AArch64 cross compiler, so the build tree gets its own link, searched after the system.
set(tarvo_m32_include ${CMAKE_BINARY_DIR}/m32-include)
if(NOT EXISTS ${tarvo_m32_include}/asm)
  file(MAKE_DIRECTORY ${tarvo_m32_include})
  file(CREATE_LINK /usr/include/x86_64-linux-gnu/asm ${tarvo_m32_include}/asm SYMBOLIC)
endif()

# Plain i386 code generation (x87 arithmetic included): the figures the tests check must come
# out the same there too.
set(CMAKE_C_FLAGS_INIT "-m32 -idirafter ${tarvo_m32_include}")
set(CMAKE_CXX_FLAGS_INIT "-m32 -idirafter ${tarvo_m32_include}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Packages (the host's 64-bit GoogleTest, Google Benchmark) are not looked up.
set(CMAKE_FIND_ROOT_PATH /usr/lib32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
