// Telling count bytes from values among many packet bytes at once, for the
// row decoders that take a step of 16 or 64 bytes (pcx/pcx_simd.h).
#pragma once

namespace grafio {

// The count bytes among the packet bytes of a step (bit i for byte i) if
// its first byte starts a packet. A byte of 0xC0 or more is a count byte
// unless the byte before it is one (then it is that run's value), so within
// a stretch of such bytes they alternate count, value, count... from the
// stretch's first byte on. `high` has bit i set for byte i of 0xC0 or more.
template <typename Mask>
constexpr Mask PcxCountBytes(Mask high) {
    constexpr Mask kEven = static_cast<Mask>(~Mask{0} / 3);  // 0x55...
    constexpr Mask kOdd = static_cast<Mask>(kEven << 1);
    const Mask firsts = high & ~(high << 1);
    // Adding a stretch's first bit carries through the whole stretch and
    // clears it: what stays set are the stretches that start at even bytes.
    const Mask evenStretches = high & (high + (firsts & kOdd));
    const Mask oddStretches = high & ~evenStretches;
    return (evenStretches & kEven) | (oddStretches & kOdd);
}

// The same where the step's first byte is the value of a count byte that
// ended the step before (`carried` 1): the stretch that starts the step,
// if any, turns the other way round. Done as a flip of the carry-free
// answer, so that the carry from step to step is a short chain.
template <typename Mask>
constexpr Mask PcxCountBytesAfter(Mask high, Mask carried) {
    const Mask firstStretch = high & ~(high + 1);
    return PcxCountBytes(high) ^ (firstStretch & (Mask{0} - carried));
}

}  // namespace grafio
