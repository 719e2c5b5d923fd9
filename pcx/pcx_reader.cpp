// READPCXFILE: header and palette decisions, the two-stage result block,
// then the run-length image data decoded straight into its pixel area.
#include "pcx/pcx_reader.h"
#include "dib/dib_builder.h"
#include "pcx/pcx_decoder.h"
#include "pcx/pcx_header.h"
#include "platform/failure.h"
#include "platform/kernel_guards.h"

namespace grafio {

HGLOBAL ReadPcxFileWith(const char* path, const PcxKernels& kernels) {
    ScopedFile file(path, OF_READ);
    if (!file.IsOpen()) {
        NoteFailureUnlessNoted(GRAFIO_ERROR_OPEN);
        return 0;
    }

    PcxHeader header;
    PcxImage image;
    if (!PcxReadHeader(file.Handle(), header) || !PcxJudgeHeader(header, image)) return 0;
    const PcxColourSource colours = PcxFindColours(file.Handle(), header, image);

    // Whatever the builder still holds when a step fails, it frees.
    DibBuilder dib;
    if (!PcxBeginDib(header, image, colours, dib)) return 0;
    const bool whole = PcxWritesWholeRows(image, dib.Stride());
    uint8_t* pixels = dib.Finish(whole ? DibBuilder::Pixels::WrittenWhole : DibBuilder::Pixels::Zeroed);
    if (pixels == nullptr) return 0;
    const PcxPixelArea area{pixels, dib.Stride(), image.height};
    if (!PcxDecodeImage(file.Handle(), image, area, kernels)) return 0;
    return dib.Release();
}

HGLOBAL ReadPcxFile(const char* path) { return ReadPcxFileWith(path, PcxFastestKernels()); }

}  // namespace grafio
