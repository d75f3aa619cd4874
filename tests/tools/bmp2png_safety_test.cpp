// SPDX-License-Identifier: MIT
// bmp2png never loses a file, tested where writing in place or checking
// before renaming would show: an existing file longer than the new PNG, a
// reader watching the name while it is replaced, an output that appears
// while --no-clobber runs, and the tool killed at any moment of a large
// conversion, including the moment the name first changes.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/bmp_writer/bmp_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(bmp_writer::write_file(path.string(), bytes)) << "cannot write " << path;
}

ino_t inode_of(const fs::path& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A 24-bit picture of noise: its PNG is about as large as its pixels, so
// that writing it takes a while and a partial file is easy to tell.
std::vector<uint8_t> noise_bmp(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t& pixel : pixels) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        pixel = state & 0xFFFFFF;
    }
    bmp_writer::BmpSpec spec;
    spec.width = static_cast<int32_t>(width);
    spec.height = static_cast<int32_t>(height);
    spec.bit_count = 24;
    spec.pixel_data = bmp_writer::pack_rows(pixels, width, height, 24);
    return bmp_writer::build_bmp(spec);
}

// Old contents that cannot be mistaken for a PNG or part of one.
std::vector<uint8_t> old_contents(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>("old file "[i % 9]);
    return bytes;
}

// Starts bmp2png with the arguments; stdin from `stdin_fd` (or /dev/null
// when -1), stdout and stderr to files in `dir`.
pid_t start_bmp2png(const std::vector<std::string>& args, const fs::path& dir, int stdin_fd = -1) {
    std::vector<std::string> copies = {BMP2PNG_PATH};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string out = (dir / ".stdout").string();
    const std::string err = (dir / ".stderr").string();
    const pid_t child = fork();
    if (child == 0) {
        const int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out_fd < 0 || err_fd < 0 || dup2(in, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) {
            _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

int wait_exit(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Bmp2PngSafety : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bmp2png_safety.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // The PNG the tool makes of `input`, made once under another name.
    std::vector<uint8_t> reference_png(const fs::path& input) {
        const fs::path reference = dir_ / "reference" / "out.png";
        fs::create_directories(reference.parent_path());
        EXPECT_EQ(wait_exit(start_bmp2png({input.string(), reference.string()}, dir_)), 0);
        std::vector<uint8_t> bytes = read_bytes(reference);
        fs::remove_all(reference.parent_path());
        return bytes;
    }

    // Only the files the test made, and no hidden temporary left beside them.
    std::vector<std::string> visible_names() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name != ".stdout" && name != ".stderr") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// The new PNG is far shorter than the file it replaces. While it runs, a
// reader opening the name again and again finds the whole old file or the
// whole new one, never an empty, partial or mixed one; afterwards the name
// holds exactly the new PNG (no old bytes after it) in a new inode.
TEST_F(Bmp2PngSafety, ReplacingALongerFileIsAllOrNothingForAReader) {
    const fs::path input = dir_ / "in.bmp";
    write_bytes(input, noise_bmp(700, 500, 1));
    const std::vector<uint8_t> want = reference_png(input);
    ASSERT_GT(want.size(), 100000u);
    const std::vector<uint8_t> old = old_contents(want.size() * 3);
    const fs::path target = dir_ / "out.png";

    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_bytes(target, old);
        const ino_t old_inode = inode_of(target);
        std::atomic<bool> done{false};
        size_t reads = 0;
        size_t missing = 0;
        size_t other = 0;
        size_t other_size = 0;
        std::thread reader([&] {
            while (!done.load()) {
                const int fd = open(target.c_str(), O_RDONLY);
                if (fd < 0) {
                    ++missing;
                    continue;
                }
                std::vector<uint8_t> seen;
                uint8_t chunk[1 << 16];
                for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) seen.insert(seen.end(), chunk, chunk + got);
                close(fd);
                ++reads;
                if (seen != old && seen != want) {
                    if (other++ == 0) other_size = seen.size();
                }
            }
        });
        const int exit_code = wait_exit(start_bmp2png({input.string(), target.string()}, dir_));
        done = true;
        reader.join();
        EXPECT_EQ(exit_code, 0);
        EXPECT_EQ(missing, 0u) << "have the name missing " << missing << " times while it was replaced";
        EXPECT_EQ(other, 0u) << "have " << other << " of " << reads << " reads see neither file, the first "
                             << other_size << " bytes long";
        const std::vector<uint8_t> after = read_bytes(target);
        EXPECT_EQ(after.size(), want.size()) << "have " << after.size() << " bytes, want the PNG's " << want.size();
        EXPECT_TRUE(after == want) << "have other bytes than the PNG";
        EXPECT_NE(inode_of(target), old_inode) << "have the old inode rewritten, want a new file renamed in";
    }
    EXPECT_EQ(visible_names(), (std::vector<std::string>{"in.bmp", "out.png"}));
}

// --no-clobber with the output made by someone else while the tool runs:
// it was absent when the tool looked, appears while the tool still reads
// its input from a pipe, and must survive.
TEST_F(Bmp2PngSafety, NoClobberKeepsAnOutputMadeWhileItRuns) {
    const std::vector<uint8_t> bmp = noise_bmp(40, 30, 2);
    const fs::path target = dir_ / "out.png";
    for (const char* flag : {"-n", "--no-clobber"}) {
        SCOPED_TRACE(flag);
        fs::remove(target);
        int pipe_fds[2];
        // Close-on-exec: the tool must not hold the writing end itself.
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        const pid_t child = start_bmp2png({flag, "-", target.string()}, dir_, pipe_fds[0]);
        // The first half of the file goes in; once the pipe is empty, the tool
        // is past its own look at the output and busy reading.
        const size_t half = bmp.size() / 2;
        ASSERT_EQ(write(pipe_fds[1], bmp.data(), half), static_cast<ssize_t>(half));
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        int unread = 1;
        while (Clock::now() < deadline && ioctl(pipe_fds[0], FIONREAD, &unread) == 0 && unread > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        close(pipe_fds[0]);
        ASSERT_EQ(unread, 0) << "the tool did not read its input";
        EXPECT_FALSE(fs::exists(target)) << "have the output before the input was whole";
        write_bytes(target, {'m', 'i', 'n', 'e'});
        ASSERT_EQ(write(pipe_fds[1], bmp.data() + half, bmp.size() - half), static_cast<ssize_t>(bmp.size() - half));
        close(pipe_fds[1]);
        const int exit_code = wait_exit(child);
        const std::vector<uint8_t> err = read_bytes(dir_ / ".stderr");
        EXPECT_EQ(exit_code, 0) << "stderr: " << std::string(err.begin(), err.end());
        EXPECT_EQ(read_bytes(target), (std::vector<uint8_t>{'m', 'i', 'n', 'e'})) << "have the file made meanwhile replaced";
        EXPECT_EQ(visible_names(), std::vector<std::string>{"out.png"}) << "have a temporary file left";
    }
}

// SIGKILL at moments spread over a large conversion, and at the very moment
// the name first changes: the name then holds the old file whole, the new
// PNG whole, or (when there was no old file) nothing.
TEST_F(Bmp2PngSafety, AKillAtAnyMomentLeavesTheOldFileOrTheWholeNewOne) {
    const fs::path input = dir_ / "in.bmp";
    write_bytes(input, noise_bmp(1200, 900, 3));
    const fs::path target = dir_ / "out.png";
    const auto start = Clock::now();
    const std::vector<uint8_t> want = reference_png(input);
    const double run_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_GT(want.size(), 1000000u);
    const std::vector<uint8_t> old = old_contents(want.size() + 4096);

    std::mt19937 random(20261213);
    std::uniform_real_distribution<double> moment(0.0, 1.2 * run_seconds);
    int old_kept = 0;
    int new_whole = 0;
    for (int round = 0; round < 24; ++round) {
        const bool with_old = round % 2 == 0;
        // Odd pairs of rounds kill at a random moment; even pairs as soon as
        // the name changes, which is when an in-place write has begun.
        const bool at_first_change = round % 4 >= 2;
        SCOPED_TRACE("round " + std::to_string(round) + (with_old ? ", old file" : ", no old file") +
                     (at_first_change ? ", killed when the name changes" : ", killed at random"));
        fs::remove(target);
        if (with_old) write_bytes(target, old);
        struct stat before {};
        const bool had = stat(target.c_str(), &before) == 0;
        const pid_t child = start_bmp2png({input.string(), target.string()}, dir_);
        if (at_first_change) {
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            for (;;) {
                struct stat now {};
                const bool has = stat(target.c_str(), &now) == 0;
                const bool changed = has != had || (has && (now.st_ino != before.st_ino || now.st_size != before.st_size ||
                                                           now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
                                                           now.st_mtim.tv_sec != before.st_mtim.tv_sec));
                if (changed || Clock::now() > deadline || waitpid(child, nullptr, WNOHANG) == child) break;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);

        if (!fs::exists(target)) {
            EXPECT_FALSE(with_old) << "have the old file gone and nothing in its place";
        } else {
            const std::vector<uint8_t> after = read_bytes(target);
            const bool is_old = with_old && after == old;
            const bool is_new = after == want;
            EXPECT_TRUE(is_old || is_new) << "have a file of " << after.size() << " bytes that is neither the old ("
                                          << old.size() << ") nor the new PNG (" << want.size() << ")";
            old_kept += is_old;
            new_whole += is_new;
        }
        // A killed run may leave its hidden temporary file; only that.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".out.png.", 0) == 0) fs::remove(entry.path());
        }
    }
    std::printf("killed runs: %d kept the old file, %d left the whole new PNG\n", old_kept, new_whole);
}

}  // namespace
