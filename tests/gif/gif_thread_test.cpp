// GIF reads on many threads at once, now that each call has its own
// decoder: READGIFFILE and the animation reader side by side give exactly
// what one thread gives. Run under ThreadSanitizer by the tsan stage.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "grafio/grafio.h"
#include "tests/gif/gif_animation_support.h"
#include "tests/gif/gif_test_support.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::gif::AnimationDescription;
using test::gif::FrameDescription;

class GifThreads : public test::KernelCheckedTest {
protected:
    test::TempDir dir;
};

Bytes Animation(uint32_t seed) {
    AnimationDescription gif;
    gif.width = 40 + seed;
    gif.height = 30;
    gif.globalTable = test::gif::Palette(16, seed);
    gif.loopCount = 0;
    for (uint32_t f = 0; f < 6; ++f) {
        FrameDescription frame;
        frame.left = f * 3;
        frame.top = f;
        frame.width = 20;
        frame.height = 12 + f;
        frame.pixels = test::gif::TestPixels(20, 12 + f, 16, seed * 10 + f);
        frame.minimumCodeSize = 4;
        frame.control = true;
        frame.disposal = f % 4;
        frame.delay = 5;
        frame.transparentIndex = static_cast<int>(f % 3);
        frame.interlaced = f % 2 == 1;
        if (frame.interlaced) frame.pixels = test::gif::Interlace(frame.pixels, 20, 12 + f);
        gif.frames.push_back(frame);
    }
    return MakeAnimation(gif);
}

// All the canvases of a file, one after the other.
Bytes AllCanvases(const std::string& path) {
    Bytes all;
    for (const auto& frame : test::gif::ReadAllFrames(path).frames) all.insert(all.end(), frame.canvas.begin(), frame.canvas.end());
    return all;
}

TEST_F(GifThreads, BlocksAndFramesOnEightThreadsAreThoseOfOne) {
    constexpr int kThreads = 8;
    const int rounds = std::getenv("GRAFIO_THREAD_ROUNDS") != nullptr ? std::atoi(std::getenv("GRAFIO_THREAD_ROUNDS")) : 5;
    std::vector<std::string> paths;
    std::vector<Bytes> blocks, canvases;
    for (uint32_t i = 0; i < kThreads; ++i) {
        paths.push_back(dir.Write("thread" + std::to_string(i) + ".gif", Animation(i + 1)));
        GRAFIO_HGLOBAL block = READGIFFILE(paths.back().c_str());
        ASSERT_NE(block, 0);
        blocks.push_back(test::TakeBlock(block));
        canvases.push_back(AllCanvases(paths.back()));
        ASSERT_FALSE(canvases.back().empty());
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                const int file = (t + round) % kThreads;
                if (t % 2 == 0) {
                    GRAFIO_HGLOBAL block = READGIFFILE(paths[file].c_str());
                    const auto* bytes = static_cast<const uint8_t*>(grafio_block_lock(block));
                    if (bytes == nullptr || Bytes(bytes, bytes + grafio_block_size(block)) != blocks[file]) ++mismatches;
                    grafio_block_unlock(block);
                    grafio_block_free(block);
                } else if (AllCanvases(paths[file]) != canvases[file]) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace grafio
