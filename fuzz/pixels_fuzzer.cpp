// libFuzzer entry for the DIB renderer. An input that starts with "BM" is a
// BMP file (its DIB after the 14-byte file header, the bits where its
// bfOffBits says); any other input is a packed DIB as it stands. Aborts,
// naming the broken rule, when:
//  - describing and rendering disagree about whether (and why) the DIB is
//    refused, or the plain reference renderer of the tests disagrees about
//    whether it is;
//  - a render writes outside its rows (guard bytes before, after, and in a
//    gap after every row), or gives other pixels than the reference;
//  - BGRA output is not the RGBA output with red and blue swapped;
//  - the plain row loops give other pixels than the vector ones;
//  - has_alpha does not say whether some pixel came out below 255;
//  - a stride or buffer one byte too small is not refused untouched.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "pixels/dib_kernels.h"
#include "tests/pixels/reference_renderer.h"

namespace {

constexpr size_t kMaxRenderBytes = size_t{4} << 20;  // larger pictures are described, not rendered
constexpr size_t kGuard = 32;
constexpr size_t kRowGap = 4;
constexpr uint8_t kFill = 0xA7;

[[noreturn]] void Fail(const std::string& problem) {
    std::fprintf(stderr, "\n*** DIB renderer: %s\n\n", problem.c_str());
    std::abort();
}

struct Output {
    size_t stride = 0;
    std::vector<uint8_t> bytes;  // guard, rows with their gaps, guard
    uint8_t* rows() { return bytes.data() + kGuard; }
};

Output Render(const uint8_t* dib, size_t size, size_t bitsOffset, const GRAFIO_DIB_INFO& info, int order) {
    Output out;
    out.stride = 4 * size_t{info.width} + kRowGap;
    out.bytes.assign(kGuard + out.stride * info.height + kGuard, kFill);
    const int result =
        grafio_dib_to_rgba_at(dib, size, bitsOffset, out.rows(), out.stride, out.stride * info.height, order);
    if (result != GRAFIO_OK) Fail("describe accepted, render refused with " + std::to_string(result));
    for (size_t i = 0; i < kGuard; ++i) {
        if (out.bytes[i] != kFill || out.bytes[out.bytes.size() - 1 - i] != kFill) Fail("a write outside the buffer");
    }
    for (uint32_t y = 0; y < info.height; ++y) {
        for (size_t i = 4 * size_t{info.width}; i < out.stride; ++i) {
            if (out.rows()[y * out.stride + i] != kFill) Fail("a write into the gap after row " + std::to_string(y));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* dib = data;
    size_t bitsOffset = 0;
    if (size >= 14 && data[0] == 'B' && data[1] == 'M') {
        const uint32_t offBits = data[10] | data[11] << 8 | data[12] << 16 | static_cast<uint32_t>(data[13]) << 24;
        bitsOffset = offBits > 14 ? offBits - 14 : 0;
        dib += 14;
        size -= 14;
    }
    GRAFIO_DIB_INFO info;
    const int described = grafio_dib_describe_at(dib, size, bitsOffset, &info);
    if (info.detail == nullptr) Fail("a null detail");
    const grafio::test::ReferencePicture reference =
        grafio::test::ReferenceRender(dib, size, bitsOffset, kMaxRenderBytes / 4);
    if (reference.ok != (described == GRAFIO_OK))
        Fail("describe gave " + std::to_string(described) + " (" + info.detail + "), the reference " +
             (reference.ok ? "renders it" : "refuses it"));
    if (described != GRAFIO_OK) {
        uint8_t pixel[4 * 4];
        const int rendered = grafio_dib_to_rgba_at(dib, size, bitsOffset, pixel, 4, sizeof pixel, GRAFIO_CHANNELS_RGBA);
        if (rendered != described)
            Fail("describe refused with " + std::to_string(described) + ", render gave " + std::to_string(rendered));
        return 0;
    }
    if (info.width != reference.width || info.height != reference.height) Fail("dimensions differ from the reference");
    if (info.rgba_size > kMaxRenderBytes) return 0;

    Output rgba = Render(dib, size, bitsOffset, info, GRAFIO_CHANNELS_RGBA);
    Output bgra = Render(dib, size, bitsOffset, info, GRAFIO_CHANNELS_BGRA);
    bool belowOpaque = false;
    const size_t rowBytes = 4 * size_t{info.width};
    for (uint32_t y = 0; y < info.height; ++y) {
        const uint8_t* a = rgba.rows() + y * rgba.stride;
        const uint8_t* b = bgra.rows() + y * bgra.stride;
        const uint8_t* r = reference.rgba.data() + y * rowBytes;
        if (std::memcmp(a, r, rowBytes) != 0) Fail("row " + std::to_string(y) + " differs from the reference");
        for (size_t x = 0; x < rowBytes; x += 4) {
            if (a[x] != b[x + 2] || a[x + 1] != b[x + 1] || a[x + 2] != b[x] || a[x + 3] != b[x + 3])
                Fail("BGRA is not RGBA swapped");
            belowOpaque = belowOpaque || a[x + 3] != 255;
        }
    }
    if ((info.has_alpha != 0) != belowOpaque) Fail("has_alpha disagrees with the pixels");

    if (grafio::DibVectorKernels()) {
        grafio::DibUsePlainKernels(true);
        const Output plain = Render(dib, size, bitsOffset, info, GRAFIO_CHANNELS_RGBA);
        grafio::DibUsePlainKernels(false);
        if (plain.bytes != rgba.bytes) Fail("the plain row loops differ from the vector ones");
    }

    // Buffers one byte short: refused, untouched.
    const size_t stride = rowBytes;
    std::vector<uint8_t> small(stride * info.height, kFill);
    if (grafio_dib_to_rgba_at(dib, size, bitsOffset, small.data(), stride - 1, small.size(), GRAFIO_CHANNELS_RGBA) !=
            GRAFIO_ERROR_ARGUMENT ||
        grafio_dib_to_rgba_at(dib, size, bitsOffset, small.data(), stride, small.size() - 1, GRAFIO_CHANNELS_RGBA) !=
            GRAFIO_ERROR_ARGUMENT)
        Fail("a buffer too small was not refused");
    for (uint8_t byte : small) {
        if (byte != kFill) Fail("a refused render wrote");
    }
    return 0;
}
