// FuzzInput: reads a fuzzer's input front to back as little-endian fields. Past the end every
// field reads as zero and every byte string as empty, so a target decodes any input at all.
// The seed script (fuzz/seeds/make_seeds.py) writes inputs in the same order.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace oxa_fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : mData(data), mSize(size), mPos(0) {}

    bool empty() const { return mPos >= mSize; }
    size_t remaining() const { return mSize - mPos; }

    uint8_t u8() { return uint8_t(little(1)); }
    uint16_t u16() { return uint16_t(little(2)); }
    uint32_t u32() { return uint32_t(little(4)); }

    // Up to `n` bytes, fewer when the input ends first.
    std::vector<uint8_t> bytes(size_t n) {
        const uint8_t* start = take(&n);
        return std::vector<uint8_t>(start, start + n);
    }
    // A byte string prefixed by its u16 length.
    std::string string16Prefixed() {
        size_t n = u16();
        const uint8_t* start = take(&n);
        return std::string(reinterpret_cast<const char*>(start), n);
    }
    // Everything that is left.
    std::vector<uint8_t> rest() { return bytes(remaining()); }

private:
    const uint8_t* take(size_t* n) {
        if (*n > remaining()) *n = remaining();
        const uint8_t* start = mData + mPos;
        mPos += *n;
        return start;
    }
    uint64_t little(size_t width) {
        uint64_t value = 0;
        for (size_t i = 0; i < width && !empty(); ++i) value |= uint64_t(mData[mPos++]) << (8 * i);
        return value;
    }

    const uint8_t* mData;
    size_t mSize;
    size_t mPos;
};

}  // namespace oxa_fuzz
