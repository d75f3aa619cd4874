# SPDX-License-Identifier: MIT
# Shared by the Debian cross toolchain files, which set BMP_CROSS_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR. The compiler brings the target's C and C++
# libraries (/usr/TRIPLE); the target's libpng, zlib and libdeflate come from
# Debian's packages for that architecture unpacked into BMP_CROSS_SYSROOT
# (scripts/test-cross does it), so that nothing of the build machine's own
# packages has to change version to match them.
set(CMAKE_SYSTEM_NAME Linux)
find_program(CMAKE_C_COMPILER NAMES ${BMP_CROSS_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${BMP_CROSS_TRIPLE}-g++ REQUIRED)
set(CMAKE_LIBRARY_ARCHITECTURE ${BMP_CROSS_TRIPLE})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BMP_CROSS_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/${BMP_CROSS_TRIPLE} ${BMP_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${BMP_CROSS_SYSROOT}/usr/lib/${BMP_CROSS_TRIPLE}/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${BMP_CROSS_SYSROOT})
set(ENV{PKG_CONFIG_PATH} "")
# libpng's own dependency (zlib) is found at link time beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${BMP_CROSS_SYSROOT}/usr/lib/${BMP_CROSS_TRIPLE}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${BMP_CROSS_SYSROOT}/usr/lib/${BMP_CROSS_TRIPLE}")
