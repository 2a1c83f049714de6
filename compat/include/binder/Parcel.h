// Parcel: the flat buffer that a transaction carries, with the platform's layout.
//
// Every item starts on a 4-byte boundary and is padded to one with zero bytes, in host byte
// order; int64 and double are only 4-aligned; bool, char and byte take an int32 each. A
// String16 is an int32 length in UTF-16 units, the units, a NUL unit and padding ("" takes 8
// bytes, "ab" 12); a null one is the int32 -1 alone. A String8 is the same with bytes.
//
// A read that would go past the end returns NOT_ENOUGH_DATA (the value forms give 0, an empty
// string or null) and leaves the position where it was; so does any failed read.
//
// A file descriptor is an object of 8 bytes: the int32 kFdObjectType and the int32 fd number.
// The parcel lists where its objects are, so readFileDescriptor() accepts only a real object,
// never bytes that merely look like one. Across processes the fd travels as SCM_RIGHTS and
// the receiving parcel owns the new descriptor: it is closed when the parcel lets its data go.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

#include <utils/Errors.h>
#include <utils/String16.h>
#include <utils/String8.h>

namespace android {

class IBinder;
class IPCThreadState;

class Parcel {
public:
    // The type word of a file descriptor object.
    static constexpr uint32_t kFdObjectType = 0x5f464421;  // '_FD!', packed as the codes are
    static constexpr size_t kFdObjectSize = 8;
    // Written before the policy of every interface token: strict-mode violations are gathered.
    static constexpr int32_t STRICT_MODE_PENALTY_GATHER = 0x00400000;

    Parcel();
    ~Parcel();
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    const uint8_t* data() const;
    size_t dataSize() const;
    size_t dataAvail() const;
    size_t dataPosition() const;
    size_t dataCapacity() const;

    // Shrinking drops the objects that no longer fit (closing the owned ones).
    status_t setDataSize(size_t size);
    // A position past the end is allowed; reads there fail.
    void setDataPosition(size_t pos) const;
    status_t setDataCapacity(size_t size);
    // Replaces the contents with raw bytes (no objects) and rewinds.
    status_t setData(const uint8_t* buffer, size_t len);
    // Empties the parcel and closes the descriptors it owns.
    void freeData();
    // NO_MEMORY once a write could not grow the buffer.
    status_t errorCheck() const;

    // The interface token: int32 strict-mode policy (with STRICT_MODE_PENALTY_GATHER), then
    // the descriptor as a String16.
    status_t writeInterfaceToken(const String16& interface);
    // Reads a token and compares its descriptor by length and content.
    bool enforceInterface(const String16& interface, IPCThreadState* threadState = nullptr) const;
    bool checkInterface(IBinder* binder) const;

    status_t write(const void* data, size_t len);
    // Reserves `len` bytes (padded) at the position and returns them, or null.
    void* writeInplace(size_t len);
    status_t writeInt32(int32_t val);
    status_t writeUint32(uint32_t val);
    status_t writeInt64(int64_t val);
    status_t writeUint64(uint64_t val);
    status_t writeFloat(float val);
    status_t writeDouble(double val);
    status_t writeBool(bool val);
    status_t writeChar(char16_t val);
    status_t writeByte(int8_t val);
    status_t writeCString(const char* str);
    status_t writeString8(const String8& str);
    status_t writeString16(const String16& str);
    // A null `str` writes the null string.
    status_t writeString16(const char16_t* str, size_t len);
    // Writes `fd` as an object; the parcel closes it later only with takeOwnership.
    status_t writeFileDescriptor(int fd, bool takeOwnership = false);
    // Writes a duplicate of `fd` that the parcel owns.
    status_t writeDupFileDescriptor(int fd);

    status_t read(void* outData, size_t len) const;
    const void* readInplace(size_t len) const;
    int32_t readInt32() const;
    status_t readInt32(int32_t* pArg) const;
    uint32_t readUint32() const;
    status_t readUint32(uint32_t* pArg) const;
    int64_t readInt64() const;
    status_t readInt64(int64_t* pArg) const;
    uint64_t readUint64() const;
    status_t readUint64(uint64_t* pArg) const;
    float readFloat() const;
    status_t readFloat(float* pArg) const;
    double readDouble() const;
    status_t readDouble(double* pArg) const;
    bool readBool() const;
    status_t readBool(bool* pArg) const;
    char16_t readChar() const;
    status_t readChar(char16_t* pArg) const;
    int8_t readByte() const;
    status_t readByte(int8_t* pArg) const;
    // Null when no NUL-terminated string fits in what remains.
    const char* readCString() const;
    String8 readString8() const;
    status_t readString8(String8* pArg) const;
    // The empty string when the read fails (see readString16(String16*)).
    String16 readString16() const;
    // Fails with an empty string on a null string (BAD_VALUE; the -1 is consumed), another
    // negative length (BAD_VALUE), a length larger than what remains or truncated units
    // (NOT_ENOUGH_DATA) or a missing NUL unit (BAD_VALUE).
    status_t readString16(String16* pArg) const;
    // Points into the parcel; *outLen gets the length in units. Null on failure.
    const char16_t* readString16Inplace(size_t* outLen) const;
    // The descriptor of the object at the position (still owned by the parcel), or BAD_TYPE.
    int readFileDescriptor() const;

    // Transport access, for the binder runtime and for tests that build raw parcels.
    const uint8_t* ipcData() const { return data(); }
    size_t ipcDataSize() const { return dataSize(); }
    size_t ipcObjectsCount() const { return mObjects.size(); }
    size_t ipcObjectOffset(size_t i) const { return mObjects[i].offset; }
    int ipcObjectFd(size_t i) const { return mObjects[i].fd; }
    // Takes received bytes and the descriptors that belong to the objects at `offsets`; the
    // parcel owns the descriptors from then on. BAD_VALUE (every descriptor closed) when an
    // offset is not on a 4-byte boundary, overlaps the previous object, runs past the data or
    // does not hold an fd object.
    status_t ipcSetDataReference(const uint8_t* data, size_t dataSize, const uint32_t* offsets,
                                 const int* fds, size_t objectCount);

private:
    struct Object {
        size_t offset;
        int fd;
        bool owned;
    };

    status_t growData(size_t needed);
    // Makes room for `len` bytes plus padding at the position, zeroing the padding.
    uint8_t* writeSpace(size_t len);
    // The `len` bytes at the position, advancing past them and their padding; else null.
    const uint8_t* readSpace(size_t len) const;
    // A String16 in place; a null one is consumed and fails with BAD_VALUE.
    status_t readUtf16(const char16_t** outStr, size_t* outLen) const;
    template <typename T>
    status_t writeAligned(T val);
    template <typename T>
    status_t readAligned(T* pArg) const;
    // The value read, or 0 when it is not there.
    template <typename T>
    T readValue() const;
    void releaseObjects(size_t fromIndex);

    // Sets the capacity to `capacity` (at least mDataSize) without touching the data.
    status_t reallocate(size_t capacity);

    // Most parcels (a call's arguments, its reply) take a few hundred bytes at most: they
    // live in the parcel itself, and a parcel allocates only beyond that. The bytes past
    // mDataSize are not kept zero; they are zeroed as they become part of the data.
    static constexpr size_t kInlineCapacity = 256;
    uint8_t* mData;  // mInline, or a heap block of mCapacity bytes
    size_t mCapacity;
    alignas(8) uint8_t mInline[kInlineCapacity];
    size_t mDataSize;
    mutable size_t mDataPos;
    std::vector<Object> mObjects;
    status_t mError;
};

}  // namespace android
