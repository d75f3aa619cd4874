// SPDX-License-Identifier: MIT
#include "tools/bmp2png/batch.h"

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bmpdecode/bmpdecode.h"
#include "tools/bmp2png/inputs.h"
#include "tools/bmp2png/output_file.h"
#include "tools/bmp2png/png_output.h"

namespace {

// One file of the run: what it becomes and, once done, the lines it prints.
struct Task {
    static constexpr size_t kNone = SIZE_MAX;

    std::string input;
    std::string output;
    // The closest earlier task whose output has the same (lexically
    // normalised) name, or kNone.
    size_t previous_same_name = kNone;
    // Once claim_settled: the task whose input holds the output name after
    // this one, kNone while no input has taken it.
    size_t name_owner = kNone;
    bool claim_settled = false;
    OutputPlan plan;
    std::vector<std::string> lines;  // for standard error, in order
    bool failed = false;
    bool done = false;
};

// Links each task to the earlier task, if any, that maps to the same output.
void link_same_names(std::vector<Task>& tasks) {
    std::map<std::filesystem::path, size_t> last_for_name;
    for (size_t i = 0; i < tasks.size(); ++i) {
        const auto [entry, added] = last_for_name.try_emplace(std::filesystem::path(tasks[i].output).lexically_normal(), i);
        if (!added) {
            tasks[i].previous_same_name = entry->second;
            entry->second = i;
        }
    }
}

// The shared side of a run: hands tasks to the workers in input order,
// passes the ownership of output names along, prints each task's lines once
// it and every task before it are done (so the messages read the same
// whatever order the threads finish in) and keeps a progress line under them
// on a terminal.
//
// A worker may take a task only while it lies within `window` tasks of the
// first one not yet printed: a slow file holds up the rest after a while
// rather than letting finished ones pile up without end.
class Batch {
public:
    Batch(std::vector<Task>& tasks, const Options& options, size_t window) : tasks_(tasks), window_(window) {
        progress_ = !options.quiet && tasks.size() > 1 && isatty(STDERR_FILENO);
    }

    // The next task for a worker, in input order; nothing once all are taken.
    std::optional<size_t> take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return next_taken_ >= tasks_.size() || next_taken_ < next_printed_ + window_; });
        if (next_taken_ >= tasks_.size()) return std::nullopt;
        return next_taken_++;
    }

    // Which earlier input holds the task's output name: waits until the
    // earlier task for the same name knows. That task was taken before this
    // one and waits only on tasks before it, so the wait always ends.
    size_t owner_before(size_t index) {
        const size_t previous = tasks_[index].previous_same_name;
        if (previous == Task::kNone) return Task::kNone;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return tasks_[previous].claim_settled; });
        return tasks_[previous].name_owner;
    }

    void settle_name(size_t index, size_t owner) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_[index].name_owner = owner;
            tasks_[index].claim_settled = true;
        }
        changed_.notify_all();
    }

    void finish(size_t index) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_[index].done = true;
            bool printed = false;
            while (next_printed_ < tasks_.size() && tasks_[next_printed_].done) {
                Task& task = tasks_[next_printed_];
                for (const std::string& line : task.lines) {
                    if (progress_ && !printed) std::fputs("\r\033[K", stderr);
                    printed = true;
                    std::fprintf(stderr, "%s\n", line.c_str());
                }
                std::vector<std::string>().swap(task.lines);
                ++next_printed_;
            }
            if (progress_) {
                std::fprintf(stderr, "\r\033[Kbmp2png: %zu of %zu files", next_printed_, tasks_.size());
                if (next_printed_ == tasks_.size()) std::fputs("\r\033[K", stderr);
                std::fflush(stderr);
            }
        }
        changed_.notify_all();
    }

private:
    std::vector<Task>& tasks_;
    const size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_taken_ = 0;
    size_t next_printed_ = 0;
    bool progress_ = false;
};

void encode_and_write(Task& task, const Options& options, const bmpdecode::Image& image) {
    const std::string shown = output_display_name(task.output);
    EncodedPng encoded;
    std::string error;
    if (!encode_png(image.pixels.data(), image.width, image.height, image.colour_profile, encoded, error)) {
        task.lines.push_back(shown + ": cannot write PNG: " + error);
        task.failed = true;
        return;
    }
    if (!encoded.profile_warning.empty() && !options.quiet) {
        task.lines.push_back(shown + ": warning: colour profile left out: " + encoded.profile_warning);
    }
    const WriteOutcome outcome = write_output(task.plan, encoded.bytes, options.no_clobber, error);
    if (outcome == WriteOutcome::Failed) {
        task.lines.push_back(shown + ": cannot write PNG: " + error);
        task.failed = true;
        return;
    }
    if (!options.verbose) return;
    if (outcome == WriteOutcome::Kept) {
        task.lines.push_back(shown + ": exists, kept (--no-clobber)");
        return;
    }
    task.lines.push_back(display_name(task.input) + " -> " + shown + ": " + std::to_string(image.width) + " x " +
                         std::to_string(image.height) + ", " + describe_png_choice(encoded.choice) +
                         (image.colour_profile.empty() || !encoded.profile_warning.empty() ? "" : ", iCCP") + ", " +
                         std::to_string(encoded.bytes.size()) + " bytes");
}

// Everything that can be said about a task before its input is decoded: an
// output that cannot be written, the input itself as output, a name already
// taken in this run (by `owner`), an output kept by --no-clobber. False when
// the task ends here (with its line, if any).
bool prepare_task(Task& task, const Options& options, const std::vector<Task>& tasks, size_t owner) {
    const std::string shown = output_display_name(task.output);
    if (is_same_file(task.input, task.output)) {
        task.lines.push_back(display_name(task.input) + ": refused: the output " + shown +
                             " is the input itself; nothing written");
        task.failed = true;
        return false;
    }
    if (owner != Task::kNone) {
        task.lines.push_back(display_name(task.input) + ": refused: " + shown + " was already written from " +
                             display_name(tasks[owner].input) + " in this run");
        task.failed = true;
        return false;
    }
    if (options.no_clobber && output_exists(task.output)) {
        if (options.verbose) task.lines.push_back(shown + ": exists, kept (--no-clobber)");
        return false;
    }
    std::string error;
    if (!plan_output(task.output, task.plan, error)) {
        task.lines.push_back(shown + ": cannot write PNG: " + error);
        task.failed = true;
        return false;
    }
    return true;
}

// One task from start to finish, on whichever thread took it.
//
// An output name belongs to the first input, in input order, that got as
// far as decoding; a later input for the name is refused. That is settled
// as soon as this task's decode is over, before the slow encoding, and
// depends on nothing but the inputs themselves.
void run_task(std::vector<Task>& tasks, size_t index, const Options& options, Batch& batch) {
    Task& task = tasks[index];
    const size_t owner = batch.owner_before(index);
    bmpdecode::Image image;
    bool decoded = prepare_task(task, options, tasks, owner);
    if (decoded) {
        std::string error;
        decoded = decode_input(task.input, image, error);
        if (!decoded) {
            task.lines.push_back(display_name(task.input) + ": refused: " + error);
            task.failed = true;
        }
    }
    batch.settle_name(index, decoded ? index : owner);
    if (decoded) encode_and_write(task, options, image);
    batch.finish(index);
}

// Tasks a worker may run ahead of the first unprinted one, per worker.
constexpr size_t kWindowPerWorker = 8;

// glibc gives a large block back to the kernel as soon as it is freed: it
// maps blocks from a threshold that rises only past the size of a block
// already freed (so a batch of pictures of one size is mapped afresh every
// time) and trims the top of a heap past twice that. Every page of every
// picture and PNG then faults in again: a quarter of the CPU time of a batch
// of 1280 x 720 files. Fixed thresholds keep freed memory for the next file;
// what stays is at most the trim threshold beyond what the workers use.
void keep_freed_memory_for_the_next_file() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

int run_conversions(std::vector<Task>& tasks, const Options& options) {
    link_same_names(tasks);
    keep_freed_memory_for_the_next_file();
    unsigned workers = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    workers = std::min<unsigned>(workers, static_cast<unsigned>(tasks.size()));
    Batch batch(tasks, options, size_t{workers} * kWindowPerWorker);
    auto work = [&] {
        while (const std::optional<size_t> index = batch.take()) run_task(tasks, *index, options, batch);
    };
    if (workers <= 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
        for (std::thread& thread : threads) thread.join();
    }
    const bool all_done = std::none_of(tasks.begin(), tasks.end(), [](const Task& task) { return task.failed; });
    return all_done ? kExitOk : kExitFailed;
}

}  // namespace

int run_single(const Options& options) {
    std::vector<Task> tasks(1);
    tasks[0].input = options.files[0];
    tasks[0].output = options.files[1];
    return run_conversions(tasks, options);
}

int run_out_dir(const Options& options) {
    std::error_code error;
    std::filesystem::create_directories(options.out_dir, error);
    if (!std::filesystem::is_directory(options.out_dir)) {
        std::fprintf(stderr, "%s: cannot use as output folder: %s\n", options.out_dir.c_str(),
                     error ? error.message().c_str() : "not a directory");
        return kExitFailed;
    }
    std::vector<Task> tasks(options.files.size());
    for (size_t i = 0; i < options.files.size(); ++i) {
        const std::filesystem::path name =
            std::filesystem::path(options.files[i]).filename().replace_extension(".png");
        tasks[i].input = options.files[i];
        tasks[i].output = (std::filesystem::path(options.out_dir) / name).string();
    }
    return run_conversions(tasks, options);
}
