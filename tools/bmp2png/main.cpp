// bmp2png: the decoder's command-line face.
//
//   bmp2png [OPTION]... INPUT.bmp OUTPUT.png
//   bmp2png [OPTION]... --out-dir DIR INPUT.bmp...
//   bmp2png --info INPUT.bmp...
//
// Files are decoded one after another, in the order given, through the
// decoder's single state, as the showcase decodes them, so a fault that lets
// one file's result depend on the file before it shows up here too. Only
// the PNG encoding and writing, which take most of the time, run on the -j
// worker threads; messages come out in input order whatever the threads do.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bmpdecode/bmpdecode.h"
#include "decoder/bitmap_decoder.h"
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
constexpr uint64_t kMaxStandardInputBytes = kMaxBitmapPixels * 4 + (uint64_t{1} << 20);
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
    "                   this run is refused\n"
    "  --info           print one line per INPUT: layout, size, bits,\n"
    "                   compression, palette, masks and whether it decodes\n"
    "  -n, --no-clobber keep outputs that already exist\n"
    "  -j, --jobs N     encode on N threads (default: the number of cores);\n"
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
            return std::string("cannot open: ") + std::strerror(errno);
        }
    }
    const size_t length = strnlen(decoder_reason, kRefusalLength);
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
    std::string input;
    std::string output;
    OutputPlan plan;
    std::vector<std::string> lines;  // for standard error, in order
    bool failed = false;
    bool done = false;
};

// A decoded picture waiting for its encoder.
struct Picture {
    size_t task = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<ArgbPixel> pixels;
    std::vector<uint8_t> colour_profile;
};

// Prints each task's lines once it and every task before it are done, so
// the messages read the same whatever order the threads finish in, and keeps
// a progress line under them on a terminal.
class Reporter {
public:
    Reporter(std::vector<Task>& tasks, const Options& options) : tasks_(tasks) {
        progress_ = !options.quiet && tasks.size() > 1 && isatty(STDERR_FILENO);
    }

    void finish(size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_[index].done = true;
        bool printed = false;
        while (next_ < tasks_.size() && tasks_[next_].done) {
            for (const std::string& line : tasks_[next_].lines) {
                if (progress_ && !printed) std::fputs("\r\033[K", stderr);
                printed = true;
                std::fprintf(stderr, "%s\n", line.c_str());
            }
            ++next_;
        }
        if (progress_) {
            std::fprintf(stderr, "\r\033[Kbmp2png: %zu of %zu files", next_, tasks_.size());
            if (next_ == tasks_.size()) std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
        }
    }

private:
    std::vector<Task>& tasks_;
    std::mutex mutex_;
    size_t next_ = 0;
    bool progress_ = false;
};

void encode_and_write(Task& task, const Options& options, const ArgbPixel* pixels, uint32_t width, uint32_t height,
                      const std::vector<uint8_t>& colour_profile) {
    const std::string shown = output_display_name(task.output);
    EncodedPng encoded;
    std::string error;
    if (!encode_png(pixels, width, height, colour_profile, encoded, error)) {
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
    task.lines.push_back(display_name(task.input) + " -> " + shown + ": " + std::to_string(width) + " x " +
                         std::to_string(height) + ", " + describe_png_choice(encoded.choice) +
                         (colour_profile.empty() || !encoded.profile_warning.empty() ? "" : ", iCCP") + ", " +
                         std::to_string(encoded.bytes.size()) + " bytes");
}

// The encoders of a -j run. The queue holds at most one picture per worker,
// so memory stays bounded however long the batch.
class EncoderPool {
public:
    EncoderPool(std::vector<Task>& tasks, const Options& options, Reporter& reporter, unsigned workers)
        : tasks_(tasks), options_(options), reporter_(reporter), capacity_(workers) {
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }
    ~EncoderPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    void submit(Picture picture) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queue_.size() < capacity_; });
        queue_.push_back(std::move(picture));
        changed_.notify_all();
    }

private:
    void work() {
        for (;;) {
            Picture picture;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
                if (queue_.empty()) return;
                picture = std::move(queue_.front());
                queue_.pop_front();
                changed_.notify_all();
            }
            encode_and_write(tasks_[picture.task], options_, picture.pixels.data(), picture.width, picture.height,
                             picture.colour_profile);
            reporter_.finish(picture.task);
        }
    }

    std::vector<Task>& tasks_;
    const Options& options_;
    Reporter& reporter_;
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Picture> queue_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

// Outputs claimed in this run: normalised output name -> the input that took it.
using ClaimedOutputs = std::map<std::filesystem::path, std::string>;

// Everything that can be said about a task before its input is decoded: an
// output that cannot be written, the input itself as output, a name already
// taken in this run, an output kept by --no-clobber. False when the task
// ends here (with its line, if any).
bool prepare_task(Task& task, const Options& options, const ClaimedOutputs& claimed) {
    const std::string shown = output_display_name(task.output);
    if (is_same_file(task.input, task.output)) {
        task.lines.push_back(display_name(task.input) + ": refused: the output " + shown +
                             " is the input itself; nothing written");
        task.failed = true;
        return false;
    }
    const auto earlier = claimed.find(std::filesystem::path(task.output).lexically_normal());
    if (earlier != claimed.end()) {
        task.lines.push_back(display_name(task.input) + ": refused: " + shown + " was already written from " +
                             display_name(earlier->second) + " in this run");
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

int run_conversions(std::vector<Task>& tasks, const Options& options) {
    Reporter reporter(tasks, options);
    unsigned workers = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    workers = std::min<unsigned>(workers, static_cast<unsigned>(tasks.size()));
    std::optional<EncoderPool> pool;
    if (workers > 1) pool.emplace(tasks, options, reporter, workers);

    // Decided here, on this thread, in input order, from the decodes alone:
    // which input a name belongs to does not depend on how the threads run.
    ClaimedOutputs claimed;
    for (size_t i = 0; i < tasks.size(); ++i) {
        Task& task = tasks[i];
        std::string error;
        if (!prepare_task(task, options, claimed)) {
            reporter.finish(i);
            continue;
        }
        bmpdecode::Image image;
        if (!decode_input(task.input, image, error)) {
            task.lines.push_back(display_name(task.input) + ": refused: " + error);
            task.failed = true;
            reporter.finish(i);
            continue;
        }
        claimed.emplace(std::filesystem::path(task.output).lexically_normal(), task.input);
        if (!pool) {
            encode_and_write(task, options, image.pixels.data(), image.width, image.height,
                             image.colour_profile);
            reporter.finish(i);
            continue;
        }
        Picture picture;
        picture.task = i;
        picture.width = image.width;
        picture.height = image.height;
        picture.pixels = std::move(image.pixels);
        picture.colour_profile = std::move(image.colour_profile);
        pool->submit(std::move(picture));
    }
    pool.reset();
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

int run_info(const std::vector<std::string>& inputs) {
    bool all_decoded = true;
    for (const std::string& input : inputs) {
        decode_bitmap(input.c_str());
        const bool decoded = decoder_state.loaded != FLAG_CLEAR && decoded_pixels() != nullptr;
        std::string line = input + ": ";
        if (const auto facts = read_file_facts(input)) {
            line += describe_file_facts(*facts, format_code_name(decoder_state.format), decoder_state.palette_count);
            line += ", ";
        }
        line += decoded ? "decoded" : "refused: " + refusal_reason(input, decoder_state.refusal);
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
    release_decoded_pixels();
    return status;
}
