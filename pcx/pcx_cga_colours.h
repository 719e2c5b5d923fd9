// The colours of a 2-bit PCX image. Such files were drawn on a CGA card in
// its 4-colour mode, which shows one of the card's 16 colours as the
// background (pixel value 0) and one of its fixed three-colour palettes for
// values 1 to 3; the header says which, in bytes of its colour map that are
// no RGB triples.
#pragma once

#include <cstdint>

#include "pcx/pcx_header.h"

namespace grafio {

struct PcxRgb {
    uint8_t red, green, blue;
};

// The CGA card's 16 colours by colour number: bit 0 blue, bit 1 green,
// bit 2 red, bit 3 intensity (colour 6 is brown, not dark yellow).
extern const PcxRgb kCgaColours[16];

// What a 2-bit image shows, as CGA colour numbers.
struct PcxCgaChoice {
    uint8_t background;     // 0 to 15
    uint8_t foreground[3];  // pixel values 1, 2, 3
};

// The CGA setting a header gives:
// - versions 0, 1 and 3 (no palette information): black, light cyan, light
//   magenta, white, the palette of most CGA pictures;
// - background: the high four bits of colour-map byte 0;
// - foreground, written by PC Paintbrush IV and later (version 5 and
//   paletteInfo 1): the palette is green-red-brown when colour-map byte 4
//   (entry 1's green) is greater than byte 5 (its blue), else
//   cyan-magenta-grey, and bright when either is above 200;
// - foreground, in every other file: the bits of colour-map byte 3, bit 5
//   bright, bit 6 cyan-magenta-grey rather than green-red-brown, bit 7
//   (colour burst off) cyan-red-grey.
PcxCgaChoice PcxChooseCgaColours(const PcxHeader& header);

}  // namespace grafio
