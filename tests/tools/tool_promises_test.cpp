// SPDX-License-Identifier: MIT
// What the help texts and man pages of bmp2png and make_samples promise and
// no other test holds them to: "--" ends the options, -j takes 1 to 256 in
// each spelling, outputs that are dangling links or terminals and a
// terminal as standard input or output are refused with one line, root
// replacing a file gives it back to its owner, and make_samples's own exit
// statuses and "--".
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/bmp_writer/bmp_writer.h"

namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

size_t line_count(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Where a run's standard streams come from and go: a file by name, or an
// open descriptor (a terminal); by default /dev/null in and files out.
struct Streams {
    std::string stdin_path = "/dev/null";
    int stdin_fd = -1;
    int stdout_fd = -1;
};

class ToolPromises : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tool_promises.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path write_bmp(const std::string& name) {
        bmp_writer::BmpSpec spec;
        spec.width = 2;
        spec.height = 2;
        spec.bit_count = 24;
        spec.pixel_data = bmp_writer::pack_rows({0x112233, 0x445566, 0x778899, 0xAABBCC}, 2, 2, 24);
        const fs::path path = dir_ / name;
        EXPECT_TRUE(bmp_writer::write_file(path.string(), bmp_writer::build_bmp(spec)));
        return path;
    }

    // Runs the program in the test's folder, so that names may be relative.
    Outcome run(const std::string& program, const std::vector<std::string>& args, const Streams& streams = {}) {
        std::vector<std::string> copies = {program};
        copies.insert(copies.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const std::string out_path = (dir_ / ".out").string();
        const std::string err_path = (dir_ / ".err").string();
        const pid_t child = fork();
        if (child == 0) {
            const int in = streams.stdin_fd >= 0 ? streams.stdin_fd : open(streams.stdin_path.c_str(), O_RDONLY);
            const int out = streams.stdout_fd >= 0 ? streams.stdout_fd
                                                   : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
                chdir(dir_.c_str()) != 0) {
                _exit(127);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        Outcome outcome;
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) return outcome;
        outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.out = read_text(out_path);
        outcome.err = read_text(err_path);
        fs::remove(out_path);
        fs::remove(err_path);
        return outcome;
    }

    Outcome bmp2png(const std::vector<std::string>& args, const Streams& streams = {}) {
        return run(BMP2PNG_PATH, args, streams);
    }

    bool is_png(const fs::path& path) { return read_text(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

    fs::path dir_;
};

// After "--" a name that starts with '-' is a file, for input and output;
// before it, the same name is an unknown option and a usage error.
TEST_F(ToolPromises, Bmp2PngDoubleDashEndsTheOptions) {
    write_bmp("-in.bmp");
    Outcome outcome = bmp2png({"-in.bmp", "-out.png"});
    EXPECT_EQ(outcome.exit_code, 2) << "have " << outcome.exit_code << " for an unknown option, want 2";
    EXPECT_FALSE(fs::exists(dir_ / "-out.png"));

    outcome = bmp2png({"-v", "--", "-in.bmp", "-out.png"});
    EXPECT_EQ(outcome.exit_code, 0) << "stderr: " << outcome.err;
    EXPECT_TRUE(is_png(dir_ / "-out.png")) << "have no PNG under the name given after --";
    EXPECT_EQ(line_count(outcome.err), 1u) << "have \"" << outcome.err << "\": -v before -- still counts";

    outcome = bmp2png({"--out-dir", "-pngs", "--", "-in.bmp"});
    EXPECT_EQ(outcome.exit_code, 0) << "stderr: " << outcome.err;
    EXPECT_TRUE(is_png(dir_ / "-pngs" / "-in.png"));
}

// "-j, --jobs N: 1 to 256", as -j N, -jN, --jobs N and --jobs=N.
TEST_F(ToolPromises, Bmp2PngJobsTakeOneTo256InEverySpelling) {
    write_bmp("in.bmp");
    struct Row {
        std::vector<std::string> jobs;
        int want_exit;
    };
    const Row rows[] = {
        {{"-j", "1"}, 0},      {{"-j256"}, 0},        {{"--jobs", "256"}, 0}, {{"--jobs=7"}, 0},
        {{"-j", "257"}, 2},    {{"--jobs=0"}, 2},     {{"-j-1"}, 2},          {{"--jobs="}, 2},
        {{"-j", "1.5"}, 2},    {{"--jobs=10000"}, 2},
    };
    for (const Row& row : rows) {
        std::string shown;
        for (const std::string& arg : row.jobs) shown += arg + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> args = row.jobs;
        args.insert(args.end(), {"--out-dir", "out", "in.bmp"});
        const Outcome outcome = bmp2png(args);
        EXPECT_EQ(outcome.exit_code, row.want_exit) << "stderr: " << outcome.err;
        EXPECT_EQ(fs::exists(dir_ / "out" / "in.png"), row.want_exit == 0);
        if (row.want_exit == 2) {
            EXPECT_NE(outcome.err.find("usage: bmp2png"), std::string::npos) << "have \"" << outcome.err << "\"";
        }
        fs::remove_all(dir_ / "out");
    }
}

// Outputs that must be refused with one line and exit status 1, leaving
// what was there: a dangling link, a terminal by name, standard output on
// a terminal; and standard input on a terminal.
TEST_F(ToolPromises, Bmp2PngRefusesDanglingLinksAndTerminals) {
    write_bmp("in.bmp");
    fs::create_symlink("nowhere.png", dir_ / "dangling.png");
    int master = -1;
    int terminal = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &terminal, name, nullptr, nullptr), 0);

    struct Row {
        const char* what;
        std::vector<std::string> args;
        Streams streams;
        std::string want_line;
    };
    Streams stdout_terminal;
    stdout_terminal.stdout_fd = terminal;
    Streams stdin_terminal;
    stdin_terminal.stdin_fd = terminal;
    const Row rows[] = {
        {"a dangling link", {"in.bmp", "dangling.png"}, {},
         "dangling.png: cannot write PNG: a symbolic link to nothing; remove it or name another file"},
        {"a terminal by name", {"in.bmp", name}, {}, std::string(name) + ": cannot write PNG: is a terminal"},
        {"standard output on a terminal", {"in.bmp", "-"}, stdout_terminal,
         "standard output: cannot write PNG: standard output is a terminal; redirect it to a file or a pipe"},
        {"standard input on a terminal", {"-", "out.png"}, stdin_terminal,
         "standard input: refused: standard input is a terminal; pipe or redirect a BMP file into it"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Outcome outcome = bmp2png(row.args, row.streams);
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_EQ(outcome.err, row.want_line + "\n");
    }
    close(master);
    close(terminal);
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.png"));
    EXPECT_FALSE(fs::exists(dir_ / "nowhere.png")) << "have the dangling link's target made";
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
}

// "An existing file keeps its mode (and, under root, its owner)."
TEST_F(ToolPromises, Bmp2PngRunByRootGivesAReplacedFileBackToItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
    write_bmp("in.bmp");
    const fs::path target = dir_ / "theirs.png";
    std::ofstream(target) << "someone else's";
    ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    const Outcome outcome = bmp2png({"in.bmp", "theirs.png"});
    ASSERT_EQ(outcome.exit_code, 0) << "stderr: " << outcome.err;
    struct stat status {};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_TRUE(is_png(target));
    EXPECT_EQ(status.st_uid, kNobody) << "have owner " << status.st_uid << ", want the file's own";
    EXPECT_EQ(status.st_gid, kNobody) << "have group " << status.st_gid << ", want the file's own";
    EXPECT_EQ(status.st_mode & 07777, 0604u);
}

#ifdef MAKE_SAMPLES_PATH
// make_samples: 0 written, 1 a file could not be written, 2 usage error;
// after "--" the folder may start with '-'; --version names the version.
TEST_F(ToolPromises, MakeSamplesExitStatusesAndDoubleDash) {
    std::ofstream(dir_ / "plain") << "a file, not a folder";
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int want_exit;
        const char* want_folder;  // holds the ten files afterwards; nullptr: none
    };
    const Row rows[] = {
        {"a folder starting with '-' after --", {"--", "-samples"}, 0, "-samples"},
        {"the same without --", {"-samples2"}, 2, nullptr},
        {"below a plain file", {"plain/samples"}, 1, nullptr},
        {"two folders", {"a", "b"}, 2, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Outcome outcome = run(MAKE_SAMPLES_PATH, row.args);
        EXPECT_EQ(outcome.exit_code, row.want_exit) << "stderr: " << outcome.err;
        if (row.want_exit != 0) {
            EXPECT_FALSE(outcome.err.empty()) << "have a failure without a word";
        }
        if (row.want_folder != nullptr) {
            size_t files = 0;
            for (const auto& entry : fs::directory_iterator(dir_ / row.want_folder)) files += entry.path().extension() == ".bmp";
            EXPECT_EQ(files, 10u);
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "-samples2"));
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    const Outcome version = run(MAKE_SAMPLES_PATH, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, std::string("make_samples ") + PROJECT_VERSION + "\n");
}
#endif

}  // namespace
