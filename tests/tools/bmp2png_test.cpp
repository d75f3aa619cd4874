// SPDX-License-Identifier: MIT
// Runs the built bmp2png on small files made with bmp_writer and checks what
// a user sees: exit status, the lines on stdout and stderr, and the pixels of
// the PNG read back through libpng.
#include <fcntl.h>
#include <pty.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/bitmap_decoder.h"
#include "tests/tools/icc_fixture.h"
#include "tools/bmp_writer/bmp_writer.h"

namespace {

namespace fs = std::filesystem;
using bmp_writer::BmpSpec;
// Compression value that the --info output names BI_BITFIELDS; every spec that sets it here also
// supplies masks.
constexpr uint32_t kBiBitfields = 3;
// User and group id that run() switches the child to when RunOptions::unprivileged is set and the
// tests run as root.
constexpr uid_t kNobody = 65534;

// exit_code stays -1 when fork or waitpid fails; a run ended by a signal shows as 128 plus the
// signal number, so it never reads as 0, 1 or 2.
struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as bytes; a missing file gives an empty string, because the failed stream
// copies nothing.
std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Splits at '\n' and drops the newline: "a\nb\n" gives two lines, a trailing newline adds no empty
// line, and "" gives none, which lets tests count lines exactly.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// rfind starting at position 0 can only match at the very start, so this is a plain prefix test.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> argb;  // top-down, 0xAARRGGBB rebuilt from the PNG's R, G, B, A bytes
};

// Reads any PNG as 8-bit RGBA through libpng's simplified interface, which
// expands palettes, tRNS, grey and low bit depths but leaves 8-bit samples
// as stored (no gAMA or profile is written, so no colour conversion).
std::optional<Picture> read_png(const fs::path& path) {
    // The simplified interface needs the struct zeroed and its version set before begin_read.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
    // The format is set after begin_read has filled in the PNG's own format, so that finish_read
    // converts to RGBA; PNG_IMAGE_SIZE depends on that format, so the buffer must be sized after
    // this line.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows, matching the buffer sized just above; no
    // background colour or colormap is passed.
    if (png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    // Each group of R, G, B, A bytes becomes 0xAARRGGBB: the bytes 10 20 30 80 give 0x80102030,
    // the form the BMP specs are written in.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        picture.argb.push_back(static_cast<uint32_t>(bytes[i + 3]) << 24 | static_cast<uint32_t>(bytes[i]) << 16 |
                               static_cast<uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2]);
    }
    return picture;
}

// What the PNG's own chunks say, read with the plain interface.
struct PngFacts {
    int colour_type = -1;
    int bit_depth = 0;
    int palette_entries = 0;
    int trns_entries = 0;
    std::vector<uint8_t> icc_profile;  // empty: no iCCP
};

// libpng reports errors by jumping back to the setjmp; then setjmp returns non-zero, good stays
// false, and the structs are still destroyed and the file closed before nullopt is returned.
std::optional<PngFacts> read_png_facts(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngFacts facts;
    bool good = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        facts.colour_type = png_get_color_type(png, info);
        facts.bit_depth = png_get_bit_depth(png, info);
        png_colorp palette = nullptr;
        // The PLTE and tRNS getters return 0 when the chunk is absent; the counts are reset then,
        // so an absent chunk reads as 0 entries.
        if (png_get_PLTE(png, info, &palette, &facts.palette_entries) == 0) facts.palette_entries = 0;
        png_bytep alphas = nullptr;
        if (png_get_tRNS(png, info, &alphas, &facts.trns_entries, nullptr) == 0) facts.trns_entries = 0;
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profile_length = 0;
        // The profile bytes belong to the info struct, so they are copied out here before
        // png_destroy_read_struct frees them.
        if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_length) != 0) {
            facts.icc_profile.assign(profile, profile + profile_length);
        }
        good = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!good) return std::nullopt;
    return facts;
}

// The size checks are fatal, so the pixel loop only runs on a picture of the expected dimensions;
// index i maps to column i % width and row i / width for the failure message.
void expect_picture(const fs::path& path, uint32_t width, uint32_t height, const std::vector<uint32_t>& want) {
    const std::optional<Picture> have = read_png(path);
    ASSERT_TRUE(have.has_value()) << "have no readable PNG at " << path << ", want one";
    ASSERT_EQ(have->width, width) << "have width " << have->width << ", want " << width;
    ASSERT_EQ(have->height, height) << "have height " << have->height << ", want " << height;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(have->argb[i], want[i]) << "at (" << i % width << ", " << i / width << ") have 0x" << std::hex
                                          << have->argb[i] << ", want 0x" << want[i];
    }
}

// Reads the whole file as raw bytes; a missing file gives an empty vector.
std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Small files and what they must become, top row first.
BmpSpec rgb24_2x2() {
    // pack_rows receives the pixels top row first and lays them out as a bottom-up 24-bit file;
    // kRgb24_2x2 below holds the same colours with opaque alpha, since 24 bits carry none.
    BmpSpec spec;
    spec.width = 2;
    spec.height = 2;
    spec.bit_count = 24;
    spec.pixel_data = bmp_writer::pack_rows({0x112233, 0x445566, 0x778899, 0xAABBCC}, 2, 2, 24);
    return spec;
}
const std::vector<uint32_t> kRgb24_2x2 = {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC};

// Indices 0 1 2 on the top row and 3 2 1 on the bottom; the palette may hold fewer than four
// entries, as the --out-dir test uses with two.
BmpSpec pal8_3x2(std::vector<uint32_t> palette) {
    BmpSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.bit_count = 8;
    spec.palette = std::move(palette);
    spec.pixel_data = bmp_writer::pack_rows({0, 1, 2, 3, 2, 1}, 3, 2, 8);
    return spec;
}

// Each test gets its own folder from mkdtemp, removed with everything in it afterwards; removal
// errors are ignored so that TearDown cannot fail a test.
class Bmp2Png : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bmp2png_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "have no temporary folder, want one";
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Builds the BMP from the spec and writes it into the test folder; a failed write is recorded
    // but the path is still returned.
    fs::path write_bmp(const std::string& name, const BmpSpec& spec) {
        const fs::path path = dir_ / name;
        EXPECT_TRUE(bmp_writer::write_file(path.string(), bmp_writer::build_bmp(spec))) << "cannot write " << path;
        return path;
    }

    struct RunOptions {
        // Standard input defaults to /dev/null so that the tool reads end of file at once rather
        // than waiting on the terminal.
        std::string stdin_path = "/dev/null";
        // Run as the unprivileged user "nobody" when the tests run as root,
        // so that file permissions mean for the tool what they mean for users.
        bool unprivileged = false;
    };

    RunResult run(const std::vector<std::string>& args) { return run(args, RunOptions{}); }

    // Runs the built tool with stdout and stderr sent to files in the test folder. The argument
    // strings are copied because execv needs non-const char pointers, and the copies outlive the
    // fork. The child exits 127 when a descriptor cannot be set up or execv fails, and 126 when
    // dropping privileges fails.
    RunResult run(const std::vector<std::string>& args, const RunOptions& options) {
        const fs::path out_path = dir_ / ".stdout";
        const fs::path err_path = dir_ / ".stderr";
        std::vector<char*> argv;
        std::string program = BMP2PNG_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);

        const pid_t child = fork();
        if (child == 0) {
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open(options.stdin_path.c_str(), O_RDONLY);
            if (out < 0 || err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0) _exit(127);
            // setgid comes before setuid, because once the user id is no longer root the group can
            // no longer be changed.
            if (options.unprivileged && geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        RunResult result;
        int status = 0;
        // A failed fork or wait leaves the default result with exit code -1.
        if (child < 0 || waitpid(child, &status, 0) != child) return result;
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = read_text(out_path);
        result.err = read_text(err_path);
        // The capture files are removed so that names_in sees only what the tool and the test
        // made.
        fs::remove(out_path);
        fs::remove(err_path);
        return result;
    }

    // Files in the folder other than the ones the test put there on purpose.
    std::vector<std::string> names_in(const fs::path& folder) {
        // Lists every entry, hidden ones included, sorted by name so that it compares equal to a
        // sorted expected list whatever order the directory yields.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(Bmp2Png, WritesStraightRgbaTopRowFirst) {
    struct Row {
        const char* name;
        BmpSpec spec;
        uint32_t width;
        uint32_t height;
        std::vector<uint32_t> want;
    };
    BmpSpec masked32;
    masked32.width = 2;
    masked32.height = 1;
    masked32.bit_count = 32;
    masked32.compression = kBiBitfields;
    masked32.info_size = 56;
    // Masks for R, G, B and A in that order, with alpha in the top byte; info_size 56 is used here
    // to carry all four masks.
    masked32.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    // Straight alpha: a colour under alpha 0x00 or 0x80 comes out as stored.
    masked32.pixel_data = bmp_writer::pack_rows({0x80102030, 0x00FFEEDD}, 2, 1, 32);

    BmpSpec rgb16;
    rgb16.width = 2;
    rgb16.height = 1;
    rgb16.bit_count = 16;
    // No compression at 16 bits means 5-5-5. 0x7C00 is red at its maximum of 31, and the expected
    // 0xF8 is 31 shifted left by three, so the low bits of the expanded channel are zero; 0x7FFF
    // gives 0xF8 in all three channels.
    rgb16.pixel_data = bmp_writer::pack_rows({0x7C00, 0x7FFF}, 2, 1, 16);

    BmpSpec top_down = rgb24_2x2();
    // A negative height marks a top-down file, and the final true makes pack_rows store the top
    // row first to match.
    top_down.height = -2;
    top_down.pixel_data = bmp_writer::pack_rows({0x112233, 0x445566, 0x778899, 0xAABBCC}, 2, 2, 24, true);

    BmpSpec rle8;
    rle8.width = 4;
    rle8.height = 2;
    rle8.bit_count = 8;
    // Compression 1 with 8 bits is the RLE8 case of the table below; encode_rle8 turns the index
    // rows into runs.
    rle8.compression = 1;
    rle8.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    rle8.pixel_data = bmp_writer::encode_rle8({1, 1, 1, 1, 2, 3, 2, 3}, 4, 2);

    const Row rows[] = {
        {"24-bit rows flip to top-down", rgb24_2x2(), 2, 2, kRgb24_2x2},
        {"top-down 24-bit stays upright", top_down, 2, 2, kRgb24_2x2},
        {"8-bit palette", pal8_3x2({0x000000, 0xFF0000, 0x00FF00, 0x0000FF}), 3, 2,
         {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000}},
        {"32-bit masks with alpha", masked32, 2, 1, {0x80102030, 0x00FFEEDD}},
        {"16-bit 5-5-5", rgb16, 2, 1, {0xFFF80000, 0xFFF8F8F8}},
        {"RLE8", rle8, 4, 2, {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FF00, 0xFF0000FF}},
    };
    // Every row reuses the names in.bmp and out.png; the output is removed after each row so that
    // the next one starts without one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path input = write_bmp("in.bmp", row.spec);
        const fs::path output = dir_ / "out.png";
        const RunResult result = run({input.string(), output.string()});
        EXPECT_EQ(result.exit_code, 0) << "have exit " << result.exit_code << ", want 0; stderr: " << result.err;
        EXPECT_EQ(result.err, "") << "have stderr \"" << result.err << "\", want nothing";
        expect_picture(output, row.width, row.height, row.want);
        fs::remove(output);
    }
}

TEST_F(Bmp2Png, RefusesWithOneLineNamingTheFile) {
    struct Row {
        const char* name;
        std::string file;        // relative to the test folder unless absolute
        std::string want_reason; // a piece the reason must hold; empty: any non-empty reason
    };
    BmpSpec bad_signature = rgb24_2x2();
    bad_signature.signature = 0x424D;  // "MB"
    write_bmp("mb.bmp", bad_signature);
    BmpSpec short_data = rgb24_2x2();
    // Four bytes are far short of the two padded 24-bit rows; the expected reason quotes that
    // count.
    short_data.pixel_data.resize(4);
    write_bmp("short.bmp", short_data);
    // A FIFO with no writer: an ordinary open would wait for one for ever.
    ASSERT_EQ(mkfifo((dir_ / "pipe.bmp").c_str(), 0600), 0);
    bmp_writer::write_file((dir_ / "empty.bmp").string(), {});
    fs::create_directory(dir_ / "folder.bmp");

    const Row rows[] = {
        {"bad signature", "mb.bmp", ""},
        {"short pixel data", "short.bmp", "pixel data holds 4 bytes"},
        {"named pipe", "pipe.bmp", "not a regular file"},
        {"empty file", "empty.bmp", ""},
        {"missing file", "absent.bmp", "no such file"},
        {"directory", "folder.bmp", "directory"},
        {"device", "/dev/null", "not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Absolute paths, such as the device, are used as they stand; the rest are joined to the
        // test folder.
        const std::string input = row.file[0] == '/' ? row.file : (dir_ / row.file).string();
        const fs::path output = dir_ / "out.png";
        const RunResult result = run({input, output.string()});
        EXPECT_EQ(result.exit_code, 1) << "have exit " << result.exit_code << ", want 1";
        const std::vector<std::string> lines = lines_of(result.err);
        ASSERT_EQ(lines.size(), 1u) << "have stderr \"" << result.err << "\", want one line";
        // The line must start with the input path exactly as passed on the command line, followed
        // by ": refused: " and a non-empty reason.
        const std::string prefix = input + ": refused: ";
        EXPECT_TRUE(starts_with(lines[0], prefix)) << "have \"" << lines[0] << "\", want it to start \"" << prefix << "\"";
        EXPECT_GT(lines[0].size(), prefix.size()) << "have no reason, want one";
        // For rows with an empty want_reason, find("") returns 0, so this check passes for any
        // reason.
        EXPECT_NE(lines[0].find(row.want_reason), std::string::npos)
            << "have \"" << lines[0] << "\", want a reason holding \"" << row.want_reason << "\"";
        EXPECT_FALSE(fs::exists(output)) << "have " << output << ", want no PNG for a refused file";
    }
}

TEST_F(Bmp2Png, UsageErrorsExitTwoWithAUsageLine) {
    const fs::path good = write_bmp("good.bmp", rgb24_2x2());
    // Rows: no arguments, an input without an output, two outputs, an unknown option, --out-dir
    // without a folder, --out-dir without inputs, --info without files, and --info together with
    // --out-dir.
    const std::vector<std::vector<std::string>> rows = {
        {},
        {good.string()},
        {good.string(), "a.png", "b.png"},
        {"--bogus", good.string(), "a.png"},
        {"--out-dir"},
        {"--out-dir", dir_.string()},
        {"--info"},
        {"--info", "--out-dir", dir_.string(), good.string()},
    };
    for (const auto& args : rows) {
        std::string joined;
        for (const std::string& arg : args) joined += "[" + arg + "] ";
        SCOPED_TRACE(joined);
        const RunResult result = run(args);
        EXPECT_EQ(result.exit_code, 2) << "have exit " << result.exit_code << ", want 2";
        EXPECT_NE(result.err.find("usage: bmp2png"), std::string::npos)
            << "have stderr \"" << result.err << "\", want a usage line";
        EXPECT_EQ(result.out, "");
    }
    // Only the input is left: no a.png or b.png was made, and run() removed its own capture files.
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"good.bmp"}) << "a usage error writes nothing";
}

TEST_F(Bmp2Png, OutDirConvertsInOrderAndReportsTheRefusedFile) {
    // The first file fills four palette entries, the last reads only two: its
    // index 3 must not show the first file's blue.
    const fs::path first = write_bmp("first.bmp", pal8_3x2({0x000000, 0xFF0000, 0x00FF00, 0x0000FF}));
    BmpSpec refused = rgb24_2x2();
    refused.pixel_data.resize(4);
    const fs::path middle = write_bmp("middle.bmp", refused);
    const fs::path last = write_bmp("last.bmp", pal8_3x2({0x101010, 0x202020}));
    const fs::path out = dir_ / "out";

    const RunResult result = run({"--out-dir", out.string(), first.string(), middle.string(), last.string()});
    // One refusal makes the exit status 1 even though the other two files convert.
    EXPECT_EQ(result.exit_code, 1) << "have exit " << result.exit_code << ", want 1";
    const std::vector<std::string> lines = lines_of(result.err);
    ASSERT_EQ(lines.size(), 1u) << "have stderr \"" << result.err << "\", want one line";
    EXPECT_TRUE(starts_with(lines[0], middle.string() + ": refused: ")) << "have \"" << lines[0] << "\"";

    // The output folder does not exist beforehand; the tool creates it, and only the two good
    // inputs get a PNG.
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"first.png", "last.png"}));
    expect_picture(out / "first.png", 3, 2, {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000});
    // Rows 0 1 2 and 3 2 1 of the last file: indices 0 and 1 give 0x101010 and 0x202020, while
    // indices 2 and 3, outside its two-entry palette, come out as 0x00000000.
    expect_picture(out / "last.png", 3, 2, {0xFF101010, 0xFF202020, 0x00000000, 0x00000000, 0x00000000, 0xFF202020});
}

TEST_F(Bmp2Png, HandlesNamesWithSpacesAndNonAscii) {
    // Spaces and multi-byte UTF-8 in the names must pass through unchanged; under --out-dir the
    // output takes the input's name with .bmp replaced by .png.
    const fs::path input = write_bmp("Bild mit Ümlaut ✓.bmp", rgb24_2x2());
    const fs::path output = dir_ / "Ergebnis Ü.png";
    RunResult result = run({input.string(), output.string()});
    EXPECT_EQ(result.exit_code, 0) << "stderr: " << result.err;
    expect_picture(output, 2, 2, kRgb24_2x2);

    result = run({"--out-dir", (dir_ / "out dir").string(), input.string()});
    EXPECT_EQ(result.exit_code, 0) << "stderr: " << result.err;
    expect_picture(dir_ / "out dir" / "Bild mit Ümlaut ✓.png", 2, 2, kRgb24_2x2);
}

// A missing folder and a directory standing where the file should go: either way the write fails
// with one line naming the output path.
TEST_F(Bmp2Png, WriteFailureIsOneLineAndLeavesNoFile) {
    const fs::path input = write_bmp("good.bmp", rgb24_2x2());
    fs::create_directory(dir_ / "taken.png");
    struct Row {
        const char* name;
        fs::path output;
    };
    const Row rows[] = {
        {"folder missing", dir_ / "no such folder" / "out.png"},
        {"output is a directory", dir_ / "taken.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult result = run({input.string(), row.output.string()});
        EXPECT_NE(result.exit_code, 0) << "have exit 0, want a failure";
        const std::vector<std::string> lines = lines_of(result.err);
        ASSERT_EQ(lines.size(), 1u) << "have stderr \"" << result.err << "\", want one line";
        EXPECT_TRUE(starts_with(lines[0], row.output.string() + ": ")) << "have \"" << lines[0] << "\"";
        // The directory in the way must survive, and no temporary or partial file may be left
        // beside it.
        EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"good.bmp", "taken.png"}))
            << "a failed write leaves no half-written or temporary file";
        EXPECT_TRUE(fs::is_directory(dir_ / "taken.png"));
    }
}

TEST_F(Bmp2Png, ReplacesAnExistingPng) {
    const fs::path input = write_bmp("good.bmp", rgb24_2x2());
    const fs::path output = dir_ / "out.png";
    // An existing file that is not a PNG is simply replaced.
    std::ofstream(output) << "not a png";
    const RunResult result = run({input.string(), output.string()});
    EXPECT_EQ(result.exit_code, 0) << "stderr: " << result.err;
    expect_picture(output, 2, 2, kRgb24_2x2);
}

// --info writes one line per file to stdout; the two refusals, refused.bmp and absent.bmp, make
// the exit status 1, and nothing goes to stderr.
TEST_F(Bmp2Png, InfoDescribesEachFileOnOneLine) {
    const fs::path pal8 = write_bmp("pal8.bmp", pal8_3x2({0x000000, 0xFF0000, 0x00FF00, 0x0000FF}));

    BmpSpec masked = rgb24_2x2();
    masked.bit_count = 32;
    masked.compression = kBiBitfields;
    masked.height = -2;
    // Only three masks are given, so the expected line reports alpha as 00000000.
    masked.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    masked.pixel_data = bmp_writer::pack_rows({1, 2, 3, 4}, 2, 2, 32, true);
    const fs::path masked_path = write_bmp("masked.bmp", masked);

    BmpSpec alpha16;
    alpha16.width = 1;
    alpha16.height = 1;
    alpha16.bit_count = 16;
    alpha16.compression = kBiBitfields;
    alpha16.info_size = 56;
    alpha16.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
    // One 16-bit pixel stored little-endian as 0xFFFF, then two bytes that pad the row to four.
    alpha16.pixel_data = {0xFF, 0xFF, 0, 0};
    const fs::path alpha16_path = write_bmp("alpha16.bmp", alpha16);

    BmpSpec refused = rgb24_2x2();
    refused.pixel_data.resize(4);
    const fs::path refused_path = write_bmp("refused.bmp", refused);

    BmpSpec core = pal8_3x2({0x000000, 0xFFFFFF});
    // With the core header size, the line names "OS/2 1.x header" where other files give their
    // compression.
    core.info_size = bmp_writer::kCoreHeaderSize;
    const fs::path core_path = write_bmp("core.bmp", core);

    const RunResult result = run({"--info", pal8.string(), masked_path.string(), refused_path.string(),
                                  alpha16_path.string(), (dir_ / "absent.bmp").string(), core_path.string()});
    EXPECT_EQ(result.exit_code, 1) << "have exit " << result.exit_code << ", want 1 (two files refused)";
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 6u) << "have stdout \"" << result.out << "\", want six lines";
    EXPECT_EQ(lines[0], pal8.string() + ": pal8, 3 x 2, bottom-up, 8 bpp, compression 0 (BI_RGB), "
                                        "palette 4, no masks, decoded");
    EXPECT_EQ(lines[1], masked_path.string() + ": masked32, 2 x 2, top-down, 32 bpp, compression 3 "
                                               "(BI_BITFIELDS), no palette, masks R 00FF0000 G 0000FF00 "
                                               "B 000000FF A 00000000, decoded");
    const std::string refused_head = refused_path.string() + ": rgb24, 2 x 2, bottom-up, 24 bpp, "
                                                             "compression 0 (BI_RGB), no palette, no masks, "
                                                             "refused: ";
    EXPECT_TRUE(starts_with(lines[2], refused_head)) << "have \"" << lines[2] << "\", want \"" << refused_head << "...\"";
    EXPECT_NE(lines[2].find("pixel data holds 4 bytes"), std::string::npos) << "have \"" << lines[2] << "\"";
    EXPECT_EQ(lines[3], alpha16_path.string() + ": masked16, 1 x 1, bottom-up, 16 bpp, compression 3 "
                                                "(BI_BITFIELDS), no palette, masks R 00000F00 G 000000F0 "
                                                "B 0000000F A 0000F000, decoded");
    EXPECT_EQ(lines[4], (dir_ / "absent.bmp").string() + ": refused: no such file");
    EXPECT_EQ(lines[5], core_path.string() + ": pal8, 3 x 2, bottom-up, 8 bpp, OS/2 1.x header, "
                                             "palette 2, no masks, decoded");
    EXPECT_EQ(result.err, "");
}

// Facts come only from headers the decoder read: a file cut inside its
// headers, or one that is not a BMP, gets its verdict alone, and an OS/2 2.x
// header says so with its size.
TEST_F(Bmp2Png, InfoGivesFactsOnlyFromHeadersThatWereRead) {
    const fs::path cut = dir_ / "cut.bmp";
    std::vector<uint8_t> cut_bytes = bmp_writer::build_bmp(rgb24_2x2());
    // Cut to 30 bytes, inside the headers; the verdict quotes that length and gives no other
    // facts.
    cut_bytes.resize(30);
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(cut_bytes.data()), 30);
    const fs::path text = dir_ / "text.bmp";
    std::ofstream(text) << std::string(100, 'x');
    BmpSpec os2 = rgb24_2x2();
    // An info header of 16 bytes is reported as an OS/2 2.x header together with its size.
    os2.info_size = 16;
    const fs::path os2_path = write_bmp("os2.bmp", os2);

    const RunResult result = run({"--info", cut.string(), text.string(), os2_path.string()});
    EXPECT_EQ(result.exit_code, 1) << "have exit " << result.exit_code << ", want 1 (two files refused)";
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 3u) << "have stdout \"" << result.out << "\"";
    EXPECT_EQ(lines[0], cut.string() + ": refused: file is 30 bytes, too short for the headers");
    EXPECT_TRUE(starts_with(lines[1], text.string() + ": refused: not a BMP file")) << "have \"" << lines[1] << "\"";
    EXPECT_EQ(lines[2], os2_path.string() + ": rgb24, 2 x 2, bottom-up, 24 bpp, OS/2 2.x header of 16 bytes, "
                                            "compression 0 (BI_RGB), no palette, no masks, decoded");
}

// ARGB pictures stored in a 32-bit file with an alpha mask, so that any
// value survives the decoder as it is.
BmpSpec argb32(uint32_t width, uint32_t height, const std::vector<uint32_t>& top_down) {
    // With four masks and a 56-byte header every 0xAARRGGBB value, alpha included, is stored as it
    // is, so the tests can choose exactly which colours the PNG encoder sees.
    BmpSpec spec;
    spec.width = static_cast<int32_t>(width);
    spec.height = static_cast<int32_t>(height);
    spec.bit_count = 32;
    spec.compression = kBiBitfields;
    spec.info_size = 56;
    spec.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    spec.pixel_data = bmp_writer::pack_rows(top_down, width, height, 32);
    return spec;
}

// Cycles through the colours until count pixels are made, so colours must hold at least one entry.
std::vector<uint32_t> repeat_to(std::vector<uint32_t> colours, size_t count) {
    std::vector<uint32_t> pixels;
    for (size_t i = 0; i < count; ++i) pixels.push_back(colours[i % colours.size()]);
    return pixels;
}

TEST_F(Bmp2Png, WritesTheSmallestLosslessLayout) {
    std::vector<uint32_t> many_colours;  // 300 opaque colours
    std::vector<uint32_t> many_translucent;
    std::vector<uint32_t> grey_ramp_translucent;
    for (uint32_t i = 0; i < 300; ++i) {
        // The 300 opaque colours are all different, more than a palette of 256 can hold, so RGB is
        // expected.
        many_colours.push_back(0xFF000000 | i * 0x010203);
        many_translucent.push_back((i % 256) << 24 | i * 0x010203);
        // Grey level i % 256 with alpha (i / 2) % 256: every pixel is grey, and there are more
        // distinct grey and alpha pairs than a palette holds.
        grey_ramp_translucent.push_back(((i / 2) % 256) << 24 | (i % 256) * 0x010101);
    }
    std::vector<uint32_t> grey_steps_of_17;  // all 16 levels of 4-bit grey
    // Levels 0, 17, 34 and so on up to 255 are exactly the values 4-bit grey can hold.
    for (uint32_t level = 0; level < 16; ++level) grey_steps_of_17.push_back(0xFF000000 | level * 17 * 0x010101);
    std::vector<uint32_t> grey_levels_20;  // 20 levels, not on any low-depth grid
    // Levels 1, 4, 7 and so on up to 58 lie on no 1-, 2- or 4-bit grey grid, and twenty of them
    // need more than 4 bits either way, so 8-bit grey is expected.
    for (uint32_t level = 0; level < 20; ++level) grey_levels_20.push_back(0xFF000000 | (level * 3 + 1) * 0x010101);

    struct Row {
        const char* name;
        std::vector<uint32_t> pixels;  // 20 x N, top row first
        int colour_type;
        int bit_depth;
        int trns_entries;
    };
    // Each row names the layout expected. Three grey levels 1, 2 and 3 fit a 2-bit palette but
    // would need 8-bit grey. The two fully transparent colours keep their own RGB, so they take
    // two tRNS entries instead of being merged into one.
    const Row rows[] = {
        {"two colours: 1-bit palette", repeat_to({0xFF102030, 0xFFFFEE00}, 40), PNG_COLOR_TYPE_PALETTE, 1, 0},
        {"four colours: 2-bit palette", repeat_to({0xFF102030, 0xFFFFEE00, 0xFF00FF00, 0xFF0000FF}, 40),
         PNG_COLOR_TYPE_PALETTE, 2, 0},
        {"one translucent of three: 2-bit palette, tRNS of one entry",
         repeat_to({0xFF102030, 0x80FFEE00, 0xFF00FF00}, 60), PNG_COLOR_TYPE_PALETTE, 2, 1},
        {"black and white: 1-bit grey", repeat_to({0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF}, 60), PNG_COLOR_TYPE_GRAY, 1, 0},
        {"grey in steps of 85: 2-bit grey", repeat_to({0xFF555555, 0xFFAAAAAA, 0xFF000000}, 60),
         PNG_COLOR_TYPE_GRAY, 2, 0},
        {"sixteen grey levels in steps of 17: 4-bit grey", repeat_to(grey_steps_of_17, 40), PNG_COLOR_TYPE_GRAY, 4, 0},
        {"three grey levels off the grid: 2-bit palette beats 8-bit grey",
         repeat_to({0xFF010101, 0xFF020202, 0xFF030303}, 60), PNG_COLOR_TYPE_PALETTE, 2, 0},
        {"twenty grey levels: 8-bit grey", repeat_to(grey_levels_20, 40), PNG_COLOR_TYPE_GRAY, 8, 0},
        {"transparent colours of their own stay apart", repeat_to({0x00FF0000, 0x0000FF00, 0xFF0000FF}, 60),
         PNG_COLOR_TYPE_PALETTE, 2, 2},
        {"300 opaque colours: RGB", many_colours, PNG_COLOR_TYPE_RGB, 8, 0},
        {"300 translucent colours: RGBA", many_translucent, PNG_COLOR_TYPE_RGB_ALPHA, 8, 0},
        {"300 translucent greys: grey with alpha", grey_ramp_translucent, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint32_t width = 20;
        // All rows are 20 pixels wide: 40 pixels give 2 rows, 60 give 3 and 300 give 15.
        const uint32_t height = static_cast<uint32_t>(row.pixels.size() / width);
        const fs::path input = write_bmp("in.bmp", argb32(width, height, row.pixels));
        const fs::path output = dir_ / "out.png";
        const RunResult result = run({input.string(), output.string()});
        ASSERT_EQ(result.exit_code, 0) << "stderr: " << result.err;
        const std::optional<PngFacts> facts = read_png_facts(output);
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->colour_type, row.colour_type) << "have PNG colour type " << facts->colour_type;
        EXPECT_EQ(facts->bit_depth, row.bit_depth) << "have bit depth " << facts->bit_depth;
        EXPECT_EQ(facts->trns_entries, row.trns_entries) << "have tRNS of " << facts->trns_entries << " entries";
        // Whatever layout was chosen, the pixels read back must equal the input exactly.
        expect_picture(output, width, height, row.pixels);
        fs::remove(output);
    }
}

TEST_F(Bmp2Png, AOneBitFileBecomesASmallerPngThanRgba) {
    // 256 x 128, 1 bit: 4 KB of pixel data, in stripes and noise.
    std::vector<uint32_t> indices;
    for (uint32_t y = 0; y < 128; ++y) {
        // 32 bytes per row times 128 rows make the 4 KB the comment above names; the mix of
        // multiplies, shift and row number gives bits with no simple pattern.
        for (uint32_t x = 0; x < 256; ++x) indices.push_back(((x * 7919u + y * 104729u) >> 5 ^ y) & 1);
    }
    BmpSpec spec;
    spec.width = 256;
    spec.height = 128;
    spec.bit_count = 1;
    spec.palette = {0x000000, 0xFFFFFF};
    spec.pixel_data = bmp_writer::pack_rows(indices, 256, 128, 1);
    const fs::path input = write_bmp("mono.bmp", spec);
    const fs::path output = dir_ / "mono.png";
    ASSERT_EQ(run({input.string(), output.string()}).exit_code, 0);
    const std::optional<PngFacts> facts = read_png_facts(output);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->bit_depth, 1);
    EXPECT_LT(fs::file_size(output), fs::file_size(input))
        << "have a PNG of " << fs::file_size(output) << " bytes, want less than the BMP's " << fs::file_size(input);
}

// Each way the output could stand for the input itself: refused before
// anything is written, the input unchanged.
TEST_F(Bmp2Png, RefusesToWriteOverItsOwnInput) {
    const fs::path input = write_bmp("same.bmp", rgb24_2x2());
    const std::vector<uint8_t> original = read_bytes(input);
    // A symbolic link and a hard link reach same.bmp under other names. D/x.png is a copy of the
    // input under a .png name, so with --out-dir D its own output name is itself.
    fs::create_symlink(input, dir_ / "alias.png");
    fs::create_hard_link(input, dir_ / "hard.png");
    fs::create_directory(dir_ / "D");
    bmp_writer::write_file((dir_ / "D" / "x.png").string(), original);
    struct Row {
        const char* name;
        std::vector<std::string> args;
        fs::path victim;
    };
    const Row rows[] = {
        {"the same path", {input.string(), input.string()}, input},
        {"a symbolic link to the input", {input.string(), (dir_ / "alias.png").string()}, input},
        {"a hard link to the input", {input.string(), (dir_ / "hard.png").string()}, input},
        {"--out-dir onto the input", {"--out-dir", (dir_ / "D").string(), (dir_ / "D" / "x.png").string()},
         dir_ / "D" / "x.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult result = run(row.args);
        EXPECT_EQ(result.exit_code, 1) << "have exit " << result.exit_code << ", want 1";
        const std::vector<std::string> lines = lines_of(result.err);
        ASSERT_EQ(lines.size(), 1u) << "have stderr \"" << result.err << "\", want one line";
        EXPECT_NE(lines[0].find("is the input itself"), std::string::npos) << "have \"" << lines[0] << "\"";
        EXPECT_TRUE(read_bytes(row.victim) == original) << "have the input changed, want it intact";
    }
    // The refusals replaced nothing: the link is still a link, and no new or temporary file
    // appeared in either folder.
    EXPECT_TRUE(fs::is_symlink(dir_ / "alias.png"));
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"D", "alias.png", "hard.png", "same.bmp"}));
    EXPECT_EQ(names_in(dir_ / "D"), std::vector<std::string>{"x.png"});
}

TEST_F(Bmp2Png, ReplacedFileKeepsItsModeAndALinkKeepsPointingAtIt) {
    const fs::path input = write_bmp("good.bmp", rgb24_2x2());
    const fs::path target = dir_ / "target.png";
    std::ofstream(target) << "old";
    // The mode 0640 set here must survive the replacement.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The link's target is relative, and after the second run read_symlink must still give exactly
    // "target.png".
    fs::create_symlink("target.png", dir_ / "link.png");

    RunResult result = run({input.string(), target.string()});
    ASSERT_EQ(result.exit_code, 0) << "stderr: " << result.err;
    expect_picture(target, 2, 2, kRgb24_2x2);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << "have another mode, want 0640 kept";

    // Writing through the link must follow it and replace target.png while the link itself stays
    // as it was.
    std::ofstream(target) << "old again";
    result = run({input.string(), (dir_ / "link.png").string()});
    ASSERT_EQ(result.exit_code, 0) << "stderr: " << result.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.png")) << "have the link replaced by a file, want the link kept";
    EXPECT_EQ(fs::read_symlink(dir_ / "link.png"), fs::path("target.png"));
    expect_picture(target, 2, 2, kRgb24_2x2);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"good.bmp", "link.png", "target.png"}));
}

TEST_F(Bmp2Png, RefusesAFileTheUserMayNotWrite) {
    const fs::path input = write_bmp("good.bmp", rgb24_2x2());
    const fs::path locked = dir_ / "locked.png";
    std::ofstream(locked) << "keep me";
    // Read-only for everyone, so a run as "nobody" finds write permission missing even though it
    // could create files in the folder.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The tool runs as "nobody" when the tests run as root; it must reach the
    // folder and read the input.
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(input, fs::perms::all);
    RunOptions options;
    options.unprivileged = true;
    // Without root the tool runs as the file's owner, so the owner has read permission only.
    if (geteuid() != 0) fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);
    const RunResult result = run({input.string(), locked.string()}, options);
    EXPECT_EQ(result.exit_code, 1) << "have exit " << result.exit_code << ", want 1; stderr: " << result.err;
    // The exact message is expected, even though the folder would let a new file be renamed in,
    // and the old contents and the folder listing must stay as they were.
    EXPECT_EQ(result.err, locked.string() + ": cannot write PNG: permission denied\n");
    std::ifstream file(locked);
    std::string text;
    std::getline(file, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"good.bmp", "locked.png"}));
}

// A pipe, and a character device where one can be made here, are written
// straight through: the node stays what it was.
TEST_F(Bmp2Png, WritesStraightThroughPipesAndDevices) {
    const fs::path input = write_bmp("good.bmp", rgb24_2x2());
    const fs::path fifo = dir_ / "pipe.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path received = dir_ / "received.png";
    // The reader copies the pipe into a file; cat ends when bmp2png closes it.
    const pid_t reader = fork();
    if (reader == 0) {
        const int in = open(fifo.c_str(), O_RDONLY);
        const int out = open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
        execlp("cat", "cat", static_cast<char*>(nullptr));
        _exit(127);
    }
    RunResult result = run({input.string(), fifo.string()});
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_EQ(result.exit_code, 0) << "stderr: " << result.err;
    // The FIFO must still be a FIFO afterwards, and what came through it must decode to the
    // picture.
    EXPECT_TRUE(fs::is_fifo(fifo)) << "have the pipe replaced, want it kept";
    expect_picture(received, 2, 2, kRgb24_2x2);

    const fs::path device = dir_ / "null";
    // Making a device node needs privilege; if making or opening it fails, the rest is skipped
    // with the pipe case already checked.
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 || open(device.c_str(), O_WRONLY) < 0) {
        GTEST_SKIP() << "no character device can be made and opened here (needs root and a dev-enabled mount); "
                        "the pipe case passed";
    }
    result = run({input.string(), device.string()});
    EXPECT_EQ(result.exit_code, 0) << "stderr: " << result.err;
    EXPECT_TRUE(fs::is_character_file(device)) << "have the device node replaced, want it kept";
}

TEST_F(Bmp2Png, DashIsStandardInputAndOutput) {
    const fs::path input = write_bmp("good.bmp", rgb24_2x2());
    RunOptions from_file;
    from_file.stdin_path = input.string();

    // Standard input is read from the BMP file, and the output goes to a named file.
    RunResult result = run({"-", (dir_ / "from_stdin.png").string()}, from_file);
    EXPECT_EQ(result.exit_code, 0) << "stderr: " << result.err;
    expect_picture(dir_ / "from_stdin.png", 2, 2, kRgb24_2x2);

    // With "-" as the output the PNG arrives in result.out; it is written back to disk so read_png
    // can check it.
    result = run({"-", "-"}, from_file);
    EXPECT_EQ(result.exit_code, 0) << "stderr: " << result.err;
    bmp_writer::write_file((dir_ / "stdout.png").string(), std::vector<uint8_t>(result.out.begin(), result.out.end()));
    expect_picture(dir_ / "stdout.png", 2, 2, kRgb24_2x2);

    // A refused standard input says so by that name.
    BmpSpec refused = rgb24_2x2();
    refused.compression = 1;  // run-length coding is not defined for 24 bits
    RunOptions bad_input;
    bad_input.stdin_path = write_bmp("bad.bmp", refused).string();
    result = run({"-", (dir_ / "never.png").string()}, bad_input);
    EXPECT_EQ(result.exit_code, 1);
    // The refusal names the input "standard input", since there is no path to name.
    EXPECT_TRUE(starts_with(result.err, "standard input: refused: ")) << "have \"" << result.err << "\"";
    EXPECT_FALSE(fs::exists(dir_ / "never.png"));
}

TEST_F(Bmp2Png, OutDirRefusesASecondInputForTheSameName) {
    fs::create_directory(dir_ / "a");
    fs::create_directory(dir_ / "b");
    const fs::path first = write_bmp("a/x.bmp", rgb24_2x2());
    // Both inputs map to out/x.png; the second is refused with a message naming the first, and
    // x.png keeps the first file's pixels.
    const fs::path second = write_bmp("b/x.bmp", pal8_3x2({0x000000, 0xFF0000, 0x00FF00, 0x0000FF}));
    const fs::path out = dir_ / "out";
    const RunResult result = run({"--out-dir", out.string(), first.string(), second.string()});
    EXPECT_EQ(result.exit_code, 1) << "have exit " << result.exit_code << ", want 1";
    EXPECT_EQ(result.err, second.string() + ": refused: " + (out / "x.png").string() + " was already written from " +
                              first.string() + " in this run\n");
    expect_picture(out / "x.png", 2, 2, kRgb24_2x2);
}

TEST_F(Bmp2Png, NoClobberKeepsExistingOutputs) {
    const fs::path input = write_bmp("x.bmp", rgb24_2x2());
    const fs::path other = write_bmp("y.bmp", rgb24_2x2());
    const fs::path out = dir_ / "out";
    fs::create_directory(out);
    // Both existing files must keep their text through both flags, with exit 0 and no message.
    std::ofstream(out / "x.png") << "mine";
    std::ofstream(dir_ / "single.png") << "mine too";
    for (const char* flag : {"-n", "--no-clobber"}) {
        SCOPED_TRACE(flag);
        RunResult result = run({flag, "--out-dir", out.string(), input.string(), other.string()});
        EXPECT_EQ(result.exit_code, 0) << "stderr: " << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_text(out / "x.png"), "mine");
        expect_picture(out / "y.png", 2, 2, kRgb24_2x2);

        result = run({flag, input.string(), (dir_ / "single.png").string()});
        EXPECT_EQ(result.exit_code, 0) << "stderr: " << result.err;
        EXPECT_EQ(read_text(dir_ / "single.png"), "mine too");
        // y.png is removed so that the second flag has to write it anew.
        fs::remove(out / "y.png");
    }
}

// A batch with a refusal, a name clash and several pictures: the same files
// and the same messages on one thread and on four.
TEST_F(Bmp2Png, ThreadsChangeNeitherFilesNorMessages) {
    std::vector<std::string> inputs;
    for (uint32_t i = 0; i < 8; ++i) {
        std::vector<uint32_t> pixels;
        // Each of the eight pictures gets different colours from its own multiplier.
        for (uint32_t p = 0; p < 64 * 48; ++p) pixels.push_back(0xFF000000 | (p * (i + 1) * 2654435761u >> 8));
        inputs.push_back(write_bmp("in" + std::to_string(i) + ".bmp", argb32(64, 48, pixels)).string());
    }
    BmpSpec refused = rgb24_2x2();
    refused.compression = 1;  // run-length coding is not defined for 24 bits
    // The refused file goes in at index 3; the copy of in1 inserted afterwards at index 5 comes
    // after in1, so its output name clashes.
    inputs.insert(inputs.begin() + 3, write_bmp("refused.bmp", refused).string());
    fs::create_directory(dir_ / "again");
    inputs.insert(inputs.begin() + 5, write_bmp("again/in1.bmp", rgb24_2x2()).string());

    std::vector<std::string> errs;
    std::vector<std::vector<std::vector<uint8_t>>> outputs;
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const fs::path out = dir_ / (std::string("out") + jobs);
        std::vector<std::string> args = {"-v", "-j", jobs, "--out-dir", out.string()};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const RunResult result = run(args);
        EXPECT_EQ(result.exit_code, 1);
        std::string err = result.err;
        // The output folder differs between runs, so it is replaced by OUT to make messages
        // comparable; the search restarts from the beginning each time and ends because OUT does
        // not contain the path.
        for (size_t at = err.find(out.string()); at != std::string::npos; at = err.find(out.string())) {
            err.replace(at, out.string().size(), "OUT");
        }
        errs.push_back(err);
        std::vector<std::vector<uint8_t>> files;
        // Files are compared in sorted name order; the refused and the clashing input give none,
        // which leaves eight.
        for (const std::string& name : names_in(out)) files.push_back(read_bytes(out / name));
        outputs.push_back(files);
    }
    const std::vector<std::string> lines = lines_of(errs[0]);
    ASSERT_EQ(lines.size(), 10u) << "have \"" << errs[0] << "\", want a line per input";
    EXPECT_NE(lines[3].find("refused.bmp: refused: "), std::string::npos) << lines[3];
    EXPECT_NE(lines[5].find("in1.bmp: refused: OUT/in1.png was already written from"), std::string::npos) << lines[5];
    EXPECT_EQ(errs[1], errs[0]) << "have other messages on four threads";
    EXPECT_EQ(outputs[0].size(), 8u);
    EXPECT_TRUE(outputs[1] == outputs[0]) << "have other files on four threads";
}

// An --out-dir name belongs to the first input, in input order, that
// decodes: one refused before it leaves the name free, every later one is
// refused, however far behind it comes. The batch is longer than the
// stretch of files the workers may run ahead of the messages, and the
// verdicts, lines and files must not depend on the number of threads.
TEST_F(Bmp2Png, OutDirNameGoesToTheFirstInputThatDecodes) {
    BmpSpec refused = rgb24_2x2();
    refused.compression = 1;  // run-length coding is not defined for 24 bits
    const std::vector<uint32_t> grey = {0xFF101010, 0xFF202020, 0xFF303030, 0xFF404040};
    for (const char* folder : {"a", "b", "c", "d"}) fs::create_directory(dir_ / folder);
    // a/x.bmp is refused, so x.png goes to b/x.bmp and c/x.bmp loses it. After the forty fillers,
    // d/x.bmp loses it too, a/y.bmp is refused and b/y.bmp then takes y.png.
    std::vector<std::string> inputs = {
        write_bmp("a/x.bmp", refused).string(),
        write_bmp("b/x.bmp", rgb24_2x2()).string(),
        write_bmp("c/x.bmp", argb32(2, 2, grey)).string(),
    };
    std::vector<std::vector<uint32_t>> fillers;
    for (uint32_t i = 0; i < 40; ++i) {
        // Each filler is a 6 x 5 picture of two colours that differ from file to file.
        fillers.push_back(repeat_to({0xFF000000 | i * 0x030507, 0xFF800000 | i}, 6 * 5));
        inputs.push_back(write_bmp("f" + std::to_string(i) + ".bmp", argb32(6, 5, fillers.back())).string());
    }
    inputs.push_back(write_bmp("d/x.bmp", argb32(2, 2, grey)).string());
    inputs.push_back(write_bmp("a/y.bmp", refused).string());
    inputs.push_back(write_bmp("b/y.bmp", argb32(2, 2, grey)).string());

    std::vector<std::string> errs;
    std::vector<std::vector<std::vector<uint8_t>>> outputs;
    for (const char* jobs : {"1", "2", "5"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const fs::path out = dir_ / (std::string("out") + jobs);
        std::vector<std::string> args = {"-j", jobs, "--out-dir", out.string()};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const RunResult result = run(args);
        EXPECT_EQ(result.exit_code, 1);
        const std::vector<std::string> lines = lines_of(result.err);
        ASSERT_EQ(lines.size(), 4u) << "have \"" << result.err << "\", want four refusals";
        EXPECT_TRUE(starts_with(lines[0], inputs[0] + ": refused: ")) << lines[0];
        for (const size_t line : {1, 2}) {
            const std::string& loser = line == 1 ? inputs[2] : inputs[inputs.size() - 3];
            EXPECT_EQ(lines[line], loser + ": refused: " + (out / "x.png").string() + " was already written from " +
                                       inputs[1] + " in this run");
        }
        // The last line is the refusal of a/y.bmp, second from the end.
        EXPECT_TRUE(starts_with(lines[3], inputs[inputs.size() - 2] + ": refused: ")) << lines[3];
        expect_picture(out / "x.png", 2, 2, kRgb24_2x2);
        expect_picture(out / "y.png", 2, 2, grey);
        for (uint32_t i = 0; i < fillers.size(); ++i) {
            expect_picture(out / ("f" + std::to_string(i) + ".png"), 6, 5, fillers[i]);
        }
        std::string err = result.err;
        for (size_t at = err.find(out.string()); at != std::string::npos; at = err.find(out.string())) {
            err.replace(at, out.string().size(), "OUT");
        }
        errs.push_back(err);
        std::vector<std::vector<uint8_t>> files;
        for (const std::string& name : names_in(out)) files.push_back(read_bytes(out / name));
        outputs.push_back(files);
    }
    ASSERT_EQ(errs.size(), 3u);
    EXPECT_EQ(errs[1], errs[0]) << "have other messages on two threads";
    EXPECT_EQ(errs[2], errs[0]) << "have other messages on five threads";
    EXPECT_EQ(outputs[0].size(), fillers.size() + 2);
    EXPECT_TRUE(outputs[1] == outputs[0]) << "have other files on two threads";
    EXPECT_TRUE(outputs[2] == outputs[0]) << "have other files on five threads";
}

TEST_F(Bmp2Png, VerboseSaysWhatEachFileBecame) {
    const fs::path input = write_bmp("x.bmp", rgb24_2x2());
    const fs::path output = dir_ / "x.png";
    const RunResult result = run({"-v", input.string(), output.string()});
    EXPECT_EQ(result.exit_code, 0);
    // The four colours of the 2 x 2 picture make a 2-bit palette, and the byte count must match
    // the size of the file on disk.
    EXPECT_EQ(result.err, input.string() + " -> " + output.string() + ": 2 x 2, palette 2-bit, 4 colours, " +
                              std::to_string(fs::file_size(output)) + " bytes\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(Bmp2Png, VersionAndHelp) {
    RunResult result = run({"--version"});
    EXPECT_EQ(result.exit_code, 0);
    // PROJECT_VERSION comes from the build, and -V must print exactly the same line.
    EXPECT_EQ(result.out, std::string("bmp2png ") + PROJECT_VERSION + "\n");
    EXPECT_EQ(run({"-V"}).out, result.out);

    result = run({"--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    for (const char* piece : {"--out-dir", "--info", "--no-clobber", "--jobs", "--quiet", "--verbose", "--version",
                              "standard input", "Exit status", "  2  usage error"}) {
        EXPECT_NE(result.out.find(piece), std::string::npos) << "have --help without \"" << piece << "\"";
    }
}

// Every option --help lists is described in the installed man page too.
TEST_F(Bmp2Png, ManPageCoversEveryOptionOfTheHelp) {
    const std::string manual = read_text(BMP2PNG_MAN_PAGE);
    ASSERT_FALSE(manual.empty()) << "have no man page at " << BMP2PNG_MAN_PAGE;
    const std::string help = run({"--help"}).out;
    int options = 0;
    // Only lines that start "  -" are read; each leading word that begins with '-' counts as an
    // option, its trailing comma removed, and scanning stops at the first word that does not begin
    // with '-'.
    for (const std::string& line : lines_of(help)) {
        if (!starts_with(line, "  -")) continue;
        std::stringstream words(line);
        std::string word;
        while (words >> word && word[0] == '-') {
            if (word.back() == ',') word.pop_back();
            ++options;
            std::string escaped;  // roff writes a minus as \-
            for (char c : word) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(manual.find(escaped), std::string::npos) << "have no " << word << " in the man page";
        }
    }
    // A floor of ten options makes sure the parsing above found the option lines and did not pass
    // by checking nothing.
    EXPECT_GE(options, 10) << "have too few options read from --help:\n" << help;
}

TEST_F(Bmp2Png, MoreUsageErrors) {
    const fs::path good = write_bmp("good.bmp", rgb24_2x2());
    // Rows: zero jobs, a job count that is not a number, --jobs without a value, -q with -v, and
    // standard input under --out-dir and under --info.
    const std::vector<std::vector<std::string>> rows = {
        {"-j", "0", good.string(), "a.png"},
        {"-j", "x", good.string(), "a.png"},
        {"--jobs"},
        {"-q", "-v", good.string(), "a.png"},
        {"--out-dir", dir_.string(), "-"},
        {"--info", "-"},
    };
    for (const auto& args : rows) {
        std::string joined;
        for (const std::string& arg : args) joined += "[" + arg + "] ";
        SCOPED_TRACE(joined);
        const RunResult result = run(args);
        EXPECT_EQ(result.exit_code, 2) << "have exit " << result.exit_code << ", want 2";
        EXPECT_NE(result.err.find("usage: bmp2png"), std::string::npos) << "have stderr \"" << result.err << "\"";
    }
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"good.bmp"}) << "a usage error writes nothing";
}

// A V5 file with an embedded profile: the decoder hands it out byte for byte
// and the PNG carries it as iCCP.
TEST_F(Bmp2Png, EmbeddedColourProfileBecomesIccp) {
    // Offsets in the file: the 14-byte file header, then 56, 112 and 116 bytes into the V5 info
    // header.
    constexpr size_t kOffsetCsType = 14 + 56;
    constexpr size_t kOffsetProfileData = 14 + 112;
    constexpr size_t kOffsetProfileSize = 14 + 116;
    constexpr uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
    const std::vector<uint8_t> profile = make_icc_profile("RGB ");
    BmpSpec spec = rgb24_2x2();
    spec.info_size = 124;
    // The gap starts right after the 124-byte info header, which is why the profile offset written
    // below is 124.
    spec.gap = profile;  // between the header and the pixels
    std::vector<uint8_t> bytes = bmp_writer::build_bmp(spec);
    bmp_writer::put_u32(bytes, kOffsetCsType, kProfileEmbedded);
    bmp_writer::put_u32(bytes, kOffsetProfileData, 124);  // from the start of the info header
    bmp_writer::put_u32(bytes, kOffsetProfileSize, static_cast<uint32_t>(profile.size()));
    const fs::path input = dir_ / "profile.bmp";
    ASSERT_TRUE(bmp_writer::write_file(input.string(), bytes));

    // The file is first decoded in this process, so the decoder's own copy of the profile can be
    // compared before the tool is run.
    decode_bitmap(input.c_str());
    ASSERT_NE(decoder_state.loaded, FLAG_CLEAR) << "have the V5 file refused: " << decoder_state.refusal;
    const std::vector<uint8_t> decoded_profile(decoder_state.colour_profile.begin(),
                                               decoder_state.colour_profile.end());
    // The decoded pixels are released once the profile has been copied out of decoder_state.
    release_decoded_pixels();
    ASSERT_EQ(decoded_profile, profile) << "have " << decoded_profile.size()
                                        << " bytes of profile from the decoder, want the file's";

    const fs::path output = dir_ / "profile.png";
    RunResult result = run({input.string(), output.string()});
    ASSERT_EQ(result.exit_code, 0) << "stderr: " << result.err;
    EXPECT_EQ(result.err, "");
    const std::optional<PngFacts> facts = read_png_facts(output);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->icc_profile, profile) << "have no or another iCCP, want the file's profile";
    expect_picture(output, 2, 2, kRgb24_2x2);

    // A profile libpng refuses: the picture is written without it, with one
    // warning line, and none under -q.
    bmp_writer::put_u32(bytes, kOffsetProfileData + 0, 124);
    bytes[14 + 124 + 3] = 200;  // the profile's own length field no longer matches
    ASSERT_TRUE(bmp_writer::write_file(input.string(), bytes));
    result = run({input.string(), output.string()});
    EXPECT_EQ(result.exit_code, 0) << "stderr: " << result.err;
    EXPECT_EQ(lines_of(result.err).size(), 1u) << "have \"" << result.err << "\"";
    EXPECT_TRUE(starts_with(result.err, output.string() + ": warning: colour profile left out: ")) << result.err;
    EXPECT_TRUE(read_png_facts(output)->icc_profile.empty());
    // Under -q the warning is not printed, and the run still succeeds.
    result = run({"-q", input.string(), output.string()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
}

// A profile libpng knows as sRGB's own goes into the PNG as it is, as any
// other profile does (libpng would refuse to write it unless told).
TEST_F(Bmp2Png, KnownSrgbProfileBecomesIccpToo) {
    const fs::path input = fs::path(BMP_SHARED_DIR) / "bmpsuite" / "q" / "rgb24prof.bmp";
    // The file comes from a shared test collection; without BMP_SHARED_DIR the test is skipped.
    if (!fs::exists(input)) GTEST_SKIP() << "no " << input << " (set BMP_SHARED_DIR)";
    const std::vector<uint8_t> bytes = read_bytes(input);
    ASSERT_GE(bytes.size(), 14u + 124u);
    // Reads a little-endian 32-bit value; the top byte is cast before it is shifted so that the
    // shift is done on an unsigned value.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16) |
               static_cast<uint32_t>(bytes[at + 3]) << 24;
    };
    // The profile offset is counted from the start of the info header, which begins at byte 14.
    const size_t profile_at = 14 + size_t{u32(14 + 112)};
    const size_t profile_size = u32(14 + 116);
    ASSERT_LE(profile_at + profile_size, bytes.size());
    const std::vector<uint8_t> profile(bytes.begin() + static_cast<ptrdiff_t>(profile_at),
                                       bytes.begin() + static_cast<ptrdiff_t>(profile_at + profile_size));

    const fs::path output = dir_ / "prof.png";
    const RunResult result = run({input.string(), output.string()});
    ASSERT_EQ(result.exit_code, 0) << "stderr: " << result.err;
    EXPECT_EQ(result.err, "");
    const std::optional<PngFacts> facts = read_png_facts(output);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->icc_profile, profile) << "have no or another iCCP, want the file's profile";
}

// What a batch writes to a terminal: a progress line, rewritten in place
// and cleared at the end; none under -q, and none when stderr is a file
// (every other test).
TEST_F(Bmp2Png, BatchOnATerminalShowsProgress) {
    std::vector<std::string> inputs;
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) inputs.push_back(write_bmp(name, rgb24_2x2()).string());
    auto run_on_terminal = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {BMP2PNG_PATH};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--out-dir", (dir_ / "out").string()});
        args.insert(args.end(), inputs.begin(), inputs.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int terminal = -1;
        // forkpty gives the child a terminal as stdin, stdout and stderr, so the tool sees a
        // terminal; the parent reads everything written until read returns 0 or fails after the
        // child has closed it.
        const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (child == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        std::string seen;
        char buffer[256];
        for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(got));
        close(terminal);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "have status " << status;
        return seen;
    };
    // One thread counts every file in turn; with more, a count may be skipped.
    std::string shown = run_on_terminal({"-j", "1"});
    for (const char* step : {"bmp2png: 1 of 3 files", "bmp2png: 2 of 3 files", "bmp2png: 3 of 3 files"}) {
        EXPECT_NE(shown.find(step), std::string::npos) << "have \"" << shown << "\", want \"" << step << "\"";
    }
    shown = run_on_terminal({"-j", "3"});
    EXPECT_NE(shown.find("bmp2png: 3 of 3 files"), std::string::npos) << "have \"" << shown << "\"";
    // The output must end with a carriage return followed by the erase-to-end-of-line sequence, 4
    // bytes in all.
    EXPECT_TRUE(shown.size() >= 4 && shown.compare(shown.size() - 4, 4, "\r\033[K") == 0)
        << "have \"" << shown << "\", want the line cleared at the end";
    // Under -q nothing at all reaches the terminal, neither progress nor messages.
    EXPECT_EQ(run_on_terminal({"-q"}), "");
}

}  // namespace
