#include "system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>

namespace {

struct OpenFile {
    bool in_use = false;
    std::FILE* stream = nullptr;
    uint64_t length = 0;
    uint64_t offset = 0;  // 0-based offset of the next read at the current position
};

// Index 0 is never used so that handle numbers index the table directly.
OpenFile open_files[kMaxFileHandle + 1];

bool handle_in_use(int32_t handle) {
    return handle >= 1 && handle <= kMaxFileHandle && open_files[handle].in_use;
}

bool seek_stream(std::FILE* stream, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(stream, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Opens name for reading only when it is a regular file. A pipe, a device or a
// directory is refused before a byte is read: a FIFO would block the open
// until a writer came, and a device has no length to check the headers
// against. On POSIX the open itself cannot block (O_NONBLOCK, dropped again
// for the reads), and the check is made on the descriptor that is then read.
std::FILE* open_regular_file(const char* name, uint64_t& length, bool& not_regular) {
#ifdef _WIN32
    std::FILE* stream = std::fopen(name, "rb");
    if (stream == nullptr) return nullptr;
    struct _stat64 info;
    if (_fstat64(_fileno(stream), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        not_regular = true;
        std::fclose(stream);
        return nullptr;
    }
    length = static_cast<uint64_t>(info.st_size);
    return stream;
#else
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        not_regular = true;
        ::close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        ::close(fd);
        return nullptr;
    }
    length = static_cast<uint64_t>(info.st_size);
    return stream;
#endif
}

}  // namespace

int32_t file_free_handle() {
    for (int32_t handle = 1; handle <= kMaxFileHandle; ++handle) {
        if (!open_files[handle].in_use) return handle;
    }
    return 0;
}

int32_t file_open(const char* name, int32_t handle) {
    if (name == nullptr || handle < 1 || handle > kMaxFileHandle) return 1;
    if (open_files[handle].in_use) return 1;
    uint64_t length = 0;
    bool not_regular = false;
    std::FILE* stream = open_regular_file(name, length, not_regular);
    if (stream == nullptr) return not_regular ? kFileNotRegular : 1;
    open_files[handle] = OpenFile{true, stream, length, 0};
    return 0;
}

uint64_t file_length(int32_t handle) {
    return handle_in_use(handle) ? open_files[handle].length : 0;
}

void file_seek(int32_t handle, uint64_t position) {
    if (!handle_in_use(handle) || position == 0) return;
    open_files[handle].offset = position - 1;
}

uint64_t file_read(int32_t handle, uint64_t position, void* destination, uint64_t count) {
    if (destination == nullptr || count == 0) return 0;
    auto* bytes = static_cast<unsigned char*>(destination);
    if (!handle_in_use(handle)) {
        std::memset(bytes, 0, count);
        return 0;
    }
    OpenFile& file = open_files[handle];
    if (position != 0) file.offset = position - 1;
    uint64_t got = 0;
    if (seek_stream(file.stream, file.offset)) {
        got = std::fread(bytes, 1, count, file.stream);
    }
    // Past the end (or in a file that shrank while being read) the bytes are 0.
    if (got < count) std::memset(bytes + got, 0, count - got);
    file.offset += count;
    return got;
}

void file_close(int32_t handle) {
    if (!handle_in_use(handle)) return;
    std::fclose(open_files[handle].stream);
    open_files[handle] = OpenFile{};
}
