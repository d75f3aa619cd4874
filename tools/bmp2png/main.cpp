// bmp2png: the decoder's command-line face.
//
//   bmp2png [OPTION]... INPUT.bmp OUTPUT.png
//   bmp2png [OPTION]... --out-dir DIR INPUT.bmp...
//   bmp2png --info INPUT.bmp...
//
// Each file is decoded, encoded and written by one -j worker, through the
// bmpdecode library, which keeps no state between files. Workers take files
// in input order from a window of bounded length, so a batch of any length
// holds at most one decoded picture per worker. Messages come out in input
// order, and which input an --out-dir name belongs to is decided in input
// order too, so files and messages are the same whatever the threads do.
#include <fcntl.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bmpdecode/bmpdecode.h"
#include "tools/bmp2png/file_facts.h"
#include "tools/bmp2png/output_file.h"
#include "tools/bmp2png/png_output.h"

#ifndef BMP2PNG_VERSION
#define BMP2PNG_VERSION "unknown"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kStandardStream = "-";
// Standard input is read whole before decoding; more than the largest file
// the decoder can take (the pixel cap at 4 bytes a pixel, plus room for any
// header, palette and gap) is refused before it fills the memory.
constexpr uint64_t kMaxStandardInputBytes = bmpdecode::Limits{}.max_pixels * 4 + (uint64_t{1} << 20);
constexpr unsigned kMaxJobs = 256;

constexpr const char* kUsage =
    "usage: bmp2png [OPTION]... INPUT.bmp OUTPUT.png\n"
    "       bmp2png [OPTION]... --out-dir DIR INPUT.bmp...\n"
    "       bmp2png --info INPUT.bmp...\n";

constexpr const char* kHelp =
    "Converts Windows BMP files to PNG with the showcase's own decoder.\n"
    "\n"
    "Each PNG is the smallest lossless layout that holds the picture: a palette\n"
    "of 1, 2, 4 or 8 bits (with tRNS for translucent entries) for up to 256\n"
    "colours, grey when every pixel is grey, RGB when every pixel is opaque,\n"
    "RGBA otherwise; a colour profile in the BMP goes along as iCCP.\n"
    "\n"
    "INPUT or OUTPUT may be '-' for standard input or standard output.\n"
    "\n"
    "Options:\n"
    "  --out-dir DIR    convert every INPUT into DIR/NAME.png (DIR is created);\n"
    "                   a second INPUT that maps to a name already written in\n"
    "                   this run is refused (a name belongs to the first\n"
    "                   INPUT, in the order given, that decodes)\n"
    "  --info           print one line per INPUT: layout, size, bits,\n"
    "                   compression, palette, masks and whether it decodes\n"
    "  -n, --no-clobber keep outputs that already exist\n"
    "  -j, --jobs N     convert on N threads (default: the number of cores);\n"
    "                   files and messages are the same for every N\n"
    "  -q, --quiet      print only refusals and errors: no warnings, no progress\n"
    "  -v, --verbose    print a line per file: size, PNG layout and bytes written\n"
    "  -h, --help       print this help and exit\n"
    "  -V, --version    print the version and exit\n"
    "  --               end of options: later arguments are file names\n"
    "\n"
    "Outputs are never half written: a file is written beside its final name\n"
    "and renamed into place; an existing file keeps its mode; one you may not\n"
    "write is refused; a symbolic link keeps pointing at the replaced file;\n"
    "devices and pipes are written straight through. An output that is the\n"
    "input itself is refused before anything is written.\n"
    "\n"
    "A batch on a terminal shows a progress line on standard error.\n"
    "\n"
    "Exit status:\n"
    "  0  every file converted (or kept with --no-clobber)\n"
    "  1  a file was refused or could not be written; the others were done\n"
    "  2  usage error: nothing was done\n";

int usage_error(const std::string& problem) {
    std::fprintf(stderr, "bmp2png: %s\n%sTry 'bmp2png --help' for more.\n", problem.c_str(), kUsage);
    return kExitUsage;
}

struct Options {
    enum class Mode { Single, OutDir, Info };
    Mode mode = Mode::Single;
    std::string out_dir;
    std::vector<std::string> files;
    bool no_clobber = false;
    bool quiet = false;
    bool verbose = false;
    unsigned jobs = 0;  // 0: the number of cores
};

// The decoder only learns that a file failed to open; a missing file, a
// directory, a device and a file without read permission all look alike to
// it. Say which, since that is what the user needs to know.
std::string refusal_reason(const std::string& path, const char* decoder_reason) {
    if (path != kStandardStream) {
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        if (status.type() == std::filesystem::file_type::not_found) return "no such file";
        if (error) return "cannot open: " + error.message();
        if (status.type() == std::filesystem::file_type::directory) return "is a directory, not a file";
        if (status.type() != std::filesystem::file_type::regular) return "not a regular file";
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            std::fclose(file);
        } else {
            // Not strerror: this runs on several threads at once.
            return "cannot open: " + std::generic_category().message(errno);
        }
    }
    const size_t length = strnlen(decoder_reason, sizeof(bmpdecode::Result::message));
    if (length == 0) return "not decoded (the decoder gave no reason)";
    return std::string(decoder_reason, length);
}

// Reads standard input whole, up to the cap. False with a reason.
bool read_standard_input(std::vector<uint8_t>& bytes, std::string& error) {
    if (isatty(STDIN_FILENO)) {
        error = "standard input is a terminal; pipe or redirect a BMP file into it";
        return false;
    }
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (bytes.size() + static_cast<size_t>(got) > kMaxStandardInputBytes) {
            error = "larger than the decoder takes (" + std::to_string(kMaxStandardInputBytes) + " bytes)";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

// Decodes a named file, or standard input read into memory, into image. On
// refusal puts the reason in error.
bool decode_input(const std::string& input, bmpdecode::Image& image, std::string& error) {
    bmpdecode::Result status;
    if (input != kStandardStream) {
        status = bmpdecode::decode_file(input.c_str(), image);
    } else {
        std::vector<uint8_t> bytes;
        if (!read_standard_input(bytes, error)) return false;
        status = bmpdecode::decode(bytes.data(), bytes.size(), image);
    }
    if (status) return true;
    error = refusal_reason(input, status.message);
    return false;
}

std::string display_name(const std::string& file) {
    if (file == kStandardStream) return "standard input";
    return file;
}

std::string output_display_name(const std::string& file) {
    if (file == kStandardStream) return "standard output";
    return file;
}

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

// The layout's name as --info has always printed it: "FORMAT_PAL8".
std::string info_layout_name(bmpdecode::Layout layout) {
    std::string name = "FORMAT_";
    for (const char* c = bmpdecode::layout_name(layout); *c != '\0'; ++c) {
        name += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    }
    return name;
}

int run_info(const std::vector<std::string>& inputs) {
    bool all_decoded = true;
    for (const std::string& input : inputs) {
        // The layout and palette entries as far as the headers were read
        // (none for a file refused before its headers); the verdict is the
        // one a conversion of the file would meet.
        bmpdecode::Layout layout = bmpdecode::Layout::unsupported;
        uint32_t palette_entries = 0;
        {
            bmpdecode::BitmapFile file;
            file.open(input.c_str());
            layout = file.header().layout;
            palette_entries = file.header().palette_count;
        }
        bmpdecode::Image image;
        std::string error;
        const bool decoded = decode_input(input, image, error);
        std::string line = input + ": ";
        if (const auto facts = read_file_facts(input)) {
            line += describe_file_facts(*facts, info_layout_name(layout).c_str(), palette_entries);
            line += ", ";
        }
        line += decoded ? "decoded" : "refused: " + error;
        std::printf("%s\n", line.c_str());
        if (!decoded) all_decoded = false;
    }
    return all_decoded ? kExitOk : kExitFailed;
}

bool parse_jobs(const std::string& text, unsigned& jobs) {
    if (text.empty() || text.size() > 4 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    jobs = static_cast<unsigned>(std::stoul(text));
    return jobs >= 1 && jobs <= kMaxJobs;
}

// Parses the arguments; returns an exit status when the run ends here
// (help, version, usage error), nothing when there is work to do.
std::optional<int> parse_arguments(const std::vector<std::string>& args, Options& options) {
    bool options_done = false;
    bool mode_given = false;
    auto set_mode = [&](Options::Mode mode) {
        if (mode_given) return false;
        mode_given = true;
        options.mode = mode;
        return true;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The value of an option given as --name=VALUE or as the next argument.
        auto value_of = [&](const std::string& name, std::string& value) {
            if (arg.rfind(name + "=", 0) == 0) {
                value = arg.substr(name.size() + 1);
                return true;
            }
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };
        if (options_done || arg.empty() || arg[0] != '-' || arg == kStandardStream) {
            options.files.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "-h" || arg == "--help") {
            std::printf("%s\n%s", kUsage, kHelp);
            return kExitOk;
        } else if (arg == "-V" || arg == "--version") {
            std::printf("bmp2png %s\n", BMP2PNG_VERSION);
            return kExitOk;
        } else if (arg == "--info") {
            if (!set_mode(Options::Mode::Info)) return usage_error("--info and --out-dir do not go together");
        } else if (arg == "--out-dir" || arg.rfind("--out-dir=", 0) == 0) {
            if (!set_mode(Options::Mode::OutDir)) return usage_error("--info and --out-dir do not go together");
            if (!value_of("--out-dir", options.out_dir) || options.out_dir.empty()) {
                return usage_error("--out-dir needs a folder");
            }
        } else if (arg == "-j" || arg == "--jobs" || arg.rfind("--jobs=", 0) == 0 || arg.rfind("-j", 0) == 0) {
            std::string value;
            if (arg.size() > 2 && arg[1] == 'j') {
                value = arg.substr(2);
            } else if (!value_of("--jobs", value)) {
                return usage_error(arg + " needs a number of threads");
            }
            if (!parse_jobs(value, options.jobs)) {
                return usage_error("-j wants a whole number from 1 to " + std::to_string(kMaxJobs) + ", not '" + value + "'");
            }
        } else if (arg == "-n" || arg == "--no-clobber") {
            options.no_clobber = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
        } else {
            return usage_error("unexpected option " + arg);
        }
    }
    if (options.quiet && options.verbose) return usage_error("-q and -v do not go together");
    switch (options.mode) {
    case Options::Mode::Info:
        if (options.files.empty()) return usage_error("--info needs at least one file");
        if (std::count(options.files.begin(), options.files.end(), kStandardStream) > 0) {
            return usage_error("--info reads named files, not standard input");
        }
        break;
    case Options::Mode::OutDir:
        if (options.files.empty()) return usage_error("--out-dir needs at least one file");
        if (std::count(options.files.begin(), options.files.end(), kStandardStream) > 0) {
            return usage_error("--out-dir takes named files; convert standard input with 'bmp2png - OUTPUT.png'");
        }
        break;
    case Options::Mode::Single:
        if (options.files.size() != 2) return usage_error("expected an input and an output file");
        break;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    if (const std::optional<int> status = parse_arguments(args, options)) return *status;

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int status = kExitUsage;
    if (options.mode == Options::Mode::Info) {
        status = run_info(options.files);
    } else if (options.mode == Options::Mode::OutDir) {
        status = run_out_dir(options);
    } else {
        std::vector<Task> tasks(1);
        tasks[0].input = options.files[0];
        tasks[0].output = options.files[1];
        status = run_conversions(tasks, options);
    }
    return status;
}
