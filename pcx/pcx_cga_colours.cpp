#include "pcx/pcx_cga_colours.h"

namespace grafio {
namespace {

// Colour-map bytes that carry the CGA setting.
constexpr uint32_t kBackgroundByte = 0;  // high four bits: the background colour number
constexpr uint32_t kControlByte = 3;     // bits 7, 6, 5: colour burst off, palette, intensity
constexpr uint32_t kColourOneGreen = 4;  // PC Paintbrush IV: entry 1 as an RGB triple
constexpr uint32_t kColourOneBlue = 5;

constexpr uint8_t kBurstOff = 0x80;
constexpr uint8_t kPaletteOne = 0x40;
constexpr uint8_t kBright = 0x20;

// PC Paintbrush IV writes version 5 with paletteInfo 1 and, instead of the
// control byte, an RGB entry 1 from which it finds the palette again.
constexpr uint8_t kPaintbrushIvVersion = 5;
constexpr uint16_t kPaintbrushIvPaletteInfo = 1;
constexpr uint8_t kBrightAbove = 200;

constexpr uint8_t kIntensity = 8;  // added to a colour number for its bright form
constexpr uint8_t kBlack = 0;

enum CgaPalette { kGreenRedBrown, kCyanMagentaGrey, kCyanRedGrey };

// Dim colour numbers of each palette's pixel values 1, 2 and 3.
constexpr uint8_t kPaletteColours[3][3] = {{2, 4, 6}, {3, 5, 7}, {3, 4, 7}};

}  // namespace

const PcxRgb kCgaColours[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

PcxCgaChoice PcxChooseCgaColours(const PcxHeader& header) {
    uint8_t background = kBlack;
    CgaPalette palette = kCyanMagentaGrey;
    bool bright = true;
    const uint8_t* map = header.colourMap;
    if (PcxVersionHasPalette(header.version)) {
        background = map[kBackgroundByte] >> 4;
        if (header.version == kPaintbrushIvVersion && header.paletteInfo == kPaintbrushIvPaletteInfo) {
            const uint8_t green = map[kColourOneGreen], blue = map[kColourOneBlue];
            palette = green > blue ? kGreenRedBrown : kCyanMagentaGrey;
            bright = green > kBrightAbove || blue > kBrightAbove;
        } else {
            const uint8_t control = map[kControlByte];
            palette = (control & kBurstOff) != 0     ? kCyanRedGrey
                      : (control & kPaletteOne) != 0 ? kCyanMagentaGrey
                                                     : kGreenRedBrown;
            bright = (control & kBright) != 0;
        }
    }
    PcxCgaChoice choice{background, {}};
    for (uint32_t i = 0; i < 3; ++i)
        choice.foreground[i] = static_cast<uint8_t>(kPaletteColours[palette][i] + (bright ? kIntensity : 0));
    return choice;
}

}  // namespace grafio
