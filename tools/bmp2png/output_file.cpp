// SPDX-License-Identifier: MIT
#include "tools/bmp2png/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr const char* kStandardStream = "-";
// Keeps the permission, set-user-ID, set-group-ID and sticky bits of st_mode and drops the
// file-type bits, which fchmod does not take.
constexpr mode_t kPermissionBits = 07777;

std::string errno_text(int error_number) { return std::strerror(error_number); }

// A name beside the target, hidden and unique to this process and write, so
// that a crash leaves no file under the final name and the rename stays on
// one file system.
std::string temporary_name_for(const std::string& path) {
    // Shared by every call in the process and bumped atomically, so two writes to one target from
    // parallel jobs get different names; "dir/out.png" in process 1234 first gives
    // "dir/.out.png.1234.0.tmp", then ".1.tmp".
    static unsigned serial = 0;
    const std::filesystem::path target(path);
    std::string name = ".";
    name += target.filename().string();
    name += ".";
    name += std::to_string(getpid());
    name += ".";
    name += std::to_string(__atomic_fetch_add(&serial, 1, __ATOMIC_RELAXED));
    name += ".tmp";
    // A bare name has an empty parent path, so the temporary file then sits in the current
    // directory, as the target does.
    return (target.parent_path() / name).string();
}

// Returns true at once for an empty vector.
bool write_all(int descriptor, const std::vector<uint8_t>& bytes, std::string& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop resumes at done; an interrupted call
        // is retried instead of failing.
        const ssize_t written = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno_text(errno);
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// Puts the finished temporary file in place. With no_clobber an existing
// target wins: renameat2 refuses to replace it, and where the file system
// lacks that, link() does the same (it never replaces either).
WriteOutcome put_in_place(const std::string& temporary, const std::string& target, bool no_clobber,
                          std::string& error) {
    // A plain rename replaces an existing target in one step, so readers see either the old file
    // or the whole new one.
    if (!no_clobber) {
        if (std::rename(temporary.c_str(), target.c_str()) == 0) return WriteOutcome::Written;
        error = errno_text(errno);
        return WriteOutcome::Failed;
    }
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return WriteOutcome::Written;
    }
    if (errno == EEXIST) return WriteOutcome::Kept;
    // EINVAL and ENOSYS mean the flag or the call is unsupported here, so only those fall through
    // to link(); any other error is final.
    if (errno != EINVAL && errno != ENOSYS) {
        error = errno_text(errno);
        return WriteOutcome::Failed;
    }
    // link() fails with EEXIST on an existing target; on success both names point at the new file,
    // and removing the temporary one leaves only the target.
    if (link(temporary.c_str(), target.c_str()) == 0) {
        unlink(temporary.c_str());
        return WriteOutcome::Written;
    }
    if (errno == EEXIST) return WriteOutcome::Kept;
    error = errno_text(errno);
    return WriteOutcome::Failed;
}

WriteOutcome replace_file(const OutputPlan& plan, const std::vector<uint8_t>& bytes, bool no_clobber,
                          std::string& error) {
    const std::string temporary = temporary_name_for(plan.path);
    // O_EXCL refuses to open a file that already has this name; the new file gets 0666 less the
    // umask.
    const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        error = "cannot create a file beside it: " + errno_text(errno);
        return WriteOutcome::Failed;
    }
    bool good = write_all(descriptor, bytes, error);
    // Only a replaced file copies the old mode; a new one keeps the umask-derived mode.
    if (good && plan.exists) {
        // Root replacing someone's file gives it back to them; for anyone
        // else this fails harmlessly and the file is theirs anyway.
        if (geteuid() == 0 && fchown(descriptor, plan.owner, plan.group) != 0) {
            // The file keeps root as owner, as cp would leave it; not worth a failure.
        }
        // This comes after fchown, since a change of owner can clear the set-user-ID and
        // set-group-ID bits.
        if (fchmod(descriptor, plan.mode & kPermissionBits) != 0) {
            error = "cannot keep the file's mode: " + errno_text(errno);
            good = false;
        }
    }
    // close can report a write failure that write did not; an earlier error keeps its text.
    if (close(descriptor) != 0 && good) {
        error = errno_text(errno);
        good = false;
    }
    WriteOutcome outcome = good ? put_in_place(temporary, plan.path, no_clobber, error) : WriteOutcome::Failed;
    // Kept and Failed both remove the temporary file, so only Written leaves a file on disk.
    if (outcome != WriteOutcome::Written) unlink(temporary.c_str());
    return outcome;
}

}  // namespace

bool plan_output(const std::string& output, OutputPlan& plan, std::string& error) {
    // Starts from the defaults, kind Replace and exists false, so nothing from an earlier plan
    // carries over.
    plan = OutputPlan{};
    if (output == kStandardStream) {
        if (isatty(STDOUT_FILENO)) {
            error = "standard output is a terminal; redirect it to a file or a pipe";
            return false;
        }
        plan.kind = OutputPlan::Kind::StandardOutput;
        return true;
    }
    struct stat link_status {};
    // lstat looks at a link itself rather than its target. ENOENT means a new file: Replace with
    // nothing to keep.
    if (lstat(output.c_str(), &link_status) != 0) {
        if (errno != ENOENT) {
            error = errno_text(errno);
            return false;
        }
        plan.path = output;
        return true;
    }
    plan.path = output;
    struct stat status = link_status;
    if (S_ISLNK(link_status.st_mode)) {
        // stat follows the link, so ENOENT here means it points at nothing.
        if (stat(output.c_str(), &status) != 0) {
            error = errno == ENOENT ? "a symbolic link to nothing; remove it or name another file" : errno_text(errno);
            return false;
        }
        char resolved[PATH_MAX];
        if (realpath(output.c_str(), resolved) == nullptr) {
            error = errno_text(errno);
            return false;
        }
        // Replacing the resolved path renames into the target's own directory and leaves the link
        // untouched.
        plan.path = resolved;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "is a directory";
        return false;
    }
    // This tests the resolved path, so a link is judged by the file it names.
    if (access(plan.path.c_str(), W_OK) != 0) {
        error = errno == EACCES ? "permission denied" : errno_text(errno);
        return false;
    }
    if (S_ISREG(status.st_mode)) {
        plan.exists = true;
        plan.mode = status.st_mode;
        plan.owner = status.st_uid;
        plan.group = status.st_gid;
        return true;
    }
    if (S_ISCHR(status.st_mode)) {
        // O_NONBLOCK keeps the open from waiting on a device and O_NOCTTY keeps a terminal from
        // becoming the controlling one; a device that will not open counts as no terminal.
        const int descriptor = open(plan.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        const bool terminal = descriptor >= 0 && isatty(descriptor);
        if (descriptor >= 0) close(descriptor);
        if (terminal) {
            error = "is a terminal";
            return false;
        }
    }
    // Reached by character devices that are not terminals and by every other non-regular kind,
    // such as pipes and sockets.
    plan.kind = OutputPlan::Kind::StraightThrough;
    return true;
}

bool is_same_file(const std::string& input, const std::string& output) {
    // Two "-" name different streams, so only equal real paths match here; a failed stat, such as
    // an output not yet made, means not the same.
    if (input != kStandardStream && input == output) return true;
    struct stat input_status {};
    struct stat output_status {};
    const int input_result =
        input == kStandardStream ? fstat(STDIN_FILENO, &input_status) : stat(input.c_str(), &input_status);
    const int output_result =
        output == kStandardStream ? fstat(STDOUT_FILENO, &output_status) : stat(output.c_str(), &output_status);
    if (input_result != 0 || output_result != 0) return false;
    return input_status.st_dev == output_status.st_dev && input_status.st_ino == output_status.st_ino;
}

bool output_exists(const std::string& output) {
    struct stat status {};
    // lstat makes a dangling link count as existing.
    return output != kStandardStream && lstat(output.c_str(), &status) == 0;
}

WriteOutcome write_output(const OutputPlan& plan, const std::vector<uint8_t>& bytes, bool no_clobber,
                          std::string& error) {
    switch (plan.kind) {
    case OutputPlan::Kind::StandardOutput:
        return write_all(STDOUT_FILENO, bytes, error) ? WriteOutcome::Written : WriteOutcome::Failed;
    case OutputPlan::Kind::StraightThrough: {
        // No O_CREAT or O_TRUNC: the device or pipe was there at planning time.
        const int descriptor = open(plan.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0) {
            error = errno_text(errno);
            return WriteOutcome::Failed;
        }
        bool good = write_all(descriptor, bytes, error);
        if (close(descriptor) != 0 && good) {
            error = errno_text(errno);
            good = false;
        }
        return good ? WriteOutcome::Written : WriteOutcome::Failed;
    }
    case OutputPlan::Kind::Replace:
        return replace_file(plan, bytes, no_clobber, error);
    }
    return WriteOutcome::Failed;
}
