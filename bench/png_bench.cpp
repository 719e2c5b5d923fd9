// PNG output end to end (read the file, convert, write the PNG): the
// grafio program against Pillow (Image.open(f).save(out), and with
// optimize=True) and ImageMagick (convert f out.png), all on one core, in
// the same run. Prints CPU time and output bytes per file and tool, then
// the batch's ratios: speed against Pillow, bytes against Pillow's default,
// and the smallest level's bytes against Pillow's optimize=True.
//
//   png_bench [--rounds N] [--level N]... [--before GRAFIO] [--smoke] [FILE...]
//
// Without files it converts the batch PNG output is judged on: the seven
// 2048x2048 files of ../shared/bench-corpus/make-corpus.sh (made once, into
// the build folder) and two photographs of the corpus. --smoke converts
// samples/ once, to show the benchmark works. --level adds a column for
// grafio at another level; --before one for another grafio program, such as
// one built before a change.
//
// Times are CPU seconds (user + system) of each conversion, the median of
// the rounds: on a shared machine they move less than wall time. Pillow's
// are measured inside one Python process, so its start-up is not counted;
// each grafio and ImageMagick conversion is a process of its own, start-up
// included. The batch is also converted by one grafio process (convert
// --out-dir), as a folder would be.
//
// Then the filters: the true-colour files compressed at the default level
// with each filter on every row, and with the choice made per row, against
// the choice libpng makes for the same rows.
#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/bench_harness.h"
#include "grafio/grafio.h"
#include "tools/png_filter.h"
#include "tools/png_writer.h"

extern char** environ;

namespace grafio::bench {
namespace {

const std::string kSourceDir = GRAFIO_SOURCE_DIR;
const std::string kCorpusDir = GRAFIO_CORPUS_DIR;
const std::string kBatchCache = GRAFIO_BENCH_CACHE_DIR;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kConvert = "/usr/bin/convert";

// The batch: what make-corpus.sh writes at 2048x2048, less the extras
// (interlaced GIF, 4-bit and 3-plane PCX, 1- and 4-bit and RLE BMP).
const char* const kBatchFiles[] = {"gif1_2048x2048.gif", "gif4_2048x2048.gif",   "gif8_2048x2048.gif",
                                   "pcx8_2048x2048.pcx", "pcx1x4_2048x2048.pcx", "bmp8_2048x2048.bmp",
                                   "bmp24_2048x2048.bmp"};
const char* const kCorpusPhotos[] = {"wuffs/harvesters.gif", "wuffs/hibiscus.regular.gif"};

bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

uint64_t FileSize(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

uint64_t FolderSize(const std::string& folder) {
    uint64_t total = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') total += FileSize(folder + "/" + entry->d_name);
        ::closedir(dir);
    }
    return total;
}

// Runs `args` with its output thrown away and waits; its CPU seconds in
// `cpu`. False when it could not start or did not exit with 0.
bool RunTimed(const std::vector<std::string>& args, double& cpu) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return false;
    cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One Python process that saves with Pillow on request and answers with
// the CPU seconds the call took.
class PillowServer {
public:
    PillowServer() {
        static const char kScript[] =
            "import sys, time\n"
            "from PIL import Image\n"
            "for line in sys.stdin:\n"
            "    optimize, source, target = line.rstrip('\\n').split('\\t')\n"
            "    start = time.process_time()\n"
            "    try:\n"
            "        image = Image.open(source)\n"
            "        image.save(target, optimize=True) if optimize == '1' else image.save(target)\n"
            "        print(time.process_time() - start, flush=True)\n"
            "    except Exception as error:\n"
            "        print('failed', error, flush=True)\n";
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            ::execl(kPython, kPython, "-c", kScript, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        requests_ = ::fdopen(toChild[1], "w");
        answers_ = ::fdopen(fromChild[0], "r");
    }
    ~PillowServer() {
        if (requests_ != nullptr) std::fclose(requests_);
        if (answers_ != nullptr) std::fclose(answers_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool Save(const std::string& source, const std::string& target, bool optimize, double& cpu) {
        if (requests_ == nullptr || answers_ == nullptr) return false;
        std::fprintf(requests_, "%d\t%s\t%s\n", optimize ? 1 : 0, source.c_str(), target.c_str());
        std::fflush(requests_);
        char line[512];
        if (std::fgets(line, sizeof line, answers_) == nullptr) return false;
        char* end = nullptr;
        cpu = std::strtod(line, &end);
        return end != line;
    }

private:
    pid_t pid_ = -1;
    std::FILE* requests_ = nullptr;
    std::FILE* answers_ = nullptr;
};

struct Tool {
    std::string name;
    // Converts `source` into `target`; its CPU seconds in `cpu`.
    std::function<bool(const std::string& source, const std::string& target, double& cpu)> convert;
};

// Keeps this process and so every program it starts on one CPU, the first
// it may use.
void PinToOneCpu() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) std::printf("pinned to CPU %d\n", cpu);
        return;
    }
}

// The batch's files, made by make-corpus.sh on first use.
bool BatchFiles(std::vector<std::string>& files) {
    bool complete = true;
    for (const char* name : kBatchFiles) complete = complete && Exists(kBatchCache + "/" + name);
    if (!complete) {
        const std::string script = kSourceDir + "/../shared/bench-corpus/make-corpus.sh";
        if (!Exists(script)) {
            std::fprintf(stderr, "png_bench: no %s to make the batch with\n", script.c_str());
            return false;
        }
        std::printf("making the batch in %s (once)\n", kBatchCache.c_str());
        const std::string command = "SIZES=2048x2048 bash '" + script + "' '" + kBatchCache + "' >/dev/null";
        if (std::system(command.c_str()) != 0) return false;
    }
    for (const char* name : kBatchFiles) files.push_back(kBatchCache + "/" + name);
    for (const char* name : kCorpusPhotos) {
        if (Exists(kCorpusDir + "/" + name))
            files.push_back(kCorpusDir + "/" + name);
        else
            std::fprintf(stderr, "png_bench: %s/%s is missing; the batch goes on without it\n", kCorpusDir.c_str(),
                         name);
    }
    return true;
}

// ---- Filters --------------------------------------------------------------

// A 24- or 32-bit BMP as RGB rows, top first; false for anything else.
bool ReadTrueColour(const std::string& path, cli::PngHeader& header, std::vector<uint8_t>& rows) {
    GRAFIO_HGLOBAL handle = READBITMAPFILE(path.c_str());
    const auto* block = static_cast<const uint8_t*>(grafio_block_lock(handle));
    const size_t size = grafio_block_size(handle);
    const auto le = [&](size_t at, int bytes) {
        uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = value << 8 | block[at + i];
        return value;
    };
    bool read = false;
    if (block != nullptr && size >= 40 && le(0, 4) >= 40 && le(16, 4) == 0 && (le(14, 2) == 24 || le(14, 2) == 32)) {
        const uint32_t step = le(14, 2) / 8;
        const auto width = static_cast<uint32_t>(le(4, 4));
        const auto signedHeight = static_cast<int32_t>(le(8, 4));
        const uint32_t height = static_cast<uint32_t>(signedHeight < 0 ? -signedHeight : signedHeight);
        const size_t stride = (static_cast<size_t>(width) * step + 3) / 4 * 4;
        const size_t offset = le(0, 4);
        if (width > 0 && height > 0 && offset + stride * height <= size) {
            header.width = width;
            header.height = height;
            header.colourType = cli::PngColourType::Rgb;
            header.bitDepth = 8;
            rows.resize(static_cast<size_t>(width) * 3 * height);
            for (uint32_t y = 0; y < height; ++y) {
                const uint8_t* in = block + offset + stride * (signedHeight < 0 ? y : height - 1 - y);
                uint8_t* out = rows.data() + static_cast<size_t>(y) * width * 3;
                for (uint32_t x = 0; x < width; ++x, in += step, out += 3) {
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                }
            }
            read = true;
        }
    }
    grafio_block_unlock(handle);
    grafio_block_free(handle);
    return read;
}

size_t WrittenSize(const cli::PngHeader& header, const std::vector<uint8_t>& rows, cli::PngFilterChoice filter) {
    cli::PngMemorySink sink;
    cli::PngOptions options;
    options.filter = filter;
    cli::PngWriter writer(sink, options);
    const bool written = writer.Begin(header) &&
                         writer.WriteImage(cli::PngRows::InMemory(rows.data(), header.width * 3)) && writer.Finish();
    return written ? sink.bytes.size() : 0;
}

void WriteToMemory(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void Flush(png_structp) {}

// The filter libpng picks for each row with its defaults: the rows written
// with libpng, inflated again, and the filter byte of each read. Empty when
// libpng fails.
std::vector<uint8_t> LibpngFilters(const cli::PngHeader& header, const std::vector<uint8_t>& rows) {
    std::vector<uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> pointers(header.height);
    for (uint32_t y = 0; y < header.height; ++y)
        pointers[y] = const_cast<png_bytep>(rows.data()) + static_cast<size_t>(y) * header.width * 3;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &file, WriteToMemory, Flush);
    png_set_IHDR(png, info, header.width, header.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, pointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);

    std::vector<uint8_t> compressed;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = (uint32_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0)
            compressed.insert(compressed.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
        at += 12 + length;
    }
    const size_t lineBytes = static_cast<size_t>(header.width) * 3 + 1;
    std::vector<uint8_t> filtered(lineBytes * header.height);
    uLongf size = static_cast<uLongf>(filtered.size());
    if (uncompress(filtered.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK) return {};
    std::vector<uint8_t> filters;
    for (uint32_t y = 0; y < header.height; ++y) filters.push_back(filtered[y * lineBytes]);
    return filters;
}

// The choice GRAFIO makes for each row.
std::vector<uint8_t> GrafioFilters(const cli::PngHeader& header, const std::vector<uint8_t>& rows) {
    const size_t rowBytes = static_cast<size_t>(header.width) * 3;
    std::vector<uint8_t> zero(rowBytes), out(rowBytes), filters;
    for (uint32_t y = 0; y < header.height; ++y) {
        const uint8_t* row = rows.data() + y * rowBytes;
        filters.push_back(static_cast<uint8_t>(
            cli::PngFilterBest(row, y > 0 ? row - rowBytes : zero.data(), rowBytes, 3, out.data())));
    }
    return filters;
}

void CompareFilters(const std::vector<std::string>& files) {
    const struct {
        const char* name;
        cli::PngFilterChoice choice;
    } kChoices[] = {{"none", cli::PngFilterChoice::None},   {"sub", cli::PngFilterChoice::Sub},
                    {"up", cli::PngFilterChoice::Up},       {"average", cli::PngFilterChoice::Average},
                    {"paeth", cli::PngFilterChoice::Paeth}, {"per row", cli::PngFilterChoice::Adaptive}};
    std::printf("\n== Filters: bytes at the default level, each filter on every row and the choice per row\n");
    std::printf("%-24s", "file");
    for (const auto& choice : kChoices) std::printf(" %10s", choice.name);
    std::printf("   rows where libpng chooses otherwise\n");
    for (const std::string& file : files) {
        cli::PngHeader header;
        std::vector<uint8_t> rows;
        if (!ReadTrueColour(file, header, rows)) continue;
        std::printf("%-24s", BaseName(file).substr(0, 24).c_str());
        for (const auto& choice : kChoices) std::printf(" %10zu", WrittenSize(header, rows, choice.choice));
        const std::vector<uint8_t> ours = GrafioFilters(header, rows), theirs = LibpngFilters(header, rows);
        size_t differ = 0;
        for (size_t y = 0; y < ours.size() && y < theirs.size(); ++y) differ += ours[y] != theirs[y];
        std::printf("   %zu of %u%s\n", differ, header.height, theirs.size() == ours.size() ? "" : " (libpng failed)");
    }
}

struct Cell {
    std::vector<double> seconds;
    uint64_t bytes = 0;
    bool failed = false;
};

int Main(int argc, char** argv) {
    int rounds = 5;
    std::string before;
    std::vector<std::string> levels;
    std::vector<std::string> files;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--level" && i + 1 < argc) {
            levels.push_back(argv[++i]);
        } else if (arg == "--before" && i + 1 < argc) {
            before = argv[++i];
        } else if (arg == "--smoke") {
            smoke = true;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr,
                         "usage: png_bench [--rounds N] [--level N]... [--before GRAFIO] [--smoke] [FILE...]\n");
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (smoke) {
        rounds = 1;
        for (const char* name : {"grafio.gif", "grafio.pcx", "grafio.bmp"})
            files.push_back(kSourceDir + "/samples/" + name);
    }
    if (files.empty() && !BatchFiles(files)) return 1;
    PinToOneCpu();

    const std::string grafio = GRAFIO_CLI_PATH;
    PillowServer pillow;
    std::vector<Tool> tools = {
        {"grafio",
         [&](const std::string& in, const std::string& out, double& cpu) {
             return RunTimed({grafio, "convert", in, out}, cpu);
         }},
        {"grafio-12",
         [&](const std::string& in, const std::string& out, double& cpu) {
             return RunTimed({grafio, "convert", "--png-level", "12", in, out}, cpu);
         }},
    };
    const size_t kBefore = tools.size();
    if (!before.empty())
        tools.push_back({"before", [&](const std::string& in, const std::string& out, double& cpu) {
                             return RunTimed({before, "convert", in, out}, cpu);
                         }});
    for (const std::string& level : levels)
        tools.push_back({"grafio-" + level, [&, level](const std::string& in, const std::string& out, double& cpu) {
                             return RunTimed({grafio, "convert", "--png-level", level, in, out}, cpu);
                         }});
    tools.push_back({"Pillow", [&](const std::string& in, const std::string& out, double& cpu) {
                         return pillow.Save(in, out, false, cpu);
                     }});
    tools.push_back({"Pillow-opt", [&](const std::string& in, const std::string& out, double& cpu) {
                         return pillow.Save(in, out, true, cpu);
                     }});
    tools.push_back({"ImageMagick", [&](const std::string& in, const std::string& out, double& cpu) {
                         return RunTimed({kConvert, in, out}, cpu);
                     }});
    const size_t kGrafio = 0, kSmallest = 1, kPillow = tools.size() - 3, kPillowOptimized = tools.size() - 2;

    // Round after round, every tool on every file, in a new order each time,
    // so that drift in the machine's speed falls on all alike, and no tool
    // always follows the same one (ImageMagick leaves the caches cold and
    // free memory in pieces for whichever program comes next).
    ScratchDir scratch;
    std::vector<std::vector<Cell>> cells(files.size(), std::vector<Cell>(tools.size()));
    Cell batch;
    RoundOrder order(tools.size());
    // A round first that is not counted: the page cache, Pillow's plugins.
    for (int round = -1; round < rounds; ++round) {
        for (size_t f = 0; f < files.size(); ++f) {
            order.Shuffle();
            for (size_t step = 0; step < tools.size(); ++step) {
                const size_t t = order[step];
                const std::string out = scratch.File(std::to_string(t) + "-" + BaseName(files[f]) + ".png");
                ::unlink(out.c_str());
                double cpu = 0;
                Cell& cell = cells[f][t];
                if (!tools[t].convert(files[f], out, cpu)) {
                    if (!cell.failed)
                        std::fprintf(stderr, "%s failed on %s\n", tools[t].name.c_str(), files[f].c_str());
                    cell.failed = true;
                    continue;
                }
                if (round >= 0) cell.seconds.push_back(cpu);
                cell.bytes = FileSize(out);
            }
        }
        const std::string folder = scratch.File("batch" + std::to_string(round + 1));
        std::vector<std::string> args = {grafio, "convert", "--to", "png", "--out-dir", folder};
        args.insert(args.end(), files.begin(), files.end());
        double cpu = 0;
        if (!RunTimed(args, cpu)) {
            batch.failed = true;
            continue;
        }
        if (round >= 0) batch.seconds.push_back(cpu);
        batch.bytes = FolderSize(folder);
    }

    std::vector<double> totalSeconds(tools.size());
    std::vector<uint64_t> totalBytes(tools.size());
    std::printf("\n== PNG output, end to end, one core: CPU ms (median of %d) / output bytes\n", rounds);
    std::printf("%-24s", "file");
    for (const Tool& tool : tools) std::printf(" %21s", tool.name.c_str());
    std::printf("\n");
    for (size_t f = 0; f < files.size(); ++f) {
        std::printf("%-24s", BaseName(files[f]).substr(0, 24).c_str());
        for (size_t t = 0; t < tools.size(); ++t) {
            const double seconds = Median(cells[f][t].seconds);
            totalSeconds[t] += seconds;
            totalBytes[t] += cells[f][t].bytes;
            std::printf(" %8.1f %12llu", seconds * 1000, static_cast<unsigned long long>(cells[f][t].bytes));
        }
        std::printf("\n");
    }
    std::printf("%-24s", "total");
    for (size_t t = 0; t < tools.size(); ++t)
        std::printf(" %8.1f %12llu", totalSeconds[t] * 1000, static_cast<unsigned long long>(totalBytes[t]));
    std::printf("\n\n");
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("grafio (default level): %.2fx Pillow's speed; bytes %.4f of Pillow's\n",
                ratio(totalSeconds[kPillow], totalSeconds[kGrafio]),
                ratio(static_cast<double>(totalBytes[kGrafio]), static_cast<double>(totalBytes[kPillow])));
    std::printf("grafio --png-level 12:  %.2fx Pillow optimize=True's speed; bytes %.4f of its\n",
                ratio(totalSeconds[kPillowOptimized], totalSeconds[kSmallest]),
                ratio(static_cast<double>(totalBytes[kSmallest]), static_cast<double>(totalBytes[kPillowOptimized])));
    std::printf("grafio, one process for the batch: %.1f ms, %.2fx Pillow's speed; bytes %.4f of Pillow's\n",
                Median(batch.seconds) * 1000, ratio(totalSeconds[kPillow], Median(batch.seconds)),
                ratio(static_cast<double>(batch.bytes), static_cast<double>(totalBytes[kPillow])));
    if (!before.empty())
        std::printf("grafio (default level): %.2fx the speed of the one before; bytes %.4f of its\n",
                    ratio(totalSeconds[kBefore], totalSeconds[kGrafio]),
                    ratio(static_cast<double>(totalBytes[kGrafio]), static_cast<double>(totalBytes[kBefore])));
    if (batch.failed) std::fprintf(stderr, "the batch conversion failed\n");

    std::vector<std::string> trueColour;
    for (const std::string& file : files)
        if (file.size() > 4 && file.substr(file.size() - 4) == ".bmp") trueColour.push_back(file);
    if (!smoke)
        for (const char* name : {"wuffs/harvesters.bmp", "wuffs/hibiscus.regular.bmp"})
            if (Exists(kCorpusDir + "/" + name)) trueColour.push_back(kCorpusDir + "/" + name);
    CompareFilters(trueColour);

    bool failed = batch.failed;
    for (const auto& row : cells)
        for (const Cell& cell : row) failed = failed || cell.failed;
    return failed ? 1 : 0;
}

}  // namespace
}  // namespace grafio::bench

int main(int argc, char** argv) { return grafio::bench::Main(argc, argv); }
