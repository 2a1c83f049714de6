// Parcel layout and reading, checked against the exact bytes. Both our targets (x86-64 and
// aarch64) are little-endian, which is the host order the bytes below are written in.
#include <binder/Binder.h>
#include <binder/Parcel.h>

#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace android;

// Checks how Parcel lays out values, reads them back and refuses data that is too short, malformed
// or not backed by an object. A table of rows pairs a write with its exact bytes and two ways to
// read, and two tests walk it: one from write to bytes and back, the other over the shorter
// prefixes of those bytes. The other tests go through strings, interface tokens, file descriptors
// and changes of size. Writing and reading share one position in the parcel, so a test has to
// rewind with setDataPosition before it reads what it wrote.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the expected bytes are little-endian");

namespace {

typedef std::vector<uint8_t> Bytes;

// Copies the whole data from byte 0 to dataSize(), whatever the current position is.
Bytes bytesOf(const Parcel& p) { return Bytes(p.data(), p.data() + p.dataSize()); }

// Two digits a byte with a space before each further word, so that a failed comparison prints
// readably: {1, 0, 0, 0, 'a', 0, 0, 0} gives "01000000 61000000".
std::string hex(const Bytes& b) {
    std::string s;
    // Two digits and the NUL fit: the bytes are unsigned, so "%02x" never gives more than two
    // digits.
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        (void)snprintf(buf, sizeof(buf), "%02x", b[i]);
        if (i && i % 4 == 0) s += ' ';
        s += buf;
    }
    return s;
}

// Reads the descriptor flags, which fails for a number that is not open. It tells only that the
// number is in use, not for which file, so call it before anything else is opened that could take
// the number again.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// One value: how to write it, the bytes it must give, and how to read it back.
struct Row {
    // Also steers a test: TruncatedDataFailsWithoutMoving skips its position check for names that
    // contain "after" or "token", so choose the name of a new row with that in mind.
    const char* name;
    // Writes into an empty parcel; a write of several items returns the status of the last one.
    std::function<status_t(Parcel&)> write;
    // The parcel's complete data, padding included. The truncation test also cuts its input from
    // these bytes.
    Bytes bytes;
    // Reads the value back; true when it is the written one and the read said NO_ERROR.
    std::function<bool(const Parcel&)> readBack;
    // Reads with the value form; true when the value is the "nothing read" one (0 or empty).
    std::function<bool(const Parcel&)> readsAsNothing;
};

// The table is built on the first call and shared by both tests that walk it. A readBack must come
// out false on any shorter prefix, so a row whose value equals the empty one has to look at the
// status; others, such as INT32_MIN, may compare the value alone, since a failed read gives 0.
const std::vector<Row>& rows() {
    static const std::vector<Row> sRows = {
            {"int32 0",
             [](Parcel& p) { return p.writeInt32(0); },
             {0, 0, 0, 0},
             [](const Parcel& p) {
                 // Starts at 1 so that the 0 has to come from the read and not from the variable.
                 int32_t v = 1;
                 return p.readInt32(&v) == NO_ERROR && v == 0;
             },
             [](const Parcel& p) { return p.readInt32() == 0; }},
            {"int32 -1",
             [](Parcel& p) { return p.writeInt32(-1); },
             {0xff, 0xff, 0xff, 0xff},
             [](const Parcel& p) {
                 // May stay unset: when the read fails, && stops before v is looked at.
                 int32_t v;
                 return p.readInt32(&v) == NO_ERROR && v == -1;
             },
             [](const Parcel& p) { return p.readInt32() == 0; }},
            {"int32 min",
             [](Parcel& p) { return p.writeInt32(INT32_MIN); },
             {0, 0, 0, 0x80},
             [](const Parcel& p) { return p.readInt32() == INT32_MIN; },
             [](const Parcel& p) { return p.readInt32() == 0; }},
            {"uint32",
             [](Parcel& p) { return p.writeUint32(0xdeadbeef); },
             {0xef, 0xbe, 0xad, 0xde},
             [](const Parcel& p) {
                 uint32_t v;
                 return p.readUint32(&v) == NO_ERROR && v == 0xdeadbeef;
             },
             [](const Parcel& p) { return p.readUint32() == 0; }},
            {"int64 after int32 is only 4-aligned",
             [](Parcel& p) {
                 // The int64 starts at offset 4 with no filler before it, 12 bytes in all;
                 // aligning it to 8 would make 16.
                 p.writeInt32(7);
                 return p.writeInt64(0x0102030405060708LL);
             },
             {7, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1},
             [](const Parcel& p) {
                 int64_t v;
                 return p.readInt32() == 7 && p.readInt64(&v) == NO_ERROR &&
                        v == 0x0102030405060708LL;
             },
             [](const Parcel& p) {
                 // With 4 to 11 bytes this read succeeds and moves on to offset 4, and the int64
                 // then finds at most 7 bytes. With fewer than 4 both reads fail.
                 p.readInt32();
                 return p.readInt64() == 0;
             }},
            {"int64 -2",
             [](Parcel& p) { return p.writeInt64(-2); },
             {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
             [](const Parcel& p) { return p.readInt64() == -2; },
             [](const Parcel& p) { return p.readInt64() == 0; }},
            {"uint64",
             [](Parcel& p) { return p.writeUint64(0x8000000000000001ULL); },
             {1, 0, 0, 0, 0, 0, 0, 0x80},
             [](const Parcel& p) {
                 uint64_t v;
                 return p.readUint64(&v) == NO_ERROR && v == 0x8000000000000001ULL;
             },
             [](const Parcel& p) { return p.readUint64() == 0; }},
            {"float 1.2",
             [](Parcel& p) { return p.writeFloat(1.2f); },
             {0x9a, 0x99, 0x99, 0x3f},
             [](const Parcel& p) {
                 // 1.2f is 0x3f99999a. The bits travel unchanged, so comparing with == is exact
                 // here.
                 float v;
                 return p.readFloat(&v) == NO_ERROR && v == 1.2f;
             },
             [](const Parcel& p) { return p.readFloat() == 0.0f; }},
            {"float -0",
             [](Parcel& p) { return p.writeFloat(-0.0f); },
             {0, 0, 0, 0x80},
             [](const Parcel& p) { return signbit(p.readFloat()); },
             [](const Parcel& p) { return p.readFloat() == 0.0f; }},
            {"double 2.0",
             [](Parcel& p) { return p.writeDouble(2.0); },
             {0, 0, 0, 0, 0, 0, 0, 0x40},
             [](const Parcel& p) {
                 double v;
                 return p.readDouble(&v) == NO_ERROR && v == 2.0;
             },
             [](const Parcel& p) { return p.readDouble() == 0.0; }},
            {"bool true is an int32",
             [](Parcel& p) { return p.writeBool(true); },
             {1, 0, 0, 0},
             [](const Parcel& p) {
                 bool v = false;
                 return p.readBool(&v) == NO_ERROR && v;
             },
             [](const Parcel& p) { return !p.readBool(); }},
            {"char is an int32",
             [](Parcel& p) { return p.writeChar(u'\u00e9'); },
             {0xe9, 0, 0, 0},
             [](const Parcel& p) {
                 char16_t v;
                 return p.readChar(&v) == NO_ERROR && v == u'\u00e9';
             },
             [](const Parcel& p) { return p.readChar() == 0; }},
            {"byte is a sign-extended int32",
             [](Parcel& p) { return p.writeByte(-2); },
             {0xfe, 0xff, 0xff, 0xff},
             [](const Parcel& p) {
                 // -2 is widened to 0xfffffffe before it is written; without the sign extension
                 // the bytes would be fe 00 00 00.
                 int8_t v;
                 return p.readByte(&v) == NO_ERROR && v == -2;
             },
             [](const Parcel& p) { return p.readByte() == 0; }},
            {"String16 empty takes 8 bytes",
             [](Parcel& p) { return p.writeString16(String16("")); },
             {0, 0, 0, 0, 0, 0, 0, 0},
             [](const Parcel& p) {
                 // Not empty beforehand, so an empty result shows that the read replaced it. The 8
                 // bytes are the length (4), the NUL unit (2) and padding (2).
                 String16 s(u"x");
                 return p.readString16(&s) == NO_ERROR && s.size() == 0;
             },
             [](const Parcel& p) { return p.readString16().size() == 0; }},
            {"String16 a",
             [](Parcel& p) { return p.writeString16(String16("a")); },
             {1, 0, 0, 0, 'a', 0, 0, 0},
             [](const Parcel& p) { return p.readString16() == String16("a"); },
             [](const Parcel& p) { return p.readString16().size() == 0; }},
            {"String16 ab takes 12 bytes",
             [](Parcel& p) { return p.writeString16(String16("ab")); },
             {2, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0},
             [](const Parcel& p) {
                 // 4 bytes of length, 4 of units and 2 of NUL make 10, padded to 12. The length
                 // counts UTF-16 units and leaves out the NUL, which is why the surrogate pair
                 // below has length 2 for one character.
                 String16 s;
                 return p.readString16(&s) == NO_ERROR && s == String16("ab");
             },
             [](const Parcel& p) { return p.readString16().size() == 0; }},
            {"String16 abc",
             [](Parcel& p) { return p.writeString16(String16("abc")); },
             {3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0},
             [](const Parcel& p) { return p.readString16() == String16("abc"); },
             [](const Parcel& p) { return p.readString16().size() == 0; }},
            {"String16 surrogate pair",
             [](Parcel& p) { return p.writeString16(String16(u"\U0001F600")); },
             {2, 0, 0, 0, 0x3d, 0xd8, 0x00, 0xde, 0, 0, 0, 0},
             [](const Parcel& p) { return p.readString16() == String16(u"\U0001F600"); },
             [](const Parcel& p) { return p.readString16().size() == 0; }},
            {"String16 inplace",
             [](Parcel& p) { return p.writeString16(u"com.game", 8); },
             {8,   0, 0,   0, 'c', 0, 'o', 0, 'm', 0, '.', 0,
              'g', 0, 'a', 0, 'm', 0, 'e', 0, 0,   0, 0,   0},
             [](const Parcel& p) {
                 // 4 + 16 + 2 bytes make 22, padded to 24. The length comes back through len, and
                 // the string is rebuilt from it rather than from the NUL.
                 size_t len = 0;
                 const char16_t* s = p.readString16Inplace(&len);
                 return s != nullptr && len == 8 && std::u16string(s, len) == u"com.game";
             },
             [](const Parcel& p) {
                 // Set to 5 so that the failing read has to write the 0 itself: a caller that
                 // ignores the null pointer must not be left with an old length.
                 size_t len = 5;
                 return p.readString16Inplace(&len) == nullptr && len == 0;
             }},
            {"String8",
             [](Parcel& p) { return p.writeString8(String8("hi")); },
             {2, 0, 0, 0, 'h', 'i', 0, 0},
             [](const Parcel& p) {
                 // String8 counts bytes, not UTF-16 units: 4 + 2 + 1 for the NUL make 7, padded to
                 // 8.
                 String8 s;
                 return p.readString8(&s) == NO_ERROR && s == String8("hi");
             },
             [](const Parcel& p) { return p.readString8().size() == 0; }},
            {"CString",
             [](Parcel& p) { return p.writeCString("abcd"); },
             {'a', 'b', 'c', 'd', 0, 0, 0, 0},
             [](const Parcel& p) {
                 // A C string has no length in front, its end is the NUL. With 5 to 7 bytes the
                 // NUL is there but its padding is cut off, and the read must still give null.
                 const char* s = p.readCString();
                 return s && strcmp(s, "abcd") == 0;
             },
             [](const Parcel& p) { return p.readCString() == nullptr; }},
            {"raw bytes are padded with zeros",
             [](Parcel& p) {
                 // Five bytes, so that three bytes of padding follow; a multiple of four would
                 // show none.
                 const uint8_t raw[] = {1, 2, 3, 4, 5};
                 return p.write(raw, sizeof(raw));
             },
             {1, 2, 3, 4, 5, 0, 0, 0},
             [](const Parcel& p) {
                 uint8_t raw[5];
                 // Reading 5 bytes moves the position by the padded 8. For the same reason a
                 // prefix of 5 to 7 bytes is refused, though it holds all the bytes asked for.
                 return p.read(raw, 5) == NO_ERROR && raw[4] == 5 && p.dataPosition() == 8;
             },
             [](const Parcel& p) { return p.readInplace(5) == nullptr; }},
            {"interface token of API 25",
             [](Parcel& p) { return p.writeInterfaceToken(String16("oxa.I")); },
             {0, 0, 0x40, 0, 5, 0, 0, 0, 'o', 0, 'x', 0, 'a', 0, '.', 0, 'I', 0, 0, 0},
             [](const Parcel& p) { return p.enforceInterface(String16("oxa.I")); },
             [](const Parcel& p) { return !p.enforceInterface(String16("oxa.I")); }},
    };
    return sRows;
}

}  // namespace

TEST(ParcelLayout, WritesTheExactBytesAndReadsThemBack) {
    for (const Row& row : rows()) {
        Parcel p;
        ASSERT_EQ(NO_ERROR, row.write(p)) << row.name;
        // Compared as text, because the hex form is easier to read in a failure than two vectors.
        EXPECT_EQ(hex(row.bytes), hex(bytesOf(p))) << row.name;
        EXPECT_EQ(row.bytes.size(), p.dataPosition()) << row.name;
        // The write left the position at the end of the data; without the rewind the read would
        // start there.
        p.setDataPosition(0);
        EXPECT_TRUE(row.readBack(p)) << row.name;
        EXPECT_EQ(row.bytes.size(), p.dataPosition()) << row.name << ": the read consumes it all";
        EXPECT_EQ(0u, p.dataAvail()) << row.name;
    }
}

// Every prefix of every value is too short: the read fails, gives the empty value and leaves
// the position alone, so the next read sees the same bytes.
TEST(ParcelLayout, TruncatedDataFailsWithoutMoving) {
    for (const Row& row : rows()) {
        // Starts at 0, an empty parcel, and stops one short of the full size, where the read would
        // succeed.
        for (size_t len = 0; len < row.bytes.size(); ++len) {
            Parcel p;
            ASSERT_EQ(NO_ERROR, p.setData(row.bytes.data(), len));
            const std::string what = std::string(row.name) + ", " + std::to_string(len) + " bytes";
            EXPECT_FALSE(row.readBack(p)) << what;
            // The first item of a two-item row may have been consumed by readBack, and
            // readsAsNothing expects to start at the beginning.
            p.setDataPosition(0);
            EXPECT_TRUE(row.readsAsNothing(p)) << what;
            // Rows of two items may consume the first, complete one; a single item never moves.
            if (strstr(row.name, "after") == nullptr && strstr(row.name, "token") == nullptr) {
                // Checks the position after readsAsNothing. For the exempt row "int64 after
                // int32", 8 bytes leave it at 4: the int32 was complete, the int64 had only 4
                // bytes.
                EXPECT_EQ(0u, p.dataPosition()) << what;
            }
        }
    }
}

TEST(ParcelLayout, IntegerReadsPastTheEndSayNotEnoughData) {
    Parcel p;
    p.writeInt32(5);
    p.setDataPosition(0);
    EXPECT_EQ(5, p.readInt32());
    // Nonzero beforehand, so the zeros checked below must have been stored by the failing reads.
    int32_t i32 = 9;
    int64_t i64 = 9;
    float f = 9;
    EXPECT_EQ(NOT_ENOUGH_DATA, p.readInt32(&i32));
    EXPECT_EQ(0, i32);
    EXPECT_EQ(NOT_ENOUGH_DATA, p.readInt64(&i64));
    EXPECT_EQ(0, i64);
    EXPECT_EQ(NOT_ENOUGH_DATA, p.readFloat(&f));
    EXPECT_EQ(0.0f, f);
    // Three failed reads later the position is still just behind the one int32.
    EXPECT_EQ(4u, p.dataPosition());
    // A position past the end is accepted. What is available must then be 0: 4 - 1000 in unsigned
    // arithmetic would wrap to a huge count and let the next read through.
    p.setDataPosition(1000);
    EXPECT_EQ(0u, p.dataAvail());
    EXPECT_EQ(NOT_ENOUGH_DATA, p.readInt32(&i32));
    EXPECT_EQ(1000u, p.dataPosition());
}

// Each case is read three ways, by status, by value and in place, and all three must give an empty
// result.
TEST(ParcelString16, MalformedStringsReadAsEmptyWithAnError) {
    const struct {
        const char* name;
        Bytes bytes;
        // BAD_VALUE stands for a wrong length or a missing NUL, NOT_ENOUGH_DATA for a length that
        // asks for more than is there. The length 0x7fffffff must count as the second: (length +
        // 1) * 2 wraps to 0 in 32 bits and would seem to fit.
        status_t status;
        // Only null (-1) is a complete item and moves the position past its 4 bytes; the other
        // cases leave it at 0. "Length one past the units" needs 4 + 8 + 2 bytes, 14, and has 12.
        size_t positionAfter;
    } cases[] = {
            {"null (-1)", {0xff, 0xff, 0xff, 0xff}, BAD_VALUE, 4},
            {"negative length -2", {0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0}, BAD_VALUE, 0},
            {"length INT32_MIN", {0, 0, 0, 0x80, 0, 0, 0, 0}, BAD_VALUE, 0},
            {"length far past the end", {0xff, 0xff, 0xff, 0x7f, 'a', 0, 0, 0}, NOT_ENOUGH_DATA, 0},
            {"length one past the units",
             {4, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0},
             NOT_ENOUGH_DATA,
             0},
            {"units cut short", {2, 0, 0, 0, 'a', 0}, NOT_ENOUGH_DATA, 0},
            {"length alone", {1, 0, 0, 0}, NOT_ENOUGH_DATA, 0},
            {"no NUL after the units", {1, 0, 0, 0, 'a', 0, 'b', 0}, BAD_VALUE, 0},
            {"no room for the padding", {0, 0, 0, 0, 0, 0}, NOT_ENOUGH_DATA, 0},
    };
    for (const auto& c : cases) {
        Parcel p;
        ASSERT_EQ(NO_ERROR, p.setData(c.bytes.data(), c.bytes.size()));
        // Holds text beforehand, so that a failed read has to clear it.
        String16 s(u"left over");
        EXPECT_EQ(c.status, p.readString16(&s)) << c.name;
        EXPECT_EQ(0u, s.size()) << c.name;
        EXPECT_EQ(c.positionAfter, p.dataPosition()) << c.name;
        p.setDataPosition(0);
        EXPECT_EQ(0u, p.readString16().size()) << c.name;
        p.setDataPosition(0);
        size_t len = 7;
        EXPECT_EQ(nullptr, p.readString16Inplace(&len)) << c.name;
        EXPECT_EQ(0u, len) << c.name;
    }
}

TEST(ParcelString16, NullStringIsMinusOneAlone) {
    Parcel p;
    // A null pointer is written as the length -1 with no NUL or padding, unlike an empty string,
    // which has length 0 and takes 8 bytes.
    ASSERT_EQ(NO_ERROR, p.writeString16(nullptr, 0));
    p.writeInt32(42);
    EXPECT_EQ(hex({0xff, 0xff, 0xff, 0xff, 42, 0, 0, 0}), hex(bytesOf(p)));
    p.setDataPosition(0);
    String16 s;
    // The read of a null string reports an error yet still consumes the 4 bytes, otherwise the
    // next readInt32 would give -1 instead of 42.
    EXPECT_NE(NO_ERROR, p.readString16(&s));
    EXPECT_EQ(42, p.readInt32()) << "the null string is one item; what follows reads on";
}

// A token is a policy word followed by the descriptor as a String16. enforceInterface compares
// with a given name and checkInterface with the name a binder reports; the two must agree in every
// case.
TEST(ParcelInterfaceToken, ComparesByLengthAndContent) {
    const struct {
        const char* name;
        std::function<void(Parcel&)> write;
        bool accepted;
    } cases[] = {
            {"same descriptor", [](Parcel& p) { p.writeInterfaceToken(String16("oxa.IEcho")); },
             true},
            {"same length, other content",
             [](Parcel& p) { p.writeInterfaceToken(String16("oxa.IEchx")); }, false},
            {"a prefix", [](Parcel& p) { p.writeInterfaceToken(String16("oxa.IEch")); }, false},
            {"longer", [](Parcel& p) { p.writeInterfaceToken(String16("oxa.IEchoo")); }, false},
            {"empty descriptor", [](Parcel& p) { p.writeInterfaceToken(String16("")); }, false},
            {"policy without the gather bit",
             [](Parcel& p) {
                 // The policy word is read but its value does not decide: 0 with the right
                 // descriptor is accepted.
                 p.writeInt32(0);
                 p.writeString16(String16("oxa.IEcho"));
             },
             true},
            {"policy alone", [](Parcel& p) { p.writeInt32(Parcel::STRICT_MODE_PENALTY_GATHER); },
             false},
            {"null descriptor",
             [](Parcel& p) {
                 // The policy word is in order here, but a null string follows where the
                 // descriptor belongs.
                 p.writeInt32(Parcel::STRICT_MODE_PENALTY_GATHER);
                 p.writeString16(nullptr, 0);
             },
             false},
            {"nothing", [](Parcel&) {}, false},
    };
    // The least binder that checkInterface can ask for its descriptor.
    struct Echo : public BBinder {
        const String16& getInterfaceDescriptor() const override {
            // Static because the method returns a reference, which must stay valid after the call.
            static const String16 d("oxa.IEcho");
            return d;
        }
    };
    sp<Echo> binder = new Echo();
    for (const auto& c : cases) {
        Parcel p;
        c.write(p);
        p.setDataPosition(0);
        EXPECT_EQ(c.accepted, p.enforceInterface(String16("oxa.IEcho"))) << c.name;
        // The first check consumed part of the token or all of it, so the second must start over.
        p.setDataPosition(0);
        EXPECT_EQ(c.accepted, p.checkInterface(binder.get())) << c.name;
    }
    Parcel p;
    p.writeInterfaceToken(String16("oxa.IEcho"));
    p.setDataPosition(0);
    // The token itself is good, so the refusal comes from the null binder alone.
    EXPECT_FALSE(p.checkInterface(nullptr));
}

TEST(ParcelFileDescriptor, ObjectLayoutAndOwnership) {
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    // Declared outside the block, because the number is checked after the parcel is gone.
    int dupFd = -1;
    {
        Parcel p;
        p.writeInt32(1);
        // Written without ownership: the parcel stores the number but leaves closing it to the
        // test.
        ASSERT_EQ(NO_ERROR, p.writeFileDescriptor(fds[1]));
        ASSERT_EQ(NO_ERROR, p.writeDupFileDescriptor(fds[1]));
        ASSERT_EQ(2u, p.ipcObjectsCount());
        // An object takes 8 bytes, a type word and the descriptor number. Behind the int32 the two
        // start at 4 and 12, and the data ends at 20.
        EXPECT_EQ(4u, p.ipcObjectOffset(0));
        EXPECT_EQ(12u, p.ipcObjectOffset(1));
        Bytes expected = {1, 0, 0,    0,    0x21, 0x44, 0x46, 0x5f, 0, 0,
                          0, 0, 0x21, 0x44, 0x46, 0x5f, 0,    0,    0, 0};
        const int32_t a = fds[1];
        // The parcel chose this number when it duplicated the descriptor, so the test has to ask
        // for it.
        dupFd = p.ipcObjectFd(1);
        const int32_t b = dupFd;
        // Descriptor numbers are known only at run time, so they are put into the expected bytes
        // behind each type word: 4 + 4 = 8 and 12 + 4 = 16.
        memcpy(&expected[8], &a, 4);
        memcpy(&expected[16], &b, 4);
        EXPECT_EQ(hex(expected), hex(bytesOf(p)));
        EXPECT_NE(fds[1], dupFd);

        p.setDataPosition(0);
        EXPECT_EQ(BAD_TYPE, p.readFileDescriptor()) << "an int32 is no object";
        // The refused read above did not move, so the int32 still has to be skipped to reach the
        // first object.
        p.readInt32();
        EXPECT_EQ(fds[1], p.readFileDescriptor());
        EXPECT_EQ(dupFd, p.readFileDescriptor());
        // Even with no data left the answer is BAD_TYPE, not NOT_ENOUGH_DATA as with integers. The
        // status comes back in place of the descriptor, so callers must test the result for a
        // negative value.
        EXPECT_EQ(BAD_TYPE, p.readFileDescriptor()) << "past the end";
        ASSERT_EQ(1, write(dupFd, "x", 1)) << "the duplicate is the same pipe";
        char c = 0;
        ASSERT_EQ(1, read(fds[0], &c, 1));
        EXPECT_EQ('x', c);
    }
    EXPECT_TRUE(isOpen(fds[1])) << "a descriptor written without ownership stays open";
    // Checked before the pipe is closed or anything is opened, while the number cannot have been
    // given out again by this test.
    EXPECT_FALSE(isOpen(dupFd)) << "the parcel closes the duplicate it owns";
    close(fds[0]);
    close(fds[1]);
}

// Bytes that look like an fd object are not one: a peer could otherwise make the receiver
// use any descriptor number it likes.
TEST(ParcelFileDescriptor, ForgedObjectIsRefused) {
    const Bytes forged = {0x21, 0x44, 0x46, 0x5f, 0, 0, 0, 0};
    Parcel p;
    // setData brings in bytes without a list of object offsets. The same type word is accepted in
    // the next test, where offset 0 is listed for it.
    p.setData(forged.data(), forged.size());
    EXPECT_EQ(BAD_TYPE, p.readFileDescriptor());
    EXPECT_EQ(0u, p.dataPosition());
}

// Received data comes with the offsets of its objects and one local descriptor for each. A bad
// offset refuses the whole parcel, and the descriptors belong to the parcel either way.
TEST(ParcelFileDescriptor, ReceivedObjectsAreCheckedAndOwned) {
    const struct {
        const char* name;
        // The 9s are the number field of the object, which an accepted parcel replaces with the
        // local descriptor.
        Bytes data;
        // An offset must be a multiple of 4, have a type word and leave room for 8 bytes: offset 4
        // in 8 bytes of data would end at 12. Objects must not share bytes either: with offsets 0
        // and 4 the first covers 0 to 7.
        std::vector<uint32_t> offsets;
        bool accepted;
    } cases[] = {
            {"one object", {0x21, 0x44, 0x46, 0x5f, 9, 9, 9, 9}, {0}, true},
            {"after an int32", {7, 0, 0, 0, 0x21, 0x44, 0x46, 0x5f, 9, 9, 9, 9}, {4}, true},
            {"not on a word boundary",
             {7, 0, 0x21, 0x44, 0x46, 0x5f, 9, 9, 9, 9, 0, 0},
             {2},
             false},
            {"runs past the data", {0, 0, 0, 0, 0x21, 0x44, 0x46, 0x5f}, {4}, false},
            {"offset past the data", {0x21, 0x44, 0x46, 0x5f, 9, 9, 9, 9}, {64}, false},
            {"no object type there", {1, 2, 3, 4, 5, 6, 7, 8}, {0}, false},
            {"overlapping objects",
             {0x21, 0x44, 0x46, 0x5f, 0x21, 0x44, 0x46, 0x5f, 9, 9, 9, 9},
             {0, 4},
             false},
    };
    for (const auto& c : cases) {
        // One real descriptor for each offset, even in refused cases, so that a leak on the error
        // path would show.
        std::vector<int> fds;
        for (size_t i = 0; i < c.offsets.size(); ++i)
            fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        {
            Parcel p;
            const status_t err = p.ipcSetDataReference(c.data.data(), c.data.size(),
                                                       c.offsets.data(), fds.data(), fds.size());
            EXPECT_EQ(c.accepted ? NO_ERROR : BAD_VALUE, err) << c.name;
            if (c.accepted) {
                p.setDataPosition(c.offsets[0]);
                EXPECT_EQ(fds[0], p.readFileDescriptor()) << c.name;
                int32_t inBytes;
                memcpy(&inBytes, p.data() + c.offsets[0] + 4, 4);
                EXPECT_EQ(fds[0], inBytes) << c.name << ": the bytes hold the local number";
                EXPECT_TRUE(isOpen(fds[0])) << c.name;
            } else {
                // A refusal leaves no data behind, not even the part before the bad object.
                EXPECT_EQ(0u, p.dataSize()) << c.name;
            }
        }
        // Runs after the parcel's block has ended. The test does not close the descriptors itself,
        // as the parcel took them over with the call, even when it failed.
        for (int fd : fds)
            EXPECT_FALSE(isOpen(fd)) << c.name << ": received descriptors are closed";
    }
}

TEST(ParcelData, GrowsPositionsAndShrinks) {
    Parcel p;
    for (int32_t i = 0; i < 10000; ++i) ASSERT_EQ(NO_ERROR, p.writeInt32(i));
    EXPECT_EQ(40000u, p.dataSize());
    p.setDataPosition(4 * 9999);
    EXPECT_EQ(9999, p.readInt32());
    p.setDataPosition(8);
    // Replaces the third value, 2. The value 3 read afterwards shows that its neighbour was not
    // touched.
    p.writeInt32(-5);
    EXPECT_EQ(40000u, p.dataSize()) << "a write inside the data overwrites";
    p.setDataPosition(8);
    EXPECT_EQ(-5, p.readInt32());
    EXPECT_EQ(3, p.readInt32());

    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Back to the end first, so that the object is appended at 40000 instead of overwriting
    // values.
    p.setDataPosition(p.dataSize());
    // The true hands the descriptor over to the parcel, which must therefore close it when the
    // object is cut off.
    p.writeFileDescriptor(fd, true);
    ASSERT_EQ(NO_ERROR, p.setDataSize(16));
    EXPECT_EQ(16u, p.dataSize());
    EXPECT_EQ(0u, p.ipcObjectsCount());
    EXPECT_FALSE(isOpen(fd)) << "an owned object cut off by setDataSize is closed";

    // The position was past the cut, so setDataSize must have drawn it back to 16: the space
    // starts there, and 6 bytes padded to 8 give the size of 24 below.
    void* space = p.writeInplace(6);
    ASSERT_NE(nullptr, space);
    memset(space, 0xaa, 6);
    EXPECT_EQ(24u, p.dataSize());
    // Byte 22 is 16 + 6, the first one behind the space; the memset stops just before it.
    EXPECT_EQ(0, p.data()[22]) << "padding after in-place space is zero";

    p.freeData();
    EXPECT_EQ(0u, p.dataSize());
    EXPECT_EQ(0u, p.dataPosition());
    EXPECT_EQ(NO_ERROR, p.errorCheck());
}

// A parcel keeps small data in itself and moves to the heap beyond that, and the bytes past
// the end are no longer kept zero there: whatever way they come back into the data (a larger
// size, a write past the end), they must read as zero, on either side of the move and after
// the parcel let its data go.
TEST(ParcelData, BytesComingBackIntoTheDataAreZeroAtEverySize) {
    // All multiples of four, so that write adds no padding and the data size equals the size
    // written.
    const size_t sizes[] = {8, 252, 256, 260, 1024, 5000};
    for (size_t size : sizes) {
        // Round 0 fills a fresh parcel once; round 1 fills it, frees it and fills it again, so
        // that storage let go earlier is covered too.
        for (int reuse = 0; reuse < 2; ++reuse) {
            Parcel p;
            // Filled with ones, cut to one word, then given its size back in two ways.
            for (int pass = 0; pass <= reuse; ++pass) {
                // Ones rather than zeros, so that old bytes showing through cannot pass for
                // cleared ones.
                std::vector<uint8_t> ones(size, 0xff);
                ASSERT_EQ(NO_ERROR, p.write(ones.data(), ones.size())) << size;
                ASSERT_EQ(size, p.dataSize()) << size;
                EXPECT_EQ(0xff, p.data()[size - 1]) << size << ": the data moved whole";
                // Only between passes: after the last one the data must stay for the checks below.
                if (pass < reuse) p.freeData();
            }
            ASSERT_EQ(NO_ERROR, p.setDataSize(4)) << size;
            ASSERT_EQ(NO_ERROR, p.setDataSize(size)) << size;
            // Starts at 4, as the first word was never cut off and still holds its ones.
            for (size_t i = 4; i < size; ++i) {
                ASSERT_EQ(0, p.data()[i]) << size << ": byte " << i << " after a larger size";
            }
            ASSERT_EQ(NO_ERROR, p.setDataSize(4)) << size;
            // Leaves a gap between the end of the data and the position. For size 8 the data ends
            // at 4, the int32 goes to bytes 8 to 11, the size becomes 12, and bytes 4 to 7 must
            // read as zero.
            p.setDataPosition(size);
            ASSERT_EQ(NO_ERROR, p.writeInt32(7)) << size;
            ASSERT_EQ(size + 4, p.dataSize()) << size;
            for (size_t i = 4; i < size; ++i) {
                ASSERT_EQ(0, p.data()[i])
                        << size << ": byte " << i << " after a write past the end";
            }
            p.setDataPosition(size);
            EXPECT_EQ(7, p.readInt32()) << size;
        }
    }
}
