// SPDX-License-Identifier: MIT
// The layer rules of ARCHITECTURE.md, held against what the code does: every
// #include line of every source folder, and every link CMake knows of. The
// table below is the one place the rules live; ARCHITECTURE.md states them in
// words, and a change to one belongs with a change to the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Headers of a window system or of the system that hosts windows; the layers
// below the display name none of them.
constexpr const char* kNoWindowSystem = "^(?!(SDL|SDL2/|X11/|xcb/|wayland|GL/|EGL/|windows\\.h)).*";
// The same, but the operating system's own header is fine (the clock reads
// the performance counter through it).
constexpr const char* kNoWindowToolkit = "^(?!(SDL|SDL2/|X11/|xcb/|wayland|GL/|EGL/)).*";
// The library's whole world: the C++ standard library, the C runtime's file
// calls, mincore (is the caller's buffer fresh memory?) and the compiler's
// vector intrinsics.
constexpr const char* kStandardOnly =
    "^([a-z_]+|fcntl\\.h|unistd\\.h|io\\.h|sys/stat\\.h|sys/types\\.h|sys/mman\\.h|[a-z]*intrin\\.h|"
    "arm_neon\\.h)$";
constexpr const char* kAnything = ".*";
constexpr const char* kNothing = "(?!)";
constexpr const char* kNoWindowLibrary = "^(?!.*(SDL|X11|Xrandr|Xext|user32|gdi32)).*";

struct Layer {
    const char* name;    // as ARCHITECTURE.md calls it
    const char* folder;  // glob: * is one path component; the first layer that matches a file wins
    // Project headers it may include, as globs over the include's path from
    // the root ("raster/graphics.h", "system/*"); its own folder always.
    std::vector<const char*> includes;
    const char* outside_headers;  // regex over <...> headers that are not the project's
    std::vector<const char*> links;  // layers (or single targets) it may link or take objects from
    const char* outside_libraries;   // regex over the outside libraries it may link
};

const std::vector<Layer>& layers() {
    static const std::vector<Layer> table = {
        {"library", "bmpdecode/", {}, kStandardOnly, {}, kNothing},
        {"record", "decoder/",
         {"bmpdecode/bmpdecode.h", "raster/graphics.h", "raster/image_fill.h", "system/*"},
         kNoWindowSystem, {"library", "system"}, kNothing},
        // The file facility may open through the library's regular-file path.
        {"system", "system/", {"bmpdecode/bmpdecode.h"}, kNoWindowToolkit, {"library"}, "^Threads::Threads$"},
        {"raster", "raster/", {"system/*"}, kNoWindowSystem, {"system"}, "^Threads::Threads$"},
        // SDL on Linux runs over Xlib, and shares the native back end's Xlib
        // pieces: the watch on a broken connection and the primary display's mode.
        {"SDL back end", "display/sdl/",
         {"display/*", "display/x11/x_lost_connection.h", "display/x11/x_primary_mode.h", "raster/display.h",
          "raster/graphics.h", "system/*"},
         kAnything, {"display core", "raster", "system", "x11_shared"}, kAnything},
        // Any folder under display/ is a back end: its own folder, the core's
        // headers, the raster's seam that the core's header carries, and the
        // raster's storage for a frame the size of the screen.
        {"back end", "display/*/",
         {"display/*", "raster/display.h", "raster/graphics.h", "raster/pixel_memory.h", "system/*"},
         kAnything, {"display core", "raster", "system"}, kAnything},
        // The core names no toolkit; Windows' own header only to end the process.
        {"display core", "display/", {"raster/display.h", "raster/graphics.h", "system/*"},
         kNoWindowToolkit, {"raster", "system"}, "^Threads::Threads$"},
        // The loop draws what the scene hands it and never reads the decoder record.
        {"animation loop", "showcase/animation.cpp", {"showcase/showcase.h", "raster/graphics.h", "system/*"},
         kNoWindowSystem, {}, kNothing},
        {"showcase", "showcase/",
         {"decoder/*", "raster/graphics.h", "system/*", "display/display_settings.h"},
         kNoWindowSystem, {"record", "system", "display core", "back end", "SDL back end"}, kNoWindowLibrary},
        // bmp2png names the raster's pixel word and nothing else of it; it links no raster.
        {"bmp2png", "tools/bmp2png/", {"bmpdecode/bmpdecode.h", "raster/graphics.h"}, kAnything,
         {"library"}, kAnything},
        {"BMP writer", "tools/bmp_writer/", {}, kStandardOnly, {}, kNothing},
        {"sample painter", "tools/make_samples/", {"tools/bmp_writer/*"}, kStandardOnly,
         {"BMP writer"}, kNothing},
        {"screenshot tool", "tools/xshot/", {}, kAnything, {}, kAnything},
        {"example", "examples/", {"bmpdecode/bmpdecode.h"}, kStandardOnly, {"library"}, kNothing},
        {"WebAssembly package", "js/", {"bmpdecode/bmpdecode.h"}, kAnything,
         {"library"}, kAnything},
        // Tests, benchmarks and fuzz targets may reach into any layer; no layer
        // above reaches into them.
        {"tests", "tests/", {"**"}, kAnything, {"*"}, kAnything},
        {"benchmarks", "bench/", {"**"}, kAnything, {"*"}, kAnything},
        {"fuzz targets", "fuzz/", {"**"}, kAnything, {"*"}, kAnything},
    };
    return table;
}

// Known breaches on their way out, each with the file and the include. One
// that no longer matches anything fails the test, so the list only shrinks.
struct Exemption {
    const char* file;
    const char* include;
};
const std::vector<Exemption> kExemptions = {
    // The package reads its bytes from JavaScript through a source of its own,
    // so that a file is never copied whole into the module's memory; the
    // public face offers no such source yet.
    {"js/src/glue.cpp", "../../bmpdecode/src/internal.h"},
};

std::string glob_to_regex(const std::string& glob) {
    std::string out = "^";
    for (size_t i = 0; i < glob.size(); ++i) {
        const char c = glob[i];
        if (c == '*' && i + 1 < glob.size() && glob[i + 1] == '*') {
            out += ".*";
            ++i;
        } else if (c == '*') {
            out += "[^/]*";
        } else if (std::string("\\^$.|?+()[]{}").find(c) != std::string::npos) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

bool glob_matches(const std::string& glob, const std::string& path) {
    return std::regex_match(path, std::regex(glob_to_regex(glob) + "$"));
}

// The layer a file or folder belongs to, and the folder it matched (a back
// end's own folder, say); null for a place that is on no map.
const Layer* layer_of(const std::string& path, std::string* folder = nullptr) {
    for (const Layer& layer : layers()) {
        std::smatch match;
        if (std::regex_search(path, match, std::regex(glob_to_regex(layer.folder)))) {
            if (folder) *folder = match[0];
            return &layer;
        }
    }
    return nullptr;
}

// The project's top-level folders, which tell a project include from an outside one.
using Exists = std::function<bool(const std::string&)>;

struct IncludeLine {
    int line;
    bool angle;
    std::string name;
};

std::vector<IncludeLine> include_lines(const std::string& text) {
    static const std::regex pattern(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<IncludeLine> found;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::smatch match;
        if (std::regex_search(line, match, pattern)) found.push_back({number, match[1] == "<", match[2]});
    }
    return found;
}

// The include as a path from the root when it names a project file: quoted
// names are looked up beside the file first, as the compiler does.
std::string project_path(const std::string& file, const IncludeLine& include, const Exists& exists,
                         const std::set<std::string>& top_folders) {
    if (!include.angle) {
        const std::string beside =
            (fs::path(file).parent_path() / include.name).lexically_normal().generic_string();
        if (exists(beside)) return beside;
    }
    const std::string first = include.name.substr(0, include.name.find('/'));
    if (include.name.find('/') != std::string::npos && top_folders.count(first)) return include.name;
    return {};
}

std::string include_verdict(const std::string& file, const IncludeLine& include, const Exists& exists,
                            const std::set<std::string>& top_folders) {
    std::string folder;
    const Layer* layer = layer_of(file, &folder);
    const std::string where = file + ":" + std::to_string(include.line) + ": ";
    if (!layer) return where + "is in a folder that is on no map: add it to the table and to ARCHITECTURE.md";
    const std::string shown = include.angle ? "<" + include.name + ">" : "\"" + include.name + "\"";
    const std::string path = project_path(file, include, exists, top_folders);
    if (path.empty()) {
        if (std::regex_match(include.name, std::regex(layer->outside_headers))) return {};
        return where + "includes " + shown + ", an outside header the " + layer->name + " may not use";
    }
    std::string include_folder;
    if (layer_of(path, &include_folder) == layer && include_folder == folder) return {};
    for (const char* allowed : layer->includes) {
        if (glob_matches(allowed, path)) return {};
    }
    return where + "includes " + shown + ", which the " + layer->name + " may not use";
}

std::vector<std::string> check_file(const std::string& file, const std::string& text, const Exists& exists,
                                    const std::set<std::string>& top_folders,
                                    std::set<size_t>* used_exemptions) {
    std::vector<std::string> violations;
    for (const IncludeLine& include : include_lines(text)) {
        std::string verdict = include_verdict(file, include, exists, top_folders);
        if (verdict.empty()) continue;
        for (size_t i = 0; i < kExemptions.size(); ++i) {
            if (file == kExemptions[i].file && include.name == kExemptions[i].include) {
                if (used_exemptions) used_exemptions->insert(i);
                verdict.clear();
            }
        }
        if (!verdict.empty()) violations.push_back(verdict);
    }
    return violations;
}

// Link graph lines, as tests/architecture/CMakeLists.txt writes them:
// "target folder =project_target +outside_library ...".
std::vector<std::string> check_links(const std::string& graph) {
    struct Target {
        std::string folder;
        std::vector<std::string> edges;
    };
    std::map<std::string, Target> targets;
    std::istringstream lines(graph);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        Target target;
        if (!(words >> name >> target.folder)) continue;
        for (std::string edge; words >> edge;) target.edges.push_back(edge);
        targets[name] = target;
    }
    std::vector<std::string> violations;
    for (const auto& [name, target] : targets) {
        std::string folder;
        const Layer* layer = layer_of(target.folder + "/", &folder);
        if (!layer) {
            violations.push_back("target " + name + " in " + target.folder + "/ is in a folder that is on no map");
            continue;
        }
        for (const std::string& edge : target.edges) {
            const std::string other = edge.substr(1);
            if (edge[0] == '+') {
                if (!std::regex_match(other, std::regex(layer->outside_libraries)))
                    violations.push_back("target " + name + " (" + layer->name + ") links " + other +
                                         ", an outside library the " + layer->name + " may not use");
                continue;
            }
            const auto found = targets.find(other);
            if (found == targets.end()) continue;  // a target made outside the tree's own folders
            std::string other_folder;
            const Layer* other_layer = layer_of(found->second.folder + "/", &other_folder);
            if (!other_layer || other_folder == folder) continue;
            const bool allowed = std::any_of(layer->links.begin(), layer->links.end(), [&](const char* link) {
                return std::string(link) == "*" || other_layer->name == std::string(link) || other == link;
            });
            if (!allowed)
                violations.push_back("target " + name + " (" + layer->name + ") links " + other + " (" +
                                     other_layer->name + "), which the " + layer->name + " may not use");
        }
    }
    return violations;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool is_source(const fs::path& path) {
    static const std::set<std::string> extensions = {".h", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inc"};
    return extensions.count(path.extension().string()) != 0;
}

const fs::path kRoot = BMP_SOURCE_ROOT;

std::set<std::string> top_folders() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(kRoot)) {
        if (entry.is_directory()) names.insert(entry.path().filename().string());
    }
    return names;
}

// Build trees and outside packages hold sources that are not the project's.
bool skipped_folder(const fs::path& folder) {
    const std::string name = folder.filename().string();
    return name.empty() || name[0] == '.' || name == "node_modules" || fs::exists(folder / "CMakeCache.txt") ||
           (folder.parent_path() == kRoot && (name.rfind("build", 0) == 0 || name == "out"));
}

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(Layers, EveryIncludeLineKeepsToTheTable) {
    const std::set<std::string> folders = top_folders();
    const Exists exists = [](const std::string& path) { return fs::is_regular_file(kRoot / path); };
    std::vector<std::string> violations;
    std::set<size_t> used_exemptions;
    std::set<std::string> layers_seen;
    for (auto it = fs::recursive_directory_iterator(kRoot); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory()) {
            if (skipped_folder(it->path())) it.disable_recursion_pending();
            continue;
        }
        if (!is_source(it->path()) || it->path().parent_path() == kRoot) continue;
        const std::string file = it->path().lexically_relative(kRoot).generic_string();
        if (const Layer* layer = layer_of(file)) layers_seen.insert(layer->name);
        for (std::string& v : check_file(file, read_text(it->path()), exists, folders, &used_exemptions))
            violations.push_back(std::move(v));
    }
    for (size_t i = 0; i < kExemptions.size(); ++i) {
        if (!used_exemptions.count(i))
            violations.push_back(std::string(kExemptions[i].file) + " no longer includes \"" +
                                 kExemptions[i].include + "\": remove its exemption from the table");
    }
    // A walk that found nothing would pass; these layers are always there.
    for (const char* name :
         {"library", "record", "raster", "display core", "back end", "system", "showcase", "animation loop"})
        EXPECT_TRUE(layers_seen.count(name)) << "no source file of the " << name << " was found under " << kRoot;
    EXPECT_TRUE(violations.empty()) << join(violations);
}

TEST(Layers, EveryLinkKeepsToTheTable) {
    const std::string graph = read_text(BMP_LINK_GRAPH);
    // The graph must hold the layers' own targets, or an empty file would pass.
    for (const char* target : {"bmpdecode ", "bitmap_decoder ", "raster ", "display_core ", "system "})
        ASSERT_NE(("\n" + graph).find(std::string("\n") + target), std::string::npos)
            << target << "missing from " << BMP_LINK_GRAPH;
    const std::vector<std::string> violations = check_links(graph);
    EXPECT_TRUE(violations.empty()) << join(violations);
}

// The checks themselves, on files and graphs made up for the purpose: each
// forbidden use below is one the real tree must never grow.
TEST(Layers, ForbiddenUsesAreNamed) {
    const std::set<std::string> folders = {"bmpdecode", "decoder", "raster", "display",
                                           "system",    "showcase", "tools", "tests"};
    const std::set<std::string> files = {"bmpdecode/src/internal.h", "display/x11/x11_keys.h"};
    const Exists exists = [&](const std::string& path) { return files.count(path) != 0; };
    struct Case {
        const char* file;
        const char* line;
        bool allowed;
    };
    const Case cases[] = {
        {"raster/raster.cpp", "#include \"display/display_core.h\"", false},
        {"raster/raster.cpp", "#include <SDL.h>", false},
        {"raster/damage.cpp", "#include \"raster/graphics.h\"", true},
        {"bmpdecode/src/file.cpp", "#include \"internal.h\"", true},
        {"bmpdecode/src/file.cpp", "#include \"raster/graphics.h\"", false},
        {"bmpdecode/src/file.cpp", "#include <png.h>", false},
        {"bmpdecode/src/file.cpp", "#include <immintrin.h>", true},
        {"decoder/bitmap_reader.cpp", "#include \"bmpdecode/src/internal.h\"", false},
        {"decoder/bitmap_reader.cpp", "#include \"display/display_core.h\"", false},
        {"display/x11/display_x11.cpp", "#include \"display/display_core.h\"", true},
        {"display/x11/display_x11.cpp", "#include \"x11_keys.h\"", true},
        {"display/x11/display_x11.cpp", "#include <X11/extensions/XShm.h>", true},
        {"display/x11/display_x11.cpp", "#include \"display/sdl/sdl_video.h\"", false},
        {"display/x11/display_x11.cpp", "#include \"raster/blend_kernels.h\"", false},
        {"display/x11/display_x11.cpp", "#include \"decoder/bitmap_decoder.h\"", false},
        {"display/display_core.cpp", "#include \"display/x11/x11_keys.h\"", false},
        {"display/sdl/sdl_video.h", "#include \"display/x11/x_lost_connection.h\"", true},
        {"display/sdl/display_sdl.cpp", "#include \"display/x11/x11_keys.h\"", false},
        {"display/win32/display_win32.cpp", "#include \"display/x11/x_primary_mode.h\"", false},
        {"display/display_core.cpp", "#include <X11/Xlib.h>", false},
        {"showcase/scene.cpp", "#include \"display/display_core.h\"", false},
        {"showcase/scene.cpp", "#include \"decoder/bitmap_decoder.h\"", true},
        {"showcase/animation.cpp", "#include \"decoder/bitmap_decoder.h\"", false},
        {"showcase/animation.cpp", "#include \"showcase/showcase.h\"", true},
        {"showcase/scene.cpp", "#include \"bmpdecode/bmpdecode.h\"", false},
        {"showcase/scene.cpp", "#include \"tests/support/raster_differential.h\"", false},
        {"tools/bmp2png/info.cpp", "#include \"decoder/bitmap_decoder.h\"", false},
        {"widgets/button.cpp", "#include <vector>", false},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> found = check_file(c.file, c.line, exists, folders, nullptr);
        EXPECT_EQ(found.empty(), c.allowed) << c.file << ": " << c.line << "\n" << join(found);
        if (!found.empty()) {
            EXPECT_NE(found[0].find(c.file), std::string::npos) << found[0];
        }
    }

    const std::vector<std::string> links = check_links(
        "bmpdecode bmpdecode +SDL2::SDL2\n"
        "raster raster =display_sdl\n"
        "display_sdl display/sdl =display_core =raster =system +SDL2::SDL2\n"
        "display_x11 display/x11 =display_sdl\n"
        "x11_shared display/x11 +X11::X11\n"
        "display_sdl2 display/sdl =x11_shared =display_core\n"
        "display_core display =system\n"
        "system system +Threads::Threads\n"
        "bitmap_decoder decoder =bmpdecode\n");
    EXPECT_EQ(links.size(), 3u) << join(links);
    for (const char* named : {"bmpdecode (library) links SDL2::SDL2", "raster (raster) links display_sdl",
                              "display_x11 (back end) links display_sdl"}) {
        EXPECT_NE(join(links).find(named), std::string::npos) << named << "\n" << join(links);
    }
}

}  // namespace
