// Every frame of an animated GIF of 120 frames (ImageMagick, 400x300, a
// plasma turning by 3 degrees a frame), once as whole frames and once
// optimised into rectangles with transparency: the animation reader
// (grafio_gif_open and grafio_gif_next_frame, every canvas touched)
// against stb_image's stbi_load_gif_from_memory and Pillow's frame
// iteration (each frame converted to RGBA), in the same run. The goal is
// at least 3x the faster rival on each file.
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "bench/bench_files.h"
#include "bench/bench_harness.h"
#include "grafio/grafio.h"

namespace grafio::bench {
namespace {

constexpr double kGoal = 3.0;
volatile uint32_t sink;  // keeps the canvas reads

bool ReadGrafio(const std::string& path) {
    grafio_gif* gif = grafio_gif_open(path.c_str());
    if (gif == nullptr) return false;
    const size_t bytes = size_t{grafio_gif_screen_width(gif)} * grafio_gif_screen_height(gif) * 4;
    GRAFIO_GIF_FRAME frame;
    uint32_t sum = 0;
    size_t frames = 0;
    while (grafio_gif_next_frame(gif, &frame)) {
        sum += frame.canvas[bytes / 2] + frame.canvas[bytes - 1];
        ++frames;
    }
    sink = sum;
    grafio_gif_close(gif);
    return frames > 100;
}

std::map<std::string, std::vector<uint8_t>>& Files() {
    static std::map<std::string, std::vector<uint8_t>> files;
    return files;
}

bool ReadStb(const std::string& path) {
    const std::vector<uint8_t>& bytes = Files()[path];
    int* delays = nullptr;
    int width = 0, height = 0, frames = 0, channels = 0;
    stbi_uc* pixels = stbi_load_gif_from_memory(bytes.data(), static_cast<int>(bytes.size()), &delays, &width, &height,
                                                &frames, &channels, 4);
    if (pixels != nullptr) sink = pixels[static_cast<size_t>(width) * height * 4 * frames - 1];
    stbi_image_free(pixels);
    stbi_image_free(delays);
    return pixels != nullptr && frames > 100;
}

// Pillow's median time per file in ms, measured by Python itself over
// `rounds` reads; negative when it could not run.
double PillowMs(const std::string& path, int rounds) {
    std::ostringstream command;
    command << "/usr/bin/python3 -c \"\n"
               "import sys, time\n"
               "from PIL import Image, ImageSequence\n"
               "times = []\n"
               "for _ in range("
            << rounds
            << "):\n"
               "    start = time.perf_counter()\n"
               "    with Image.open(sys.argv[1]) as im:\n"
               "        n = sum(1 for frame in ImageSequence.Iterator(im) if frame.convert('RGBA'))\n"
               "    times.append(time.perf_counter() - start)\n"
               "times.sort()\n"
               "print(times[len(times) // 2] * 1000, n)\n"
               "\" '"
            << path << "'";
    std::FILE* pipe = ::popen(command.str().c_str(), "r");
    if (pipe == nullptr) return -1;
    double ms = -1;
    int frames = 0;
    if (std::fscanf(pipe, "%lf %d", &ms, &frames) != 2 || frames < 100) ms = -1;
    ::pclose(pipe);
    return ms;
}

bool MakeAnimations(const std::string& full, const std::string& optimised) {
    const std::string make =
        "/usr/bin/convert -seed 3 -size 400x300 plasma:fractal -duplicate 119 "
        "-distort SRT '%[fx:t*3]' -set delay 4 -loop 0 +dither -remap netscape: '" +
        full + "'";
    const std::string optimise = "/usr/bin/convert '" + full + "' -layers Optimize '" + optimised + "'";
    return std::system(make.c_str()) == 0 && std::system(optimise.c_str()) == 0;
}

}  // namespace
}  // namespace grafio::bench

int main() {
    using namespace grafio::bench;
    ScratchDir dir;
    const std::string full = dir.File("turning-full.gif"), optimised = dir.File("turning-optimised.gif");
    std::printf("making two animations of 120 frames with ImageMagick...\n");
    if (!MakeAnimations(full, optimised)) {
        std::fprintf(stderr, "cannot make the animations with /usr/bin/convert\n");
        return 1;
    }
    const std::vector<std::string> files = {full, optimised};
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        Files()[file].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::vector<Decoder> decoders = {{"grafio", ReadGrafio}, {"stb_image", ReadStb}};
    const auto results = Compare(files, decoders, 7, 1000);
    Report("GIF animation, every frame: speed relative to stb_image", results, decoders, 1);

    std::printf("\n== against the faster of stb_image and Pillow (goal %.1fx)\n", kGoal);
    bool allMet = true;
    for (size_t i = 0; i < results.size(); ++i) {
        const double ours = results[i].medianMs[0], stb = results[i].medianMs[1];
        const double pillow = PillowMs(files[i], 7);
        const double faster = pillow > 0 && pillow < stb ? pillow : stb;
        const double ratio = faster / ours;
        allMet = allMet && ratio >= kGoal;
        const std::string name = files[i].substr(files[i].find_last_of('/') + 1);
        std::printf("%-24s grafio %8.2f ms  stb_image %8.2f ms  Pillow %8.2f ms  %.2fx the faster  %s\n", name.c_str(),
                    ours, stb, pillow, ratio, ratio >= kGoal ? "met" : "NOT met");
    }
    std::printf("\nanimation goal: %s\n", allMet ? "met" : "NOT met");
    return 0;
}
