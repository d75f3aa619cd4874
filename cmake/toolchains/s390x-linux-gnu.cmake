# SPDX-License-Identifier: MIT
# IBM Z, big-endian: Debian's g++-s390x-linux-gnu.
set(BMP_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
