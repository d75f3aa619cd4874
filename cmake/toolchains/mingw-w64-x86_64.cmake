# SPDX-License-Identifier: MIT
# Cross build of showcase64 (64-bit Windows, console program) with Debian's
# mingw-w64 compilers. The -posix variants are used because std::thread and
# std::mutex need the winpthreads threading model.
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BMP_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
