#include "gif/lzw_decoder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gif/gif_decoder.h"

namespace grafio {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "table words hold pixels lowest byte first");

constexpr uint32_t kRootValueMask = 0xFF;  // a root's pixel is its code's low 8 bits
// The bit buffer takes whole bytes while it holds no more than this many
// bits, so that the next several codes need no refill.
constexpr uint32_t kRefillTarget = 56;

// Fields of an entry word (see LzwDecoder::entry). The length is on top, so
// that a plain comparison tells a short string and a shift alone extracts
// it; the first pixel is the low byte.
constexpr uint32_t kPrefixShift = 8;
constexpr uint32_t kPrefixMask = kLzwTableSize - 1;
constexpr uint32_t kLengthShift = 20;
constexpr uint32_t kOnePixelLonger = 1u << kLengthShift;
constexpr uint32_t kAllButPrefix = ~(kPrefixMask << kPrefixShift);
// The length of the clear and end codes' entries: no string is that long
// (4092 pixels at most), so they take the branch for long strings, which
// sorts them out, and the common path needs no test for them.
constexpr uint32_t kControlMark = kLzwTableSize - 1;

uint64_t Load64(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

void Store64(uint8_t* bytes, uint64_t word) { std::memcpy(bytes, &word, sizeof word); }

uint32_t Length(uint32_t entry) { return entry >> kLengthShift; }
uint32_t FirstPixel(uint32_t entry) { return entry & kRootValueMask; }
uint32_t Prefix(uint32_t entry) { return (entry >> kPrefixShift) & kPrefixMask; }

// The two kinds of table piece. Each gives the piece word, where the
// table's pieces are, how a piece is written out (whole, the bytes past the
// string being scratch), and the piece of a new entry: the previous
// string's last piece with one pixel added in slot `slot`, or the pixel
// alone when that piece is full (slot 0).
struct NarrowPieces {
    static constexpr uint32_t kPixels = kLzwPiece;
    static constexpr bool kKeepLast = false;  // general registers are short: reloaded instead
    using Word = uint64_t;
    static Word Get(LzwDecoder& lzw, size_t code) { return lzw.pieces.narrow[code]; }
    static void Set(LzwDecoder& lzw, size_t code, Word word) { lzw.pieces.narrow[code] = word; }
    static Word Root(uint32_t root) { return root & kRootValueMask; }
    static void Put(uint8_t* at, Word word) { Store64(at, word); }
    // The slot's bit offset, (length & 7) * 8, straight from an entry.
    static uint32_t SlotBits(uint32_t entry) { return (entry >> (kLengthShift - 3)) & ((kPixels - 1) * 8); }
    static void Extend(LzwDecoder& lzw, size_t to, Word last, uint32_t slotBits, uint32_t pixel) {
        if (__builtin_expect(slotBits == 0, 0)) last = 0;
        lzw.pieces.narrow[to] = last | (Word{pixel} << slotBits);
    }
};

struct WidePieces {
    static constexpr uint32_t kPixels = kLzwWidePiece;
    static constexpr bool kKeepLast = true;  // in a vector register
#if defined(__SSE2__)
    using Word = __m128i;
    static Word Get(LzwDecoder& lzw, size_t code) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&lzw.pieces.wide[code]));
    }
    static void Set(LzwDecoder& lzw, size_t code, Word word) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&lzw.pieces.wide[code]), word);
    }
    static Word Root(uint32_t root) { return _mm_cvtsi32_si128(static_cast<int>(root & kRootValueMask)); }
    static void Put(uint8_t* at, Word word) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), word); }
    static Word Keep(Word last, uint32_t slot) { return slot != 0 ? last : _mm_setzero_si128(); }
#else
    using Word = LzwDecoder::WidePiece;
    static Word Get(LzwDecoder& lzw, size_t code) { return lzw.pieces.wide[code]; }
    static void Set(LzwDecoder& lzw, size_t code, Word word) { lzw.pieces.wide[code] = word; }
    static Word Root(uint32_t root) { return Word{root & kRootValueMask, 0}; }
    static void Put(uint8_t* at, const Word& word) { std::memcpy(at, &word, sizeof word); }
    static Word Keep(Word last, uint32_t slot) { return slot != 0 ? last : Word{0, 0}; }
#endif
    static uint32_t SlotBits(uint32_t entry) { return Length(entry) & (kPixels - 1); }  // the slot itself
    // Two stores rather than a shift across two words: the piece is rarely
    // read back soon enough for the byte store to hold it up.
    static void Extend(LzwDecoder& lzw, size_t to, Word last, uint32_t slot, uint32_t pixel) {
        Set(lzw, to, Keep(last, slot));
        reinterpret_cast<uint8_t*>(&lzw.pieces.wide[to])[slot] = static_cast<uint8_t>(pixel);
    }
};

static_assert(sizeof(LzwDecoder::WidePiece) == kLzwWidePiece, "a wide piece is 16 pixels");

// Sets up the code values, the empty bit input and the roots of the table.
template <typename Pieces>
void LzwInit(LzwDecoder& lzw, uint32_t minimumCodeSize) {
    lzw.minimumCodeSize = minimumCodeSize;
    lzw.codeSize = minimumCodeSize + 1;
    lzw.codeLimit = 1u << lzw.codeSize;
    lzw.clearCode = 1u << minimumCodeSize;
    lzw.endCode = lzw.clearCode + 1;
    lzw.firstFree = lzw.endCode + 1;
    lzw.nextFree = lzw.firstFree;
    lzw.blockPos = 0;
    lzw.blockBytesLeft = 0;
    lzw.dataEnded = false;
    for (uint32_t root = 0; root < lzw.clearCode; ++root) {
        Pieces::Set(lzw, root, Pieces::Root(root));
        lzw.entry[root] = kOnePixelLonger | (root & kRootValueMask);
    }
    Pieces::Set(lzw, lzw.clearCode, Pieces::Root(0));
    Pieces::Set(lzw, lzw.endCode, Pieces::Root(0));
    lzw.entry[lzw.clearCode] = lzw.entry[lzw.endCode] = kControlMark << kLengthShift;
}

// Reads the next data sub-block into blockBuffer after its unread bytes,
// which must be fewer than 8 and at its start. Returns the sub-block's
// count (0 for the block terminator), or kGifEndOfFile when the file ends
// inside it; then none of its bytes are kept.
int16_t LzwFillBlock(LzwDecoder& lzw, GifByteSource& source) {
    const int16_t count = GifGetByte(source);
    if (count == kGifEndOfFile) return kGifEndOfFile;
    if (GifReadBytes(source, static_cast<uint16_t>(count), lzw.blockBuffer + lzw.blockBytesLeft) == kGifEndOfFile)
        return kGifEndOfFile;
    lzw.blockBytesLeft += static_cast<uint32_t>(count);
    return count;
}

// Makes at least 8 unread bytes of the data stand in blockBuffer, reading
// further sub-blocks after the few left, or sets dataEnded when the data
// end first. Works on the record: the decoding loop stores its copies
// before calling.
__attribute__((noinline)) void LzwTopUpBlock(LzwDecoder& lzw, GifByteSource& source) {
    while (lzw.blockBytesLeft < kLzwPiece && !lzw.dataEnded) {
        std::memmove(lzw.blockBuffer, lzw.blockBuffer + lzw.blockPos, lzw.blockBytesLeft);
        lzw.blockPos = 0;
        // The block terminator, or a file that ends inside a sub-block:
        // that sub-block's bytes are not used.
        if (LzwFillBlock(lzw, source) <= 0) lzw.dataEnded = true;
    }
}

// Hands every complete row in lineBuffer[0 .. linePos) to the raster and
// moves what follows them to the start. Returns the new linePos.
__attribute__((noinline)) uint32_t LzwFlushRows(GifDecoder& decoder, uint32_t linePos, uint32_t lineWidth) {
    uint8_t* const line = decoder.lzw.lineBuffer;
    GifRaster& raster = decoder.raster;
    uint32_t start = 0;
    while (linePos - start >= lineWidth && raster.nextRow < raster.height) {
        RasterPutWholeRow(raster, RasterImageRow(raster, raster.nextRow), lineWidth, line + start);
        ++raster.nextRow;
        start += lineWidth;
    }
    const uint32_t rest = linePos - start;
    std::memmove(line, line + start, rest);
    return rest;
}

// The decoding loop after LzwInit, for one kind of piece. With
// kTwoPieceWrites, strings of two pieces are written without a branch as
// well (where they are common, a branch between one and two pieces is
// mispredicted too often): the first piece at `out`, then the last at its
// place, which for a one-piece string is `out` again.
template <typename Pieces, bool kTwoPieceWrites>
int16_t LzwDecodeCodes(GifDecoder& decoder, uint32_t lineWidth) {
    using Word = typename Pieces::Word;
    constexpr uint32_t kPixels = Pieces::kPixels;
    // Entries below this are strings written without a loop.
    constexpr uint32_t kShortStringLimit = ((kTwoPieceWrites ? 2 : 1) * kPixels + 1) << kLengthShift;

    LzwDecoder& lzw = decoder.lzw;
    GifByteSource& source = decoder.byteSource;
    // Every table is reached from the one decoder, so one base register
    // serves them all.
    uint32_t(&entry)[kLzwTableSize + 1] = lzw.entry;
    uint8_t* const line = lzw.lineBuffer;
    uint8_t* const rowEnd = line + lineWidth;
    const uint32_t clearCode = lzw.clearCode;
    const uint32_t endCode = lzw.endCode;

    // Working copies, kept in registers; the record sees the byte input
    // only around a sub-block read. Codes are taken lowest bit first.
    uint32_t codeSize = lzw.codeSize;
    size_t codeMask = lzw.codeLimit - 1;
    size_t nextFree = lzw.nextFree;
    uint64_t bits = 0;
    uint32_t bitCount = 0;
    const uint8_t* blockPos = lzw.blockBuffer;
    uint32_t blockBytesLeft = 0;
    // Where the next string goes: line .. rowEnd - 1 between codes.
    uint8_t* out = line;
    // The code whose string was output last, and its last piece when the
    // kind of piece keeps it.
    size_t previousCode = 0;
    Word previousPiece = Pieces::Root(0);

    // The next code into `code`; false when the data end before it is whole.
    auto nextCode = [&](size_t& code) -> bool {
        if (bitCount < codeSize) {
            if (blockBytesLeft < kLzwPiece) {
                lzw.blockPos = static_cast<uint32_t>(blockPos - lzw.blockBuffer);
                lzw.blockBytesLeft = blockBytesLeft;
                LzwTopUpBlock(lzw, source);
                blockPos = lzw.blockBuffer + lzw.blockPos;
                blockBytesLeft = lzw.blockBytesLeft;
            }
            if (blockBytesLeft >= kLzwPiece) {
                // Eight bytes at once; only the whole bytes that fit are
                // counted, and the bits above bitCount are the true next
                // bits, so a later refill that reads them again changes
                // nothing.
                bits |= Load64(blockPos) << bitCount;
                const uint32_t taken = (63 - bitCount) >> 3;
                blockPos += taken;
                blockBytesLeft -= taken;
                bitCount |= 56;  // bitCount + 8 * taken
            } else {
                // The last few bytes of the data.
                while (blockBytesLeft != 0 && bitCount <= kRefillTarget) {
                    bits |= static_cast<uint64_t>(*blockPos++) << bitCount;
                    --blockBytesLeft;
                    bitCount += 8;
                }
                if (bitCount < codeSize) return false;
            }
        }
        code = static_cast<size_t>(bits) & codeMask;
        bits >>= codeSize;
        bitCount -= codeSize;
        return true;
    };

    // Writes the string of an entry below kShortStringLimit at `out`. Bytes
    // past the string are scratch. Short strings have prefix 0, a root.
    auto writeShortString = [&](uint32_t info, Word last) {
        if constexpr (kTwoPieceWrites) {
            Pieces::Put(out, Pieces::Get(lzw, Prefix(info)));
            Pieces::Put(out + ((Length(info) - 1) & ~(kPixels - 1)), last);
        } else {
            Pieces::Put(out, last);
        }
    };

    // Writes the string of an entry longer than one piece at `out`, back to
    // front in whole pieces: the last piece, then the prefix chain. Prefixes
    // and lengths are 12-bit fields, and every prefix is an entry of whole
    // pieces, so whatever an entry holds, every access stays inside the
    // tables and the line buffer.
    auto writeLongString = [&](uint32_t info, Word last) {
        uint8_t* piece = out + size_t{(Length(info) - 1) / kPixels} * kPixels;
        Pieces::Put(piece, last);
        uint32_t link = Prefix(info);
        do {
            piece -= kPixels;
            Pieces::Put(piece, Pieces::Get(lzw, link));
            link = Prefix(entry[link]);  // NOLINT(clang-analyzer-core.NullDereference)
        } while (piece != out);
    };

    // Entry nextFree becomes the string of previousCode followed by `pixel`.
    // Its last piece is previousCode's with the pixel added, or the pixel
    // alone when that piece is full (then previousCode is the new prefix).
    auto addEntry = [&](uint32_t pixel) {
        const uint32_t base = entry[previousCode];     // NOLINT(clang-analyzer-core.NullDereference)
        const uint32_t slot = Pieces::SlotBits(base);  // 0 when the last piece is full
        Pieces::Extend(lzw, nextFree, Pieces::kKeepLast ? previousPiece : Pieces::Get(lzw, previousCode), slot, pixel);
        const uint32_t longer = base + kOnePixelLonger;
        entry[nextFree] =
            slot != 0 ? longer : (longer & kAllButPrefix) | static_cast<uint32_t>(previousCode << kPrefixShift);
    };

    // After an entry is made: the next takes a wider code once its number
    // needs one; at 4096 the table is full, and further entries go to the
    // spare slot past it while codes stay at 12 bits.
    auto advanceNextFree = [&]() {
        if (++nextFree > codeMask) {
            if (codeSize < kLzwMaxCodeSize) {
                ++codeSize;
                codeMask = codeMask * 2 + 1;
            } else {
                nextFree = kLzwTableSize;
            }
        }
    };

    // After a string is placed: hand over complete rows; false when the
    // image has no row left to fill.
    auto rowsDone = [&]() -> bool {
        if (out < rowEnd) return false;
        out = line + LzwFlushRows(decoder, static_cast<uint32_t>(out - line), lineWidth);
        return decoder.raster.nextRow >= decoder.raster.height;
    };

    // The first code of the stream, and the first after a clear code, name
    // a root (anything not yet in the table is taken as 0) and add no
    // entry: there is no string before them to extend. False when decoding
    // ends there. Clear codes in a row count as one.
    auto beginRun = [&]() -> bool {
        size_t first;
        do {
            if (!nextCode(first)) return false;
        } while (first == clearCode);
        if (first == endCode) return false;
        if (first >= nextFree) first = 0;
        *out++ = static_cast<uint8_t>(first);
        previousCode = first;
        if constexpr (Pieces::kKeepLast) previousPiece = Pieces::Get(lzw, first);
        return !rowsDone();
    };

    // Per code, in the common case: take the code, compare it with
    // nextFree, load its entry and piece, store the piece as the whole
    // string, make the next entry from the previous code's entry and piece,
    // and test for a wider code and for a row end. Roots are entries like any other (a test for them costs more in
    // mispredictions than it saves), the clear and end codes are sorted out
    // only on the long-string branch, and a full table needs no test of its
    // own.
    if (!beginRun()) return kLzwDataEnded;
    size_t code;
    for (;;) {
        if (!nextCode(code)) return kLzwDataEnded;

        if (code < nextFree) {
            // Roots, entries, and the two control codes.
            const uint32_t info = entry[code];
            const Word piece = Pieces::Get(lzw, code);
            if (info < kShortStringLimit) {
                writeShortString(info, piece);
            } else if (Length(info) != kControlMark) {
                writeLongString(info, piece);
            } else if (code == endCode) {
                return kLzwDataEnded;
            } else {
                codeSize = lzw.minimumCodeSize + 1;
                codeMask = (1u << codeSize) - 1;
                nextFree = lzw.firstFree;
                if (!beginRun()) return kLzwDataEnded;
                continue;
            }
            out += Length(info);
            addEntry(FirstPixel(info));
            previousCode = code;
            if constexpr (Pieces::kKeepLast) previousPiece = piece;
        } else {
            // The entry about to be made (or a code beyond it, read the
            // same way): the previous string and its own first pixel. It
            // is then the previous code itself. A 12-bit code is below 4096,
            // so here the table is never full.
            addEntry(FirstPixel(entry[previousCode]));
            const uint32_t info = entry[nextFree];
            const Word piece = Pieces::Get(lzw, nextFree);
            if (info < kShortStringLimit) {
                writeShortString(info, piece);
            } else {
                writeLongString(info, piece);
            }
            out += Length(info);
            previousCode = nextFree;
            if constexpr (Pieces::kKeepLast) previousPiece = piece;
        }
        advanceNextFree();
        if (rowsDone()) return kLzwDataEnded;
    }
}

}  // namespace

int16_t LzwDecodeImage(GifDecoder& decoder, uint32_t lineWidth) {
    LzwDecoder& lzw = decoder.lzw;
    GifByteSource& source = decoder.byteSource;
    lzw.dataEnded = false;
    const int16_t sizeByte = GifGetByte(source);
    if (sizeByte == kGifEndOfFile) {
        lzw.dataEnded = true;
        return kLzwEndOfFile;
    }
    const uint32_t minimumCodeSize = static_cast<uint32_t>(sizeByte);
    if (minimumCodeSize < kLzwLowestMinimumCodeSize || minimumCodeSize > kLzwHighestMinimumCodeSize) {
        lzw.minimumCodeSize = minimumCodeSize;  // for the reader's reason
        return kLzwBadCodeSize;
    }
    // Few colours make long strings: 16-pixel pieces hold nearly all of
    // them. (With 8-pixel pieces, the many strings that end a piece or
    // spill into a second cost more than the larger table does.)
    const bool wide = minimumCodeSize <= kLzwHighestWideCodeSize;
    if (wide)
        LzwInit<WidePieces>(lzw, minimumCodeSize);
    else
        LzwInit<NarrowPieces>(lzw, minimumCodeSize);
    if (lineWidth == 0 || lineWidth > kGifMaxDimension) return kLzwDataEnded;  // no row can be formed
    if (lzw.lineBuffer == nullptr || lzw.lineBufferSize < LzwLineBufferBytes(lineWidth)) return kLzwDataEnded;
    if (!wide) return LzwDecodeCodes<NarrowPieces, false>(decoder, lineWidth);
    if (minimumCodeSize <= kLzwHighestTwoPieceCodeSize) return LzwDecodeCodes<WidePieces, true>(decoder, lineWidth);
    return LzwDecodeCodes<WidePieces, false>(decoder, lineWidth);
}

}  // namespace grafio
