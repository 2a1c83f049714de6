// Builds and reads a flat buffer of padded items, plus a list of the file descriptors embedded in
// it. Plain values are written through writeSpace(), which pads, grows and advances, and read
// through readSpace(), which checks bounds before advancing the same position. The buffer starts
// inside the object and moves to the heap when it outgrows that. mObjects, sorted by offset,
// records where each descriptor sits and whether the parcel must close it. A failed growth sets
// mError, which stays until freeData().
#define LOG_TAG "Parcel"

#include <binder/Parcel.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include <android-base/unique_fd.h>
#include <binder/IBinder.h>
#include <binder/IPCThreadState.h>
#include <log/log.h>

namespace android {

namespace {

// The largest parcel, as on the platform: sizes travel as int32.
constexpr size_t kMaxParcelSize = INT32_MAX;

// Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8. Near the top of size_t it wraps to 0,
// which callers must rule out.
constexpr size_t pad4(size_t len) { return (len + 3) & ~size_t(3); }

}  // namespace

Parcel::Parcel()
    : mData(mInline), mCapacity(kInlineCapacity), mDataSize(0), mDataPos(0), mError(NO_ERROR) {}

Parcel::~Parcel() {
    releaseObjects(0);
    if (mData != mInline) free(mData);
}

const uint8_t* Parcel::data() const { return mData; }
size_t Parcel::dataSize() const { return mDataSize; }
size_t Parcel::dataAvail() const { return mDataPos < mDataSize ? mDataSize - mDataPos : 0; }
size_t Parcel::dataPosition() const { return mDataPos; }
size_t Parcel::dataCapacity() const { return mCapacity; }
status_t Parcel::errorCheck() const { return mError; }

void Parcel::setDataPosition(size_t pos) const { mDataPos = pos; }

// Moves the data to a buffer of the given capacity, back into mInline when that is enough. The
// caller makes sure mDataSize is no larger than capacity, since that many bytes are copied. On
// failure the old buffer stays in place and valid, as realloc() leaves it untouched.
status_t Parcel::reallocate(size_t capacity) {
    if (capacity <= kInlineCapacity) {
        if (mData != mInline) {
            memcpy(mInline, mData, mDataSize);
            free(mData);
            mData = mInline;
        }
        mCapacity = kInlineCapacity;
        return NO_ERROR;
    }
    uint8_t* grown;
    if (mData == mInline) {
        grown = static_cast<uint8_t*>(malloc(capacity));
        if (grown != nullptr) memcpy(grown, mInline, mDataSize);
    } else {
        grown = static_cast<uint8_t*>(realloc(mData, capacity));
    }
    if (grown == nullptr) return NO_MEMORY;
    mData = grown;
    mCapacity = capacity;
    return NO_ERROR;
}

status_t Parcel::growData(size_t needed) {
    if (needed <= mCapacity) return NO_ERROR;
    if (needed > kMaxParcelSize) {
        mError = NO_MEMORY;
        return NO_MEMORY;
    }
    // Doubling keeps repeated small writes cheap: from 256, a need of 700 goes to 512 and then
    // 1024. Above half the maximum it jumps straight to the maximum, so the doubling cannot
    // overflow.
    size_t capacity = mCapacity;
    while (capacity < needed)
        capacity = capacity > kMaxParcelSize / 2 ? kMaxParcelSize : capacity * 2;
    if (reallocate(capacity) != NO_ERROR) {
        ALOGE("Parcel: cannot grow to %zu bytes", capacity);
        mError = NO_MEMORY;
        return NO_MEMORY;
    }
    return NO_ERROR;
}

status_t Parcel::setDataCapacity(size_t size) {
    if (size < mDataSize) return NO_ERROR;
    if (size > kMaxParcelSize) return BAD_VALUE;
    return reallocate(size);
}

status_t Parcel::setDataSize(size_t size) {
    if (size > kMaxParcelSize) return BAD_VALUE;
    const status_t err = growData(size);
    if (err != NO_ERROR) return err;
    if (size < mDataSize) {
        // Shrinking drops each descriptor whose object no longer fits whole, and closes it if
        // owned. An 8-byte object at offset 8 survives a cut to 16 but not one to 12.
        size_t keep = 0;
        while (keep < mObjects.size() && mObjects[keep].offset + kFdObjectSize <= size) ++keep;
        releaseObjects(keep);
    } else {
        memset(mData + mDataSize, 0, size - mDataSize);
    }
    mDataSize = size;
    if (mDataPos > size) mDataPos = size;
    return NO_ERROR;
}

// Copies plain bytes and registers no descriptors. The old content is freed first, so buffer must
// not point into this parcel.
status_t Parcel::setData(const uint8_t* buffer, size_t len) {
    freeData();
    if (len == 0) return NO_ERROR;
    if (buffer == nullptr) return BAD_VALUE;
    const status_t err = growData(len);
    if (err != NO_ERROR) return err;
    memcpy(mData, buffer, len);
    mDataSize = len;
    return NO_ERROR;
}

void Parcel::freeData() {
    releaseObjects(0);
    // The size must be zero before reallocate(0), which copies mDataSize bytes into the inline
    // buffer.
    mDataSize = 0;
    reallocate(0);
    mDataPos = 0;
    mError = NO_ERROR;
}

void Parcel::releaseObjects(size_t fromIndex) {
    // Descriptors that are not owned are only forgotten; closing them stays with whoever wrote
    // them.
    for (size_t i = fromIndex; i < mObjects.size(); ++i) {
        if (mObjects[i].owned && mObjects[i].fd >= 0) close(mObjects[i].fd);
    }
    mObjects.resize(fromIndex < mObjects.size() ? fromIndex : mObjects.size());
}

// Reserves len bytes at the position and returns where to put them, or null with mError set. The
// pointer is good only until the buffer next moves. Writing 5 bytes at position 8 advances to 16,
// with bytes 13 to 15 zeroed.
uint8_t* Parcel::writeSpace(size_t len) {
    if (len > kMaxParcelSize) {
        mError = NO_MEMORY;
        return nullptr;
    }
    const size_t padded = pad4(len);
    if (mDataPos > kMaxParcelSize - padded) {
        mError = NO_MEMORY;
        return nullptr;
    }
    const size_t end = mDataPos + padded;
    if (growData(end) != NO_ERROR) return nullptr;
    // A write past the end (the position was set there) makes the gap part of the data.
    if (mDataPos > mDataSize) memset(mData + mDataSize, 0, mDataPos - mDataSize);
    uint8_t* out = mData + mDataPos;
    // Padding is always zero, so equal values give equal bytes.
    if (padded > len) memset(out + len, 0, padded - len);
    mDataPos = end;
    if (end > mDataSize) mDataSize = end;
    return out;
}

const uint8_t* Parcel::readSpace(size_t len) const {
    const size_t padded = pad4(len);
    // The first test catches a padded length that wrapped, the second keeps the subtraction from
    // wrapping. With 12 bytes of data and the position at 8, a 5-byte read needs 8 and gets null,
    // and the position stays put.
    if (padded < len || mDataPos > mDataSize || padded > mDataSize - mDataPos) return nullptr;
    const uint8_t* in = mData + mDataPos;
    mDataPos += padded;
    return in;
}

status_t Parcel::write(const void* data, size_t len) {
    uint8_t* out = writeSpace(len);
    if (out == nullptr) return NO_MEMORY;
    if (len) memcpy(out, data, len);
    return NO_ERROR;
}

void* Parcel::writeInplace(size_t len) { return writeSpace(len); }

template <typename T>
status_t Parcel::writeAligned(T val) {
    static_assert(sizeof(T) % 4 == 0, "items are whole words");
    return write(&val, sizeof(val));
}

// A short parcel stores a zero value and leaves the position alone, so readValue() returns 0 for
// missing data and only the forms with a status can tell it from a real 0.
template <typename T>
status_t Parcel::readAligned(T* pArg) const {
    const uint8_t* in = readSpace(sizeof(T));
    if (in == nullptr) {
        *pArg = T();
        return NOT_ENOUGH_DATA;
    }
    memcpy(pArg, in, sizeof(T));
    return NO_ERROR;
}

template <typename T>
T Parcel::readValue() const {
    T val;
    readAligned(&val);
    return val;
}

status_t Parcel::writeInt32(int32_t val) { return writeAligned(val); }
status_t Parcel::writeUint32(uint32_t val) { return writeAligned(val); }
status_t Parcel::writeInt64(int64_t val) { return writeAligned(val); }
status_t Parcel::writeUint64(uint64_t val) { return writeAligned(val); }
status_t Parcel::writeFloat(float val) { return writeAligned(val); }
status_t Parcel::writeDouble(double val) { return writeAligned(val); }
// Bool, char and byte each take a whole word. A byte is sign-extended, so -1 is stored as
// 0xFFFFFFFF and narrows back to -1 on reading.
status_t Parcel::writeBool(bool val) { return writeInt32(int32_t(val)); }
status_t Parcel::writeChar(char16_t val) { return writeInt32(int32_t(val)); }
status_t Parcel::writeByte(int8_t val) { return writeInt32(int32_t(val)); }

status_t Parcel::readInt32(int32_t* pArg) const { return readAligned(pArg); }
status_t Parcel::readUint32(uint32_t* pArg) const { return readAligned(pArg); }
status_t Parcel::readInt64(int64_t* pArg) const { return readAligned(pArg); }
status_t Parcel::readUint64(uint64_t* pArg) const { return readAligned(pArg); }
status_t Parcel::readFloat(float* pArg) const { return readAligned(pArg); }
status_t Parcel::readDouble(double* pArg) const { return readAligned(pArg); }

int32_t Parcel::readInt32() const { return readValue<int32_t>(); }
uint32_t Parcel::readUint32() const { return readValue<uint32_t>(); }
int64_t Parcel::readInt64() const { return readValue<int64_t>(); }
uint64_t Parcel::readUint64() const { return readValue<uint64_t>(); }
float Parcel::readFloat() const { return readValue<float>(); }
double Parcel::readDouble() const { return readValue<double>(); }

status_t Parcel::readBool(bool* pArg) const {
    int32_t v;
    const status_t err = readInt32(&v);
    *pArg = v != 0;
    return err;
}
bool Parcel::readBool() const { return readInt32() != 0; }

status_t Parcel::readChar(char16_t* pArg) const {
    int32_t v;
    const status_t err = readInt32(&v);
    *pArg = char16_t(v);
    return err;
}
char16_t Parcel::readChar() const { return char16_t(readInt32()); }

status_t Parcel::readByte(int8_t* pArg) const {
    int32_t v;
    const status_t err = readInt32(&v);
    *pArg = int8_t(v);
    return err;
}
int8_t Parcel::readByte() const { return int8_t(readInt32()); }

status_t Parcel::read(void* outData, size_t len) const {
    const uint8_t* in = readSpace(len);
    if (in == nullptr) return NOT_ENOUGH_DATA;
    if (len) memcpy(outData, in, len);
    return NO_ERROR;
}

const void* Parcel::readInplace(size_t len) const { return readSpace(len); }

status_t Parcel::writeCString(const char* str) {
    if (str == nullptr) return BAD_VALUE;
    return write(str, strlen(str) + 1);
}

// The terminator is searched for only within the remaining data, so an unterminated string gives
// null instead of a read past the end. The read also skips the padding: "abcd" takes 8 bytes.
const char* Parcel::readCString() const {
    if (mDataPos >= mDataSize) return nullptr;
    const uint8_t* start = mData + mDataPos;
    const void* nul = memchr(start, 0, mDataSize - mDataPos);
    if (nul == nullptr) return nullptr;
    const size_t len = size_t(static_cast<const uint8_t*>(nul) - start);
    return reinterpret_cast<const char*>(readSpace(len + 1));
}

// Stored as a length word, the bytes and a terminator: "abc" takes 4 + 4 bytes. A failed write
// puts the position back to where the item began.
status_t Parcel::writeString8(const String8& str) {
    if (str.size() > size_t(INT32_MAX) - 1) return BAD_VALUE;
    const size_t startPos = mDataPos;
    status_t err = writeInt32(int32_t(str.size()));
    if (err == NO_ERROR) err = write(str.string(), str.size() + 1);
    if (err != NO_ERROR) mDataPos = startPos;
    return err;
}

// Any failure rewinds to the length word and yields an empty string. A negative length is
// malformed here, as this format has no null string, unlike the 16-bit one.
status_t Parcel::readString8(String8* pArg) const {
    const size_t startPos = mDataPos;
    int32_t len;
    status_t err = readInt32(&len);
    if (err == NO_ERROR) {
        if (len < 0) {
            err = BAD_VALUE;
        } else {
            const uint8_t* bytes = readSpace(size_t(len) + 1);
            if (bytes == nullptr) {
                err = NOT_ENOUGH_DATA;
            } else if (bytes[len] != 0) {
                err = BAD_VALUE;
            } else {
                *pArg = String8(reinterpret_cast<const char*>(bytes), size_t(len));
                return NO_ERROR;
            }
        }
    }
    mDataPos = startPos;
    *pArg = String8();
    return err;
}

String8 Parcel::readString8() const {
    String8 s;
    readString8(&s);
    return s;
}

status_t Parcel::writeString16(const String16& str) {
    return writeString16(str.string(), str.size());
}

// A null pointer is stored as length -1 with nothing after it; an empty string as 0 plus a padded
// terminator, 8 bytes in all. str itself needs no terminator, as one is added here.
status_t Parcel::writeString16(const char16_t* str, size_t len) {
    if (str == nullptr) return writeInt32(-1);
    if (len > size_t(INT32_MAX) / sizeof(char16_t) - 1) return BAD_VALUE;
    const size_t startPos = mDataPos;
    status_t err = writeInt32(int32_t(len));
    if (err == NO_ERROR) {
        const size_t bytes = len * sizeof(char16_t);
        uint8_t* out = writeSpace(bytes + sizeof(char16_t));
        if (out == nullptr) {
            err = NO_MEMORY;
        } else {
            if (bytes) memcpy(out, str, bytes);
            memset(out + bytes, 0, sizeof(char16_t));
        }
    }
    if (err != NO_ERROR) mDataPos = startPos;
    return err;
}

status_t Parcel::readUtf16(const char16_t** outStr, size_t* outLen) const {
    *outStr = nullptr;
    *outLen = 0;
    const size_t startPos = mDataPos;
    int32_t len;
    const status_t err = readInt32(&len);
    if (err != NO_ERROR) return err;
    // -1 is the null string: a complete item, so it stays consumed.
    if (len == -1) return BAD_VALUE;
    if (len < 0) {
        mDataPos = startPos;
        return BAD_VALUE;
    }
    // The length is checked against what remains before it is used for anything.
    const size_t units = size_t(len);
    // Dividing the remainder avoids multiplying an unchecked length. With 8 bytes left, 3 units
    // pass (4 with the terminator) and 4 do not.
    if (units + 1 > dataAvail() / sizeof(char16_t)) {
        mDataPos = startPos;
        return NOT_ENOUGH_DATA;
    }
    const uint8_t* in = readSpace((units + 1) * sizeof(char16_t));
    // Still possible after the check above, because of padding: 4 units with 10 bytes left pass
    // it, but need 12.
    if (in == nullptr) {
        mDataPos = startPos;
        return NOT_ENOUGH_DATA;
    }
    char16_t last;
    memcpy(&last, in + units * sizeof(char16_t), sizeof(last));
    // The units are handed out in place, so they must sit on a char16_t boundary.
    if (last != 0 || reinterpret_cast<uintptr_t>(in) % alignof(char16_t) != 0) {
        mDataPos = startPos;
        return BAD_VALUE;
    }
    *outStr = reinterpret_cast<const char16_t*>(in);
    *outLen = units;
    return NO_ERROR;
}

// Null comes back both for a null string and for a malformed one, with *outLen 0.
const char16_t* Parcel::readString16Inplace(size_t* outLen) const {
    const char16_t* str;
    readUtf16(&str, outLen);
    return str;
}

status_t Parcel::readString16(String16* pArg) const {
    const char16_t* str;
    size_t len;
    const status_t err = readUtf16(&str, &len);
    if (err != NO_ERROR) {
        *pArg = String16();
        return err;
    }
    pArg->setTo(str, len);
    return NO_ERROR;
}

String16 Parcel::readString16() const {
    String16 s;
    readString16(&s);
    return s;
}

status_t Parcel::writeInterfaceToken(const String16& interface) {
    const int32_t policy =
            IPCThreadState::self()->getStrictModePolicy() | STRICT_MODE_PENALTY_GATHER;
    const size_t startPos = mDataPos;
    status_t err = writeInt32(policy);
    if (err == NO_ERROR) err = writeString16(interface);
    if (err != NO_ERROR) mDataPos = startPos;
    return err;
}

// The policy is applied to the thread before the name is compared, so it changes even when the
// name does not match. A null name fails, as readUtf16() reports it as an error.
bool Parcel::enforceInterface(const String16& interface, IPCThreadState* threadState) const {
    int32_t policy;
    if (readInt32(&policy) != NO_ERROR) return false;
    if (threadState == nullptr) threadState = IPCThreadState::self();
    threadState->setStrictModePolicy(policy);
    const char16_t* str;
    size_t len;
    return readUtf16(&str, &len) == NO_ERROR && len == interface.size() &&
           memcmp(str, interface.string(), len * sizeof(char16_t)) == 0;
}

bool Parcel::checkInterface(IBinder* binder) const {
    return binder != nullptr && enforceInterface(binder->getInterfaceDescriptor());
}

// An object is a type word followed by the descriptor, with an entry in mObjects. With
// takeOwnership the parcel closes fd later, but only if NO_ERROR is returned; otherwise fd is
// still the caller's.
status_t Parcel::writeFileDescriptor(int fd, bool takeOwnership) {
    if (fd < 0) return BAD_VALUE;
    const size_t offset = mDataPos;
    if (offset % 4 != 0) return BAD_VALUE;
    // A write over an existing object replaces it; objects stay sorted by offset.
    size_t index = 0;
    while (index < mObjects.size() && mObjects[index].offset + kFdObjectSize <= offset) ++index;
    // Only an exact overwrite is accepted: with an 8-byte object at 8, writing at 8 replaces it,
    // 12 is refused, and 16 makes a new entry.
    if (index < mObjects.size() && mObjects[index].offset < offset + kFdObjectSize) {
        if (mObjects[index].offset != offset) return BAD_VALUE;
        if (mObjects[index].owned) close(mObjects[index].fd);
        mObjects.erase(mObjects.begin() + ptrdiff_t(index));
    }
    try {
        mObjects.insert(mObjects.begin() + ptrdiff_t(index), Object{offset, fd, takeOwnership});
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
    status_t err = writeUint32(kFdObjectType);
    if (err == NO_ERROR) err = writeInt32(fd);
    if (err != NO_ERROR) {
        mObjects.erase(mObjects.begin() + ptrdiff_t(index));
        mDataPos = offset;
    }
    return err;
}

status_t Parcel::writeDupFileDescriptor(int fd) {
    base::unique_fd dupFd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!dupFd.ok()) return -errno;
    // On failure dupFd still owns the copy and closes it on return.
    const status_t err = writeFileDescriptor(dupFd.get(), true);
    if (err == NO_ERROR) (void)dupFd.release();  // the parcel owns it now
    return err;
}

// Looks the position up in mObjects instead of reading the bytes, so an ordinary integer is not
// taken for a descriptor. An owned descriptor stays the parcel's: a caller that needs it for
// longer must duplicate it.
int Parcel::readFileDescriptor() const {
    for (const Object& object : mObjects) {
        if (object.offset == mDataPos && mDataPos + kFdObjectSize <= mDataSize) {
            mDataPos += kFdObjectSize;
            return object.fd;
        }
        if (object.offset > mDataPos) break;
    }
    return BAD_TYPE;
}

// Copies the data despite the name, and takes over all the fds whatever the outcome: success makes
// the parcel their owner, rejection closes them.
status_t Parcel::ipcSetDataReference(const uint8_t* data, size_t dataSize, const uint32_t* offsets,
                                     const int* fds, size_t objectCount) {
    freeData();
    auto reject = [&]() {
        for (size_t i = 0; i < objectCount; ++i) {
            if (fds[i] >= 0) close(fds[i]);
        }
        return BAD_VALUE;
    };
    size_t minOffset = 0;
    for (size_t i = 0; i < objectCount; ++i) {
        const size_t offset = offsets[i];
        // Offsets must ascend without overlap, which keeps mObjects sorted, and each object must
        // fit whole. With 20 bytes of data an 8-byte object at 16 is refused, as only 4 remain.
        if (offset % 4 != 0 || offset < minOffset || offset > dataSize ||
            dataSize - offset < kFdObjectSize) {
            return reject();
        }
        uint32_t type;
        memcpy(&type, data + offset, sizeof(type));
        if (type != kFdObjectType) return reject();
        minOffset = offset + kFdObjectSize;
    }
    if (setData(data, dataSize) != NO_ERROR) return reject();
    try {
        // Reserved up front so that push_back() below cannot throw with only some descriptors
        // handed over.
        mObjects.reserve(objectCount);
    } catch (const std::bad_alloc&) {
        // mObjects is still empty, so this closes nothing and reject() closes each descriptor
        // once.
        freeData();
        return reject();
    }
    for (size_t i = 0; i < objectCount; ++i) {
        // The sender's descriptor number means nothing here: the bytes get the local one.
        const int32_t fd = fds[i];
        memcpy(mData + offsets[i] + sizeof(uint32_t), &fd, sizeof(fd));
        mObjects.push_back(Object{offsets[i], fds[i], true});
    }
    return NO_ERROR;
}

}  // namespace android
