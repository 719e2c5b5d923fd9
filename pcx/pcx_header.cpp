#include "pcx/pcx_header.h"

#include <cstring>

#include "pcx/pcx_cga_colours.h"
#include "platform/failure.h"
#include "platform/little_endian.h"

namespace grafio {
namespace {

// Byte offsets of the fields within the 128-byte header.
constexpr uint32_t kOffsetManufacturer = 0;
constexpr uint32_t kOffsetVersion = 1;
constexpr uint32_t kOffsetBitsPerPixel = 3;
constexpr uint32_t kOffsetXMin = 4;
constexpr uint32_t kOffsetYMin = 6;
constexpr uint32_t kOffsetXMax = 8;
constexpr uint32_t kOffsetYMax = 10;
constexpr uint32_t kOffsetColourMap = 16;
constexpr uint32_t kOffsetPlanes = 65;
constexpr uint32_t kOffsetBytesPerLine = 66;
constexpr uint32_t kOffsetPaletteInfo = 68;

constexpr int32_t kMaxExtent = INT16_MAX;  // a width or height must fit the header's 16 bits

// The trailing 256-colour block: a marker byte, then 256 triples, at the
// very end of the file.
constexpr uint8_t kTrailingVersion = 5;
constexpr uint32_t kTrailingBlockSize = 769;
constexpr int32_t kTrailingBlockOffset = -static_cast<int32_t>(kTrailingBlockSize);
constexpr uint8_t kTrailingMarker = 12;

constexpr uint32_t kHeaderColours = 16;
constexpr uint32_t kTwoColours = 2;
constexpr uint32_t kTrailingColours = 256;

struct Triple {
    uint8_t red, green, blue;
};

// Used for 2- and 16-colour images whose file has no usable palette.
constexpr Triple DefaultPcxPalette[16] = {
    {0x00, 0x00, 0x00}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0x55, 0x55, 0x55}, {0x00, 0xAA, 0x00}, {0x00, 0x00, 0xAA},
    {0xFF, 0xFF, 0x55}, {0xFF, 0x55, 0xFF}, {0x55, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

int16_t Signed16(const uint8_t* bytes) { return static_cast<int16_t>(ReadLe16(bytes)); }

// An extent from its inclusive edges; 0, with the reason noted, when it is
// below 1 or does not fit in 16 bits (where the 16-bit difference would wrap).
uint32_t Extent(int16_t low, int16_t high, const char* name) {
    const int32_t extent = int32_t{high} - int32_t{low} + 1;
    if (extent >= 1 && extent <= kMaxExtent) return static_cast<uint32_t>(extent);
    if (extent < 1)
        NoteFailureFormat(GRAFIO_ERROR_NO_IMAGE, "PCX extents give no %s: %d to %d", name, low, high);
    else
        NoteFailureFormat(GRAFIO_ERROR_TOO_LARGE, "PCX %s of %d pixels (%d to %d) does not fit in 16 bits", name,
                          extent, low, high);
    return 0;
}

struct Layout {
    uint8_t bitsPerPixel;
    uint8_t planes;
    PcxPlacement placement;
    uint16_t bitCount;
};

// Every (bitsPerPixel, planes) pair that makes a picture. The 4-colour
// layouts (2 bits in one plane, 1 bit in 2 planes) become 4-bit DIBs, as a
// DIB has no 2-bit layout that Windows draws.
constexpr Layout kLayouts[] = {
    {1, 1, PcxPlacement::ByteForByte, 1},     {4, 1, PcxPlacement::ByteForByte, 4},
    {8, 1, PcxPlacement::ByteForByte, 8},     {2, 1, PcxPlacement::TwoBitWidened, 4},
    {1, 2, PcxPlacement::PlanarToNibbles, 4}, {1, 3, PcxPlacement::PlanarToNibbles, 4},
    {1, 4, PcxPlacement::PlanarToNibbles, 4}, {8, 3, PcxPlacement::TrueColour, 24},
    {8, 4, PcxPlacement::TrueColour, 32},
};

// The table as the file gives it, or the fixed 16-colour palette or an
// empty table where the file's palette is absent.
void WriteFileColours(const PcxHeader& header, const PcxColourSource& colours, DibBuilder& dib) {
    bool anyColour = false;
    for (uint32_t i = 0; i < colours.colourCount; ++i) {
        const uint8_t* triple = colours.triples + size_t{3} * i;
        dib.SetColour(i, triple[0], triple[1], triple[2]);
        anyColour = anyColour || triple[0] != 0 || triple[1] != 0 || triple[2] != 0;
    }
    const bool paletteAbsent = !PcxVersionHasPalette(header.version) || !anyColour;
    if (!paletteAbsent) return;

    if (colours.colourCount == kTrailingColours) {
        // An all-black 256-colour block: the header then claims no colours
        // in use, and the 256 black entries stay in the table.
        dib.Header().biClrUsed = 0;
        dib.Header().biClrImportant = 0;
        return;
    }
    for (uint32_t i = 0; i < colours.colourCount; ++i)
        dib.SetColour(i, DefaultPcxPalette[i].red, DefaultPcxPalette[i].green, DefaultPcxPalette[i].blue);
}

const char* Plural(uint32_t count) { return count == 1 ? "" : "s"; }

}  // namespace

bool PcxReadHeader(HFILE file, PcxHeader& header) {
    uint8_t bytes[kPcxHeaderSize];
    if (_llseek(file, 0, FILE_BEGIN) != 0) {
        NoteFailureUnlessNoted(GRAFIO_ERROR_READ, "cannot position the PCX file at its header");
        return false;
    }
    const int32_t got = _lread(file, bytes, kPcxHeaderSize);
    if (got == HFILE_ERROR) {
        NoteFailureUnlessNoted(GRAFIO_ERROR_READ);
        return false;
    }
    if (got < 1 || bytes[kOffsetManufacturer] != kPcxManufacturer) {
        if (got < 1)
            NoteFailure(GRAFIO_ERROR_NOT_THIS_FORMAT, "not a PCX file: it is empty");
        else
            NoteFailureFormat(GRAFIO_ERROR_NOT_THIS_FORMAT, "not a PCX file: its first byte is %u, not %u",
                              unsigned{bytes[kOffsetManufacturer]}, unsigned{kPcxManufacturer});
        return false;
    }
    if (got != static_cast<int32_t>(kPcxHeaderSize)) {
        NoteFailureFormat(GRAFIO_ERROR_TRUNCATED, "PCX file ends after %d bytes, within its %u-byte header", got,
                          kPcxHeaderSize);
        return false;
    }
    header.manufacturer = bytes[kOffsetManufacturer];
    header.version = bytes[kOffsetVersion];
    header.bitsPerPixel = bytes[kOffsetBitsPerPixel];
    header.xMin = Signed16(bytes + kOffsetXMin);
    header.yMin = Signed16(bytes + kOffsetYMin);
    header.xMax = Signed16(bytes + kOffsetXMax);
    header.yMax = Signed16(bytes + kOffsetYMax);
    std::memcpy(header.colourMap, bytes + kOffsetColourMap, sizeof header.colourMap);
    header.planes = bytes[kOffsetPlanes];
    header.bytesPerLine = Signed16(bytes + kOffsetBytesPerLine);
    header.paletteInfo = ReadLe16(bytes + kOffsetPaletteInfo);
    return true;
}

bool PcxJudgeHeader(const PcxHeader& header, PcxImage& image) {
    image.width = Extent(header.xMin, header.xMax, "width");
    if (image.width == 0) return false;
    image.height = Extent(header.yMin, header.yMax, "height");
    if (image.height == 0) return false;

    const Layout* layout = nullptr;
    for (const Layout& candidate : kLayouts)
        if (candidate.bitsPerPixel == header.bitsPerPixel && candidate.planes == header.planes) layout = &candidate;
    if (layout == nullptr) {
        NoteFailureFormat(GRAFIO_ERROR_UNSUPPORTED, "PCX with %u bit%s per pixel in %u plane%s is not supported",
                          unsigned{header.bitsPerPixel}, Plural(header.bitsPerPixel), unsigned{header.planes},
                          Plural(header.planes));
        return false;
    }
    image.planes = layout->planes;
    image.placement = layout->placement;
    image.bitCount = layout->bitCount;

    // A shorter plane would leave the right of every row unfilled (and
    // black) while the read succeeds.
    image.planeBytes = (image.width * layout->bitsPerPixel + 7) / 8;
    if (header.bytesPerLine <= 0 || static_cast<uint32_t>(header.bytesPerLine) < image.planeBytes) {
        NoteFailureFormat(GRAFIO_ERROR_CORRUPT,
                          "PCX bytes per line %d is too small: %u pixels of %u bit%s need %u bytes per plane",
                          header.bytesPerLine, image.width, unsigned{header.bitsPerPixel}, Plural(header.bitsPerPixel),
                          image.planeBytes);
        return false;
    }
    image.bytesPerLine = static_cast<uint32_t>(header.bytesPerLine);
    return true;
}

PcxColourSource PcxFindColours(HFILE file, const PcxHeader& header, const PcxImage& image) {
    PcxColourSource colours{};
    colours.colourCount = header.bitsPerPixel * header.planes == 1 ? kTwoColours : kHeaderColours;
    std::memcpy(colours.triples, header.colourMap, sizeof header.colourMap);

    // Only an 8-bit single-plane image can use 256 colours; in any other
    // file the bytes found there are pixel data, never a palette.
    const bool mayHaveTrailingBlock =
        header.version == kTrailingVersion && image.placement == PcxPlacement::ByteForByte && image.bitCount == 8;
    if (!mayHaveTrailingBlock) return colours;
    // A file too short for the block, or one that cannot seek, has none.
    if (_llseek(file, kTrailingBlockOffset, FILE_END) < 0) return colours;
    uint8_t block[kTrailingBlockSize];
    if (_lread(file, block, kTrailingBlockSize) != static_cast<int32_t>(kTrailingBlockSize)) return colours;
    if (block[0] != kTrailingMarker) return colours;
    colours.colourCount = kTrailingColours;
    std::memcpy(colours.triples, block + 1, sizeof colours.triples);
    return colours;
}

bool PcxBeginDib(const PcxHeader& header, const PcxImage& image, const PcxColourSource& colours, DibBuilder& dib) {
    if (!dib.Begin(image.width, image.height, image.bitCount, colours.colourCount)) return false;
    WriteFileColours(header, colours, dib);
    if (image.placement != PcxPlacement::TwoBitWidened) return true;

    // A 2-bit image's header holds a CGA setting, not RGB triples, where its
    // four colours are: they replace the first four entries.
    const PcxCgaChoice cga = PcxChooseCgaColours(header);
    const uint8_t numbers[4] = {cga.background, cga.foreground[0], cga.foreground[1], cga.foreground[2]};
    for (uint32_t i = 0; i < 4; ++i) {
        const PcxRgb& colour = kCgaColours[numbers[i]];
        dib.SetColour(i, colour.red, colour.green, colour.blue);
    }
    return true;
}

}  // namespace grafio
