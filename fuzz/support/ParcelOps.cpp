/*
 * Runs a program of parcel operations and predicts each outcome from the parcel's raw bytes, size
 * and object table. exerciseParcel takes one opcode byte per step, and the helpers draw their
 * arguments from the same input, so the order in which they consume it is the input format. The
 * read helpers note the position, work out what must come back, call the Parcel and compare value
 * and position; checkWrites compares what it wrote with the parcel afterwards. After every step
 * checkObjects walks the object table and the spare descriptor must still be open. A mismatch
 * aborts through FUZZ_CHECK.
 */
#include "ParcelOps.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "FuzzEnv.h"

using android::Parcel;
using android::status_t;
using android::String16;
using android::String8;

namespace oxa_fuzz {

namespace {

// Enough steps for a parcel of a few objects and strings; the input bounds the rest.
constexpr int kMaxSteps = 512;
// Writes stop growing a parcel beyond this, so a run stays in memory.
constexpr size_t kMaxGrowth = 1 << 20;

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8. The three largest size_t values wrap
// to 0, which fits detects by comparing the result with the length.
constexpr size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }

// Tells whether an item with its padding lies inside the data. At position 8 of 14, a length of 5
// pads to 8 but only 6 bytes remain, so it does not fit even though the bare bytes would. The
// position is compared with the size before the subtraction, which would otherwise wrap for a
// position past the end.
bool fits(const Parcel& p, size_t len) {
    const size_t pos = p.dataPosition();
    const size_t padded = pad4(len);
    return padded >= len && pos <= p.dataSize() && padded <= p.dataSize() - pos;
}

// The position a read must leave behind: past the item when it fits, unchanged when not.
void expectPosition(const Parcel& p, size_t before, size_t len, bool ok, const char* what) {
    const size_t expected = ok ? before + pad4(len) : before;
    FUZZ_CHECK(p.dataPosition() == expected, "%s at %zu of %zu: position %zu, expected %zu", what,
               before, p.dataSize(), p.dataPosition(), expected);
}

// A fixed-size read in both its forms: the status form and the value form.
template <typename T>
void checkFixedRead(const Parcel& p, bool statusForm, status_t (Parcel::*withStatus)(T*) const,
                    T (Parcel::*value)() const, const char* what) {
    // The position, the fit and the expected bytes are all taken before the call, because the read
    // moves the position they depend on.
    const size_t before = p.dataPosition();
    const bool ok = fits(p, sizeof(T));
    T expected{};
    // When the item does not fit, expected stays zero, so the comparison below also proves that a
    // failed read yields zero in either form.
    if (ok) memcpy(&expected, p.data() + before, sizeof(T));
    T got{};
    if (statusForm) {
        const status_t err = (p.*withStatus)(&got);
        FUZZ_CHECK((err == android::NO_ERROR) == ok, "%s: status %d, fits %d", what, err, ok);
        FUZZ_CHECK(ok || err == android::NOT_ENOUGH_DATA, "%s: status %d", what, err);
    } else {
        got = (p.*value)();
    }
    // The bits, not the value: a NaN must come back as the NaN that was written.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    FUZZ_CHECK(memcmp(&got, &expected, sizeof(T)) == 0, "%s at %zu: wrong value", what, before);
    expectPosition(p, before, sizeof(T), ok, what);
}

// bool, char and byte travel as an int32 and are narrowed from it.
template <typename T>
void checkNarrowRead(const Parcel& p, bool statusForm, status_t (Parcel::*withStatus)(T*) const,
                     T (Parcel::*value)() const, T (*narrow)(int32_t), const char* what) {
    const size_t before = p.dataPosition();
    const bool ok = fits(p, 4);
    int32_t raw = 0;
    // The prediction starts from the whole int32 and goes through narrow, as the reader must. A
    // raw 257 has to read as true for a bool and as 1 for an int8_t. If nothing fits, raw stays 0
    // and the result must be narrow(0).
    if (ok) memcpy(&raw, p.data() + before, 4);
    T got{};
    if (statusForm) {
        const status_t err = (p.*withStatus)(&got);
        FUZZ_CHECK((err == android::NO_ERROR) == ok, "%s: status %d, fits %d", what, err, ok);
    } else {
        got = (p.*value)();
    }
    FUZZ_CHECK(got == narrow(raw), "%s at %zu: wrong value", what, before);
    expectPosition(p, before, 4, ok, what);
}

// Lengths a program asks for: mostly small, sometimes huge, so the overflow guards are met.
size_t chooseLength(FuzzInput& in) {
    // Six of the eight kinds give a length of at most 255. Kind 0 followed by 0, 1 or 2 gives a
    // length whose padding wraps to 0; followed by 3 it gives SIZE_MAX - 3, which pads to itself
    // and is simply too large.
    const uint8_t kind = in.u8();
    switch (kind % 8) {
        case 0: return SIZE_MAX - (in.u8() % 4);
        case 1: return in.u32();
        default: return in.u8();
    }
}

// Picks positions where behaviour changes: the end of the data or up to 15 bytes past it, and the
// exact start of an object, where a descriptor read can succeed. The other two kinds take a number
// straight from the input, so unaligned and far positions occur too. The test of the object count
// avoids a remainder by zero.
size_t choosePosition(const Parcel& p, FuzzInput& in) {
    const uint8_t kind = in.u8();
    switch (kind % 4) {
        case 0: return in.u16();
        case 1: return p.dataSize() + (in.u8() % 16);
        case 2: return p.ipcObjectsCount() ? p.ipcObjectOffset(in.u8() % p.ipcObjectsCount()) : 0;
        default: return size_t(in.u32());
    }
}

void checkReadBytes(const Parcel& p, FuzzInput& in, bool inplace) {
    const size_t len = chooseLength(in);
    const size_t before = p.dataPosition();
    // An empty read of a parcel that never had a buffer has nowhere to point, and fails.
    const bool ok = fits(p, len) && !(len == 0 && p.data() == nullptr);
    const char* what = inplace ? "readInplace" : "read";
    if (inplace) {
        const void* got = p.readInplace(len);
        FUZZ_CHECK((got != nullptr) == ok, "%s(%zu) at %zu of %zu", what, len, before,
                   p.dataSize());
        // An in-place read must point into the parcel's own buffer at the old position, not at a
        // copy.
        FUZZ_CHECK(!ok || got == p.data() + before, "%s: wrong place", what);
    } else if (len <= 4096) {
        uint8_t buffer[4096];
        const status_t err = p.read(buffer, len);
        FUZZ_CHECK((err == android::NO_ERROR) == ok, "%s(%zu) at %zu: status %d", what, len, before,
                   err);
        // The buffer is compared only after a successful read, since a failed one may leave it
        // uninitialised.
        FUZZ_CHECK(!ok || memcmp(buffer, p.data() + before, len) == 0, "%s: wrong bytes", what);
    } else {
        // Too long for the buffer: only a read that cannot fit may be asked for.
        if (ok) return;
        // A null destination can be passed because a read that does not fit must be refused before
        // it copies anything.
        FUZZ_CHECK(p.read(nullptr, len) == android::NOT_ENOUGH_DATA, "%s(%zu) fitted", what, len);
    }
    expectPosition(p, before, len, ok, what);
}

void checkReadCString(const Parcel& p) {
    const size_t before = p.dataPosition();
    bool ok = false;
    size_t len = 0;
    // A position at or past the end must fail, and testing it first keeps the length given to
    // memchr from wrapping.
    if (before < p.dataSize()) {
        const void* nul = memchr(p.data() + before, 0, p.dataSize() - before);
        if (nul != nullptr) {
            len = size_t(static_cast<const uint8_t*>(nul) - (p.data() + before));
            // Finding a NUL is not enough, as the padding after it must lie inside the data too.
            // With "abcd", a NUL and one more byte from position 0, the size is 6 but five bytes
            // pad to 8, so readCString must return null.
            ok = fits(p, len + 1);
        }
    }
    const char* got = p.readCString();
    FUZZ_CHECK((got != nullptr) == ok, "readCString at %zu of %zu", before, p.dataSize());
    FUZZ_CHECK(
            !ok || (got == reinterpret_cast<const char*>(p.data() + before) && strlen(got) == len),
            "readCString: wrong string");
    expectPosition(p, before, len + 1, ok, "readCString");
}

// What a length-prefixed string at the position must read as: its length in units when it
// is whole (the units, then a NUL unit, inside the data), else -1.
int64_t wholeStringAt(const Parcel& p, size_t unitSize, int32_t* prefix) {
    // Works on the raw bytes without moving the position, so the caller can run the real reader
    // afterwards. For two units of two bytes, the string and its NUL take 6 bytes, padded to 8,
    // starting 4 bytes after the position. The prefix is handed back so that a caller can tell a
    // null string, -1, from other failures; it stays 0 when the prefix itself does not fit.
    const size_t before = p.dataPosition();
    *prefix = 0;
    if (!fits(p, 4)) return -1;
    memcpy(prefix, p.data() + before, 4);
    if (*prefix < 0) return -1;
    const size_t units = size_t(*prefix);
    const size_t bytes = (units + 1) * unitSize;
    const size_t start = before + 4;
    if (start > p.dataSize() || pad4(bytes) > p.dataSize() - start) return -1;
    const uint8_t* nul = p.data() + start + units * unitSize;
    // Every byte of the terminating unit has to be zero, so for UTF-16 a single zero byte does not
    // end the string.
    for (size_t i = 0; i < unitSize; ++i) {
        if (nul[i] != 0) return -1;
    }
    return int64_t(units);
}

void checkReadString8(const Parcel& p) {
    const size_t before = p.dataPosition();
    int32_t prefix;
    const int64_t units = wholeStringAt(p, 1, &prefix);
    // Starts out non-empty so that a failed read which forgets to clear its output is noticed.
    String8 got("not read");
    const status_t err = p.readString8(&got);
    FUZZ_CHECK((err == android::NO_ERROR) == (units >= 0), "readString8 at %zu: status %d", before,
               err);
    if (units < 0) {
        FUZZ_CHECK(got.size() == 0, "readString8: a failed read gave a string");
        // A prefix of -1 is not consumed here, unlike in checkReadString16. The length passed is
        // irrelevant, since a failed read must leave the position unchanged.
        expectPosition(p, before, 0, false, "readString8");
        return;
    }
    FUZZ_CHECK(got.size() == size_t(units) &&
                       memcmp(got.string(), p.data() + before + 4, size_t(units)) == 0,
               "readString8: wrong string");
    // Three units, for example, move the position by 4 for the prefix plus 4 for the units and
    // their NUL.
    FUZZ_CHECK(p.dataPosition() == before + 4 + pad4(size_t(units) + 1),
               "readString8: wrong position");
}

// The three String16 readers share one contract; `form` picks the reader.
void checkReadString16(const Parcel& p, int form) {
    const size_t before = p.dataPosition();
    int32_t prefix;
    int64_t units = wholeStringAt(p, 2, &prefix);
    // Units are handed out in place, so a string off a char16_t boundary may be refused.
    const bool mayRefuse = before % 2 != 0;
    const char16_t* inplace = nullptr;
    // Like the text in got, this is a marker that a failed read must overwrite, here with 0.
    size_t inplaceLen = 99;
    String16 got(u"not read");
    bool ok;
    if (form == 0) {
        const status_t err = p.readString16(&got);
        ok = err == android::NO_ERROR;
        FUZZ_CHECK(ok || err == android::BAD_VALUE || err == android::NOT_ENOUGH_DATA,
                   "readString16: status %d", err);
    } else if (form == 1) {
        got = p.readString16();
        // The value form has no status: a read that moved past anything but a null string
        // succeeded.
        ok = p.dataPosition() != before && prefix != -1;
    } else {
        inplace = p.readString16Inplace(&inplaceLen);
        ok = inplace != nullptr;
    }
    // A refusal at an odd position is accepted by treating the string as not whole. If the reader
    // succeeds there all the same, units is kept and the result is checked in full.
    if (mayRefuse && !ok) units = -1;
    FUZZ_CHECK(ok == (units >= 0), "readString16 form %d at %zu: ok %d, whole %lld", form, before,
               ok, (long long)units);
    if (!ok) {
        FUZZ_CHECK(form == 2 ? inplaceLen == 0 : got.size() == 0,
                   "readString16: a failed read gave a string");
        // The null string is a complete item and stays consumed.
        const size_t expected = prefix == -1 ? before + 4 : before;
        FUZZ_CHECK(p.dataPosition() == expected, "readString16 at %zu failed: position %zu", before,
                   p.dataPosition());
        return;
    }
    const uint8_t* start = p.data() + before + 4;
    if (form == 2) {
        FUZZ_CHECK(
                reinterpret_cast<const uint8_t*>(inplace) == start && inplaceLen == size_t(units),
                "readString16Inplace: wrong place or length");
    } else {
        FUZZ_CHECK(got.size() == size_t(units) && memcmp(got.string(), start, got.size() * 2) == 0,
                   "readString16: wrong string");
    }
    FUZZ_CHECK(p.dataPosition() == before + 4 + pad4((size_t(units) + 1) * 2),
               "readString16: wrong position");
}

void checkReadFileDescriptor(const Parcel& p) {
    const size_t before = p.dataPosition();
    // The reader returns a descriptor or an error in the same int, so the prediction starts as the
    // error and is replaced only by a matching object.
    int expected = android::BAD_TYPE;
    for (size_t i = 0; i < p.ipcObjectsCount(); ++i) {
        // Only an entry in the object table that starts exactly at the position counts. Bytes that
        // merely look like a descriptor object must give BAD_TYPE.
        if (p.ipcObjectOffset(i) == before && before + Parcel::kFdObjectSize <= p.dataSize()) {
            expected = p.ipcObjectFd(i);
        }
    }
    const int got = p.readFileDescriptor();
    FUZZ_CHECK(got == expected, "readFileDescriptor at %zu: %d, expected %d", before, got,
               expected);
    expectPosition(p, before, Parcel::kFdObjectSize, expected != android::BAD_TYPE,
                   "readFileDescriptor");
}

// Serves both writeInterfaceToken and enforceInterface, so the fixed names let an input write a
// token and later check it against the same name without spelling it out. In the default case two
// bytes make one unit and an odd last byte is dropped: 5 bytes give 2 units.
String16 chooseDescriptor(FuzzInput& in) {
    switch (in.u8() % 4) {
        case 0: return String16(u"com.quorvel.OrvexaService");
        case 1: return String16();
        case 2: return String16(u"android.os.IServiceManager");
        default: {
            const std::string s = in.string16Prefixed();
            return String16(reinterpret_cast<const char16_t*>(s.data()), s.size() / 2);
        }
    }
}

// A write at the position; afterwards the bytes read back as written.
void checkWrites(Parcel& p, FuzzInput& in, int op) {
    // The position is limited as well as the size, because choosePosition can return any 32-bit
    // value, far beyond the data.
    if (p.dataPosition() > kMaxGrowth || p.dataSize() > kMaxGrowth) return;
    const size_t before = p.dataPosition();
    switch (op) {
        case 0: {
            const int32_t v = int32_t(in.u32());
            FUZZ_CHECK(p.writeInt32(v) == android::NO_ERROR, "writeInt32");
            // Reading back from the old position also puts the position after the item again, so
            // the next step continues from there.
            p.setDataPosition(before);
            FUZZ_CHECK(p.readInt32() == v, "writeInt32 reads back wrong");
            break;
        }
        case 1: {
            const std::string s = in.string16Prefixed();
            const String16 str(reinterpret_cast<const char16_t*>(s.data()), s.size() / 2);
            FUZZ_CHECK(p.writeString16(str) == android::NO_ERROR, "writeString16");
            FUZZ_CHECK(p.dataPosition() == before + 4 + pad4((str.size() + 1) * 2),
                       "writeString16: wrong size");
            p.setDataPosition(before);
            // At an odd position the reader may refuse the string, so only the size is checked
            // there, and the next step starts at the beginning of the string just written.
            if (before % 2 == 0) {
                FUZZ_CHECK(p.readString16() == str, "writeString16 reads back wrong");
            }
            break;
        }
        case 2: {
            const std::string s = in.string16Prefixed();
            const String8 str(s.data(), s.size());
            FUZZ_CHECK(p.writeString8(str) == android::NO_ERROR, "writeString8");
            p.setDataPosition(before);
            FUZZ_CHECK(p.readString8() == str, "writeString8 reads back wrong");
            break;
        }
        case 3: {
            std::string s = in.string16Prefixed();
            // writeCString stops at the first NUL, so the copy is cut there to make the later
            // comparison fair. Without a NUL, find returns npos and substr keeps the whole string.
            s = s.substr(0, s.find('\0'));
            FUZZ_CHECK(p.writeCString(s.c_str()) == android::NO_ERROR, "writeCString");
            p.setDataPosition(before);
            const char* got = p.readCString();
            FUZZ_CHECK(got != nullptr && s == got, "writeCString reads back wrong");
            break;
        }
        case 4: {
            const std::vector<uint8_t> bytes = in.bytes(in.u8());
            // An empty write to a parcel that never had a buffer is refused; nothing to check.
            if (bytes.empty()) break;
            FUZZ_CHECK(p.write(bytes.data(), bytes.size()) == android::NO_ERROR, "write");
            FUZZ_CHECK(memcmp(p.data() + before, bytes.data(), bytes.size()) == 0, "write: bytes");
            // With 5 bytes written, the bytes at offsets 5, 6 and 7 from the start must be zero,
            // so that no stale memory travels in the padding.
            for (size_t i = bytes.size(); i < pad4(bytes.size()); ++i) {
                FUZZ_CHECK(p.data()[before + i] == 0, "write: padding not zero");
            }
            break;
        }
        case 5: {
            const int64_t v = int64_t(uint64_t(in.u32()) << 32 | in.u32());
            FUZZ_CHECK(p.writeInt64(v) == android::NO_ERROR, "writeInt64");
            p.setDataPosition(before);
            FUZZ_CHECK(p.readInt64() == v, "writeInt64 reads back wrong");
            break;
        }
        case 6: FUZZ_CHECK(p.writeInterfaceToken(chooseDescriptor(in)) == 0, "token"); break;
    }
}

void writeDescriptor(Parcel& p, FuzzInput& in, int spareFd) {
    if (p.dataPosition() > kMaxGrowth) return;
    const size_t before = p.dataPosition();
    switch (in.u8() % 3) {
        case 0: {
            // Not owned: the parcel must never close it.
            if (p.writeFileDescriptor(spareFd, false) != android::NO_ERROR) {
                FUZZ_CHECK(p.dataPosition() == before, "writeFileDescriptor failed but moved");
            }
            break;
        }
        case 1: {
            // The parcel gets a duplicate to own, so it can close that one without touching
            // spareFd.
            const int fd = fcntl(spareFd, F_DUPFD_CLOEXEC, 0);
            FUZZ_CHECK(fd >= 0, "dup");
            // Owned only when the write succeeds.
            if (p.writeFileDescriptor(fd, true) != android::NO_ERROR) {
                // A refused descriptor still belongs to this function, which must close it or leak
                // it. The check has to come first, since isOpen could prove nothing after the
                // close. On success the parcel does the closing, and a close here would be a
                // second one.
                FUZZ_CHECK(isOpen(fd), "a refused writeFileDescriptor closed the descriptor");
                close(fd);
            }
            break;
        }
        // The result is not looked at here; the object and spare descriptor checks at the end of
        // the step judge the outcome.
        default: p.writeDupFileDescriptor(spareFd); break;
    }
}

}  // namespace

// Keeps in end the first byte after the previous object, so a single comparison shows that the
// table is both sorted and free of overlaps. An object starting 4 bytes before the end of its
// predecessor fails, as does one listed after an object that lies behind it.
void checkObjects(const Parcel& p) {
    size_t end = 0;
    for (size_t i = 0; i < p.ipcObjectsCount(); ++i) {
        const size_t offset = p.ipcObjectOffset(i);
        FUZZ_CHECK(offset >= end, "object %zu at %zu overlaps or is out of order", i, offset);
        FUZZ_CHECK(offset + Parcel::kFdObjectSize <= p.dataSize(),
                   "object %zu at %zu outside the data (%zu bytes)", i, offset, p.dataSize());
        FUZZ_CHECK(isOpen(p.ipcObjectFd(i)), "object %zu holds a closed descriptor %d", i,
                   p.ipcObjectFd(i));
        end = offset + Parcel::kFdObjectSize;
    }
}

// Reads the first two words at each offset, type and then descriptor number, without a bounds
// check, so the offsets must already be known to lie inside the data, as checkObjects establishes.
// memcpy is used because an offset need not be aligned for a uint32_t.
void checkObjectBytes(const Parcel& p) {
    for (size_t i = 0; i < p.ipcObjectsCount(); ++i) {
        uint32_t words[2];
        memcpy(words, p.data() + p.ipcObjectOffset(i), sizeof(words));
        FUZZ_CHECK(words[0] == Parcel::kFdObjectType, "object %zu lacks the fd type", i);
        FUZZ_CHECK(int32_t(words[1]) == p.ipcObjectFd(i), "object %zu names descriptor %d, not %d",
                   i, int32_t(words[1]), p.ipcObjectFd(i));
    }
}

void exerciseParcel(Parcel& p, FuzzInput& in, int spareFd) {
    // A run ends at the end of the input or after kMaxSteps, whichever comes first. An operation
    // whose arguments are cut off still runs, with zeros in their place.
    for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
        const uint8_t op = in.u8();
        const bool statusForm = op & 0x80;
        // The top bit of op selects the status form, yet it also counts in the remainder. Both 8
        // and 128 lead to case 8, the first in value form and the second in status form; reaching
        // case 0 in status form takes a byte such as 144. Adding a case changes the modulus and so
        // the meaning of existing inputs.
        switch (op % 24) {
            case 0:
                checkFixedRead<int32_t>(p, statusForm, &Parcel::readInt32, &Parcel::readInt32,
                                        "readInt32");
                break;
            case 1:
                checkFixedRead<uint32_t>(p, statusForm, &Parcel::readUint32, &Parcel::readUint32,
                                         "readUint32");
                break;
            case 2:
                checkFixedRead<int64_t>(p, statusForm, &Parcel::readInt64, &Parcel::readInt64,
                                        "readInt64");
                break;
            case 3:
                checkFixedRead<uint64_t>(p, statusForm, &Parcel::readUint64, &Parcel::readUint64,
                                         "readUint64");
                break;
            case 4:
                checkFixedRead<float>(p, statusForm, &Parcel::readFloat, &Parcel::readFloat,
                                      "readFloat");
                break;
            case 5:
                checkFixedRead<double>(p, statusForm, &Parcel::readDouble, &Parcel::readDouble,
                                       "readDouble");
                break;
            case 6:
                checkNarrowRead<bool>(
                        p, statusForm, &Parcel::readBool, &Parcel::readBool,
                        [](int32_t v) { return v != 0; }, "readBool");
                break;
            case 7:
                checkNarrowRead<char16_t>(
                        p, statusForm, &Parcel::readChar, &Parcel::readChar,
                        [](int32_t v) { return char16_t(v); }, "readChar");
                break;
            case 8:
                checkNarrowRead<int8_t>(
                        p, statusForm, &Parcel::readByte, &Parcel::readByte,
                        [](int32_t v) { return int8_t(v); }, "readByte");
                break;
            case 9: checkReadBytes(p, in, false); break;
            case 10: checkReadBytes(p, in, true); break;
            case 11: checkReadCString(p); break;
            case 12: checkReadString8(p); break;
            case 13: checkReadString16(p, in.u8() % 3); break;
            case 14: checkReadFileDescriptor(p); break;
            // The result is ignored, since a wrong or missing token is an ordinary outcome; what
            // counts is that the parcel stays consistent.
            case 15: p.enforceInterface(chooseDescriptor(in)); break;
            case 16: p.setDataPosition(choosePosition(p, in)); break;
            case 17: checkWrites(p, in, in.u8() % 7); break;
            case 18: writeDescriptor(p, in, spareFd); break;
            case 19: {
                // An odd byte halves the data, so 20 bytes become 10, and an even one takes a new
                // size of up to 65535 that may shrink or grow it. If the cut runs through an
                // object, that object must leave the table, or checkObjects finds it outside the
                // data.
                const size_t size = in.u8() % 2 ? p.dataSize() / 2 : in.u16();
                p.setDataSize(size);
                FUZZ_CHECK(p.dataSize() == size, "setDataSize(%zu) gave %zu", size, p.dataSize());
                FUZZ_CHECK(p.dataPosition() <= size, "setDataSize left the position past the end");
                break;
            }
            case 20: p.setDataCapacity(in.u16()); break;
            case 21: {
                const std::vector<uint8_t> bytes = in.bytes(in.u8());
                p.setData(bytes.data(), bytes.size());
                // Raw bytes bring no object table with them, so data that imitates a descriptor
                // object must not become one.
                FUZZ_CHECK(p.ipcObjectsCount() == 0 && p.dataSize() == bytes.size(), "setData");
                break;
            }
            case 22: p.freeData(); break;
            case 23: {
                // A run to the end, as a handler that reads every argument does; a failed read
                // does not move, so it ends the run.
                int32_t ignored;
                while (p.dataAvail() > 0 && p.readInt32(&ignored) == android::NO_ERROR) {
                }
                break;
            }
        }
        // Run after reads as well as writes, so damage to the table is reported at the step that
        // caused it.
        checkObjects(p);
        FUZZ_CHECK(isOpen(spareFd), "the parcel closed a descriptor it does not own");
    }
}

}  // namespace oxa_fuzz
