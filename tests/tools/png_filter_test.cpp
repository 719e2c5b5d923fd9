// The row filters against the PNG standard's definitions written out plainly,
// and the choice of the best one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tools/png_filter.h"

namespace grafio::cli {
namespace {

using Row = std::vector<uint8_t>;

// Section 9.2 of the standard, byte by byte: a is the byte one pixel to the
// left, b the byte above, c the byte above a; all zero outside the picture.
uint8_t Reference(PngFilter filter, const Row& row, const Row& prior, size_t i, size_t pixelBytes) {
    const int x = row[i];
    const int a = i >= pixelBytes ? row[i - pixelBytes] : 0;
    const int b = prior[i];
    const int c = i >= pixelBytes ? prior[i - pixelBytes] : 0;
    int predicted = 0;
    switch (filter) {
        case PngFilter::None: predicted = 0; break;
        case PngFilter::Sub: predicted = a; break;
        case PngFilter::Up: predicted = b; break;
        case PngFilter::Average: predicted = (a + b) / 2; break;
        case PngFilter::Paeth: {
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            break;
        }
    }
    return static_cast<uint8_t>(x - predicted);
}

Row Noise(size_t bytes, uint32_t seed, uint32_t spread) {
    Row row(bytes);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        state = state * 1103515245u + 12345u;
        row[i] = static_cast<uint8_t>(i * 2 + (state >> 16) % spread);
    }
    return row;
}

const PngFilter kAll[] = {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth};

// Every filter, every pixel size PNG has (1 to 8 bytes), lengths around the
// sixteen-byte steps of the vector loops, smooth and wild rows.
TEST(PngFilter, EveryFilterIsTheStandardsDefinition) {
    for (const size_t pixelBytes : {1u, 2u, 3u, 4u, 6u, 8u}) {
        for (size_t bytes = pixelBytes; bytes <= 70; bytes += pixelBytes) {
            for (const uint32_t spread : {4u, 256u}) {
                const Row row = Noise(bytes, static_cast<uint32_t>(bytes), spread);
                const Row prior = Noise(bytes, static_cast<uint32_t>(bytes) + 1, spread);
                for (const PngFilter filter : kAll) {
                    Row out(bytes);
                    PngFilterRow(filter, row.data(), prior.data(), bytes, pixelBytes, out.data());
                    for (size_t i = 0; i < bytes; ++i)
                        ASSERT_EQ(out[i], Reference(filter, row, prior, i, pixelBytes))
                            << "filter " << static_cast<int>(filter) << ", " << pixelBytes << "-byte pixels, byte " << i
                            << " of " << bytes;
                }
            }
        }
    }
}

// The choice has the smallest sum of magnitudes (bytes read as signed), the
// lowest-numbered filter among equals, and its output is that filter's.
TEST(PngFilter, BestIsTheSmallestSumOfMagnitudes) {
    const auto magnitude = [](const Row& bytes) {
        long sum = 0;
        for (uint8_t v : bytes) sum += std::abs(static_cast<int8_t>(v));
        return sum;
    };
    for (uint32_t seed = 0; seed < 200; ++seed) {
        const size_t pixelBytes = 1 + seed % 4;
        const size_t bytes = pixelBytes * (1 + seed % 37);
        const Row row = Noise(bytes, seed, seed % 2 ? 256 : 8);
        // Now and then the row repeats the one above, or is flat: ties.
        const Row prior = seed % 5 == 0 ? row : Noise(bytes, seed + 7, 8);
        Row out(bytes);
        const PngFilter chosen = PngFilterBest(row.data(), prior.data(), bytes, pixelBytes, out.data());
        long best = -1;
        PngFilter expected = PngFilter::None;
        for (const PngFilter filter : kAll) {
            Row candidate(bytes);
            PngFilterRow(filter, row.data(), prior.data(), bytes, pixelBytes, candidate.data());
            if (best < 0 || magnitude(candidate) < best) {
                best = magnitude(candidate);
                expected = filter;
            }
            if (filter == chosen) {
                EXPECT_EQ(out, candidate) << "seed " << seed;
            }
        }
        EXPECT_EQ(chosen, expected) << "seed " << seed;
    }
}

}  // namespace
}  // namespace grafio::cli
