// SPDX-License-Identifier: MIT
// The file facility: numbered handles 1 to 255 and 1-based positions.
// Reads past the end of a file deliver zero bytes and are no error.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kMaxFileHandle = 255;

// A handle that no open file holds; 0 when all are taken.
int32_t file_free_handle();
// What file_open returns for a name that is there but is no regular file (a
// pipe, a device, a directory): it is refused without a byte read and without
// blocking.
inline constexpr int32_t kFileNotRegular = 2;

// Opens name for reading raw bytes at position 1. 0 on success; non-zero when
// the file cannot be opened (then there is nothing to close), kFileNotRegular
// when it is not a regular file.
int32_t file_open(const char* name, int32_t handle);
// Size in bytes; 0 when it cannot be determined.
uint64_t file_length(int32_t handle);
// Copies count bytes into destination, starting at position (0 = the current
// position, else the 1-based position to go to first); bytes past the end come
// back as 0. Returns the count of bytes that came from the file.
uint64_t file_read(int32_t handle, uint64_t position, void* destination, uint64_t count);
void file_seek(int32_t handle, uint64_t position);
void file_close(int32_t handle);
