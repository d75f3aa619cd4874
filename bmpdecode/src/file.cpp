// SPDX-License-Identifier: MIT
// Files on disk: opened without blocking, refused unless regular, read a
// block at a time.
#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <new>

#include "internal.h"

namespace bmpdecode {
namespace {

using detail::fail;

#ifdef _WIN32
bool seek(std::FILE* file, std::uint64_t offset) {
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}
#endif

// Bytes past the end, and bytes a failing read did not deliver (a file cut
// short while it is read), come back as 0.
class FileSource final : public detail::Source {
public:
    FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t size() const override { return size_; }
    void read(std::uint64_t offset, void* destination, std::size_t count) override {
        auto* bytes = static_cast<std::uint8_t*>(destination);
        std::size_t got = 0;
#ifdef _WIN32
        if (offset < size_ && seek(file_, offset)) got = std::fread(bytes, 1, count, file_);
#else
        // One system call a block, straight into the destination: through
        // stdio each block of rows cost a seek and two reads (the bulk, then
        // 4 KiB more for its own buffer, copied once more), and where system
        // calls are dear, as on some virtual machines, that was a tenth of
        // a large picture's decode.
        while (offset < size_ && got < count) {
            const ssize_t n = ::pread(fileno(file_), bytes + got, count - got,
                                      static_cast<off_t>(offset + got));
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
#endif
        if (got < count) std::memset(bytes + got, 0, count - got);
    }
    const std::uint8_t* view(std::uint64_t, std::uint64_t) const override { return nullptr; }

private:
    std::FILE* file_;
    std::uint64_t size_;
};

}  // namespace

// A pipe, a device or a directory is refused before a byte is read: a FIFO
// would block the open until a writer came, and a device has no length to
// check the headers against. On POSIX the open itself cannot block
// (O_NONBLOCK, dropped again for the reads) and the check is made on the
// descriptor then read.
Result open_regular_file(const char* path, std::FILE*& file, std::uint64_t& size) {
    Result status;
    file = nullptr;
    if (path == nullptr) return fail(status, Error::cannot_open, "cannot open the file");
#ifdef _WIN32
    file = std::fopen(path, "rb");
    if (file == nullptr) return fail(status, Error::cannot_open, "cannot open the file");
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(file);
        file = nullptr;
        return fail(status, Error::not_regular_file, "not a regular file");
    }
#else
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(status, Error::cannot_open, "cannot open the file");
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(status, Error::not_regular_file, "not a regular file");
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file = fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return fail(status, Error::cannot_open, "cannot open the file");
    }
#endif
    size = static_cast<std::uint64_t>(info.st_size);
    return status;
}

void BitmapFile::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

Result BitmapFile::open(const char* path, const Limits& limits) {
    close();
    header_ = Header{};
    limits_ = limits;
    std::uint64_t size = 0;
    Result status = open_regular_file(path, file_, size);
    if (!status) return status;
    FileSource source(file_, size);
    status = detail::inspect_source(source, header_, limits_);
    if (!status) close();
    return status;
}

Result BitmapFile::decode(void* pixels, std::size_t pitch_bytes, std::size_t buffer_bytes,
                          PixelOrder order) {
    Result status;
    if (file_ == nullptr) return fail(status, Error::cannot_open, "no file is open");
    FileSource source(file_, header_.file_size);
    return detail::decode_source(source, header_, pixels, pitch_bytes, buffer_bytes, order);
}

Result BitmapFile::read_pixel_data(std::uint8_t* destination, std::size_t size) {
    Result status;
    if (file_ == nullptr) return fail(status, Error::cannot_open, "no file is open");
    if (destination == nullptr || size < header_.pixel_data_size) {
        return fail(status, Error::bad_buffer, "a buffer of %" PRIu64 " bytes cannot hold %" PRIu64 " bytes",
                    std::uint64_t{size}, header_.pixel_data_size);
    }
    FileSource source(file_, header_.file_size);
    source.read(header_.pixel_offset, destination, static_cast<std::size_t>(header_.pixel_data_size));
    return status;
}

Result BitmapFile::read_colour_profile(std::vector<std::uint8_t>& profile) {
    Result status;
    profile.clear();
    if (file_ == nullptr) return fail(status, Error::cannot_open, "no file is open");
    FileSource source(file_, header_.file_size);
    return detail::read_colour_profile(source, header_, profile);
}

Result BitmapFile::decode(Image& image) {
    image = Image{};
    Result status;
    if (file_ == nullptr) return fail(status, Error::cannot_open, "no file is open");
    FileSource source(file_, header_.file_size);
    return detail::decode_image(source, header_, image);
}

Result decode_file(const char* path, Image& image, const Limits& limits) {
    image = Image{};
    BitmapFile file;
    const Result status = file.open(path, limits);
    if (!status) return status;
    return file.decode(image);
}

}  // namespace bmpdecode
