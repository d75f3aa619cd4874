// SPDX-License-Identifier: MIT
// The file facility: numbered handles, 1-based positions, zeros past the end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "system/files.h"

namespace {

// Writes the bytes to a file in gtest's temporary folder and returns its path. A failed fopen is
// recorded as a test failure, but the path is still returned, so the caller's file_open then fails
// on its own rather than the helper aborting.
std::string write_temp(const std::string& name, const std::string& bytes) {
    const std::string path = ::testing::TempDir() + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}

// The buffer starts as '?' bytes so that any byte file_read leaves untouched shows up in the
// comparison instead of passing for a zero. Position 0 asks for the current position, as the tests
// below rely on.
std::string read_at(int32_t handle, uint64_t position, size_t count) {
    std::string bytes(count, '?');
    file_read(handle, position, bytes.data(), count);
    return bytes;
}

}  // namespace

// The first read takes offsets 0 to 2 and leaves the position at 3, so the second read at position
// 0 returns offsets 3 and 4, "DE". Position 2 reads from offset 1, and file_seek(7) makes offset
// 6, "G", the next byte read.
TEST(FileFacility, ReadsAtOneBasedPositionsAndTheCurrentPosition) {
    const std::string path = write_temp("files_positions.bin", "ABCDEFGH");
    const int32_t handle = file_free_handle();
    ASSERT_GE(handle, 1);
    ASSERT_EQ(file_open(path.c_str(), handle), 0);
    EXPECT_EQ(file_length(handle), 8u);
    EXPECT_EQ(read_at(handle, 0, 3), "ABC");  // a fresh file starts at offset 0
    EXPECT_EQ(read_at(handle, 0, 2), "DE");   // the current position moved on
    EXPECT_EQ(read_at(handle, 2, 2), "BC");   // position 2 is offset 1
    file_seek(handle, 7);
    EXPECT_EQ(read_at(handle, 0, 1), "G");
    file_close(handle);
}

// Position 2 is offset 1, the file's last byte "Y"; the three bytes asked for beyond the 2-byte
// file must come back as zeros, and a read that starts far past the end gives zeros only.
TEST(FileFacility, BytesPastTheEndComeBackAsZero) {
    const std::string path = write_temp("files_past_end.bin", "XY");
    const int32_t handle = file_free_handle();
    ASSERT_EQ(file_open(path.c_str(), handle), 0);
    EXPECT_EQ(read_at(handle, 2, 4), std::string("Y\0\0\0", 4));
    EXPECT_EQ(read_at(handle, 100, 2), std::string("\0\0", 2));
    file_close(handle);
}

TEST(FileFacility, AFileThatShrinksWhileOpenReadsZerosWhereItsBytesWere) {
    const std::string path = write_temp("files_shrink.bin", "0123456789");
    const int32_t handle = file_free_handle();
    ASSERT_EQ(file_open(path.c_str(), handle), 0);
    EXPECT_EQ(file_length(handle), 10u);
    // The file is cut to 4 bytes through its path while the handle stays open, so the 10 bytes
    // seen at open no longer exist. Position 3 for 4 bytes then gives "23" from offsets 2 and 3
    // and zeros for offsets 4 and 5.
    ASSERT_EQ(truncate(path.c_str(), 4), 0);
    EXPECT_EQ(read_at(handle, 3, 4), std::string("23\0\0", 4));
    file_close(handle);
}

TEST(FileFacility, RefusesWhatCannotBeOpenedWithNothingToClose) {
    struct Row {
        const char* name;
        std::string path;
        int32_t handle;
    };
    const std::string good = write_temp("files_good.bin", "x");
    const Row rows[] = {
        {"missing file", ::testing::TempDir() + "files_no_such_file.bin", 1},
        {"directory", ::testing::TempDir(), 1},
        {"handle 0", good, 0},
        {"handle 256", good, 256},
    };
    // Each row must fail, and afterwards handle 1 must still be the first free one, which shows
    // the failed open did not take a slot. Handles 0 and 256 lie outside the range 1 to 255.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(file_open(row.path.c_str(), row.handle), 0);
        // A refused open holds no handle.
        EXPECT_EQ(file_free_handle(), 1);
    }
    // A null path is refused too, without a handle being taken.
    EXPECT_NE(file_open(nullptr, 1), 0);
}

// A FIFO with no writer would block an ordinary open for ever; it, a device
// and a directory are refused at once as what they are.
TEST(FileFacility, RefusesWhatIsNotARegularFileWithoutBlocking) {
    // The process id keeps this FIFO's name apart from other runs that share the temporary folder;
    // the unlink before mkfifo clears a name a crashed run left behind.
    const std::string fifo = ::testing::TempDir() + "files_fifo_" + std::to_string(getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string rows[] = {fifo, "/dev/zero", ::testing::TempDir()};
    for (const std::string& path : rows) {
        SCOPED_TRACE(path);
        // kFileNotRegular is the specific refusal expected here, not just any non-zero result.
        EXPECT_EQ(file_open(path.c_str(), 1), kFileNotRegular);
        EXPECT_EQ(file_free_handle(), 1);
    }
    ::unlink(fifo.c_str());
}

// All kMaxFileHandle handles are handed out in the order 1, 2, 3 and so on. With all of them
// taken, file_free_handle gives 0, which file_open refuses. Closing taken[41], which is handle 42,
// makes 42 the only free one, and closing everything makes 1 free again.
TEST(FileFacility, HandlesRunFromOneTo255ThenNoneIsFree) {
    const std::string path = write_temp("files_many.bin", "z");
    std::vector<int32_t> taken;
    for (int32_t i = 0; i < kMaxFileHandle; ++i) {
        const int32_t handle = file_free_handle();
        ASSERT_EQ(handle, i + 1) << "have handle " << handle << ", want " << i + 1;
        ASSERT_EQ(file_open(path.c_str(), handle), 0);
        taken.push_back(handle);
    }
    EXPECT_EQ(file_free_handle(), 0);
    EXPECT_NE(file_open(path.c_str(), 0), 0);
    file_close(taken[41]);
    EXPECT_EQ(file_free_handle(), 42);
    for (int32_t handle : taken) file_close(handle);
    EXPECT_EQ(file_free_handle(), 1);
}
