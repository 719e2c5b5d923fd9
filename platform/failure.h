// Why the calling thread's last read failed, and the limits it set: both
// per thread, so that callers in one process (threads of a server, a
// Python interpreter's) never see each other's. The codes are the public
// GRAFIO_ERROR_* values. A reader notes the most specific reason it knows
// where it gives up; the platform notes what only it can tell (an open's
// errno, an allocation or a read that failed).
#pragma once

#include <cstdint>

#include "grafio/grafio.h"

namespace grafio {

// Starts a call: no reason noted.
void ClearFailure();

// Notes why the call fails, replacing what was noted before. `detail` says
// exactly what (for example "PCX with 2 bits per pixel in 1 plane is not
// supported"); null leaves the code's own text. The text is copied.
void NoteFailure(int code, const char* detail = nullptr);

// The same with a printf-style detail.
void NoteFailureFormat(int code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Notes a reason only when none has been noted since ClearFailure: the
// fallback of an outer layer that must not hide an inner, better one.
void NoteFailureUnlessNoted(int code, const char* detail = nullptr);

// A failed open or read, with the system's error number (errno values on
// every platform).
void NoteOpenFailure(int systemError);
void NoteReadFailure(int systemError);

// A block of `bytes` that cannot be had.
void NoteAllocationFailure(uint32_t bytes);

int NotedFailure();              // GRAFIO_OK when none
const char* NotedFailureText();  // the detail, or the code's own text
int NotedSystemError();          // errno of a failed open or read, else 0

// The code's own short text ("file ends too early"); never null.
const char* FailureText(int code);

// ---- Limits --------------------------------------------------------------

struct ReadLimits {
    uint64_t maxPixels;      // 0: none
    uint64_t maxBlockBytes;  // 0: none
};

void SetReadLimits(const ReadLimits& limits);
ReadLimits CurrentReadLimits();

// True when an image of `pixels` pixels in a block of `blockBytes` bytes is
// within the calling thread's limits; otherwise notes GRAFIO_ERROR_LIMIT
// with the numbers and returns false. Readers ask before they allocate.
bool WithinReadLimits(uint64_t pixels, uint64_t blockBytes);

}  // namespace grafio
