# SPDX-License-Identifier: MIT
# 64-bit ARM: Debian's g++-aarch64-linux-gnu.
set(BMP_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
