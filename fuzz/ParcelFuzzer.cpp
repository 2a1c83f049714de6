// Parcel reads of every kind over arbitrary bytes and object tables.
//
// Input: u16 data length, the data, u8 object count, u8 mode, then one u32 offset per object
// (in mode 1 the offset is u16 * 4 and the fd type word is planted there, so most tables are
// valid), then the program of reads and writes (see support/ParcelOps.h).
//
// The table is handed to ipcSetDataReference as the transport does, with descriptors of our
// own; it must be taken exactly when every object is aligned, in order, apart, inside the data
// and of the fd type, and on refusal every descriptor must be closed at once.

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include <binder/Parcel.h>

#include "support/FuzzEnv.h"
#include "support/FuzzInput.h"
#include "support/ParcelOps.h"

using namespace android;
using namespace oxa_fuzz;

namespace {

constexpr size_t kMaxObjects = 16;

bool validTable(const std::vector<uint8_t>& data, const std::vector<uint32_t>& offsets) {
    size_t end = 0;
    for (uint32_t offset : offsets) {
        if (offset % 4 != 0 || offset < end || size_t(offset) + 8 > data.size()) return false;
        uint32_t type;
        memcpy(&type, data.data() + offset, sizeof(type));
        if (type != Parcel::kFdObjectType) return false;
        end = size_t(offset) + 8;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    quietLog();
    const int spareFd = spareDescriptor();
    const std::vector<int> baseline = openDescriptors();
    FuzzInput in(bytes, size);
    std::vector<uint8_t> data = in.bytes(in.u16());
    const size_t objectCount = in.u8() % (kMaxObjects + 1);
    const bool plant = in.u8() % 2 == 1;
    std::vector<uint32_t> offsets(objectCount);
    for (uint32_t& offset : offsets) {
        offset = plant ? uint32_t(in.u16()) * 4 : in.u32();
        if (plant && size_t(offset) + 8 <= data.size()) {
            memcpy(data.data() + offset, &Parcel::kFdObjectType, sizeof(uint32_t));
        }
    }
    const bool valid = validTable(data, offsets);
    std::vector<int> fds(objectCount);
    for (int& fd : fds) fd = fcntl(spareFd, F_DUPFD_CLOEXEC, 0);
    {
        Parcel parcel;
        const status_t err = parcel.ipcSetDataReference(data.data(), data.size(), offsets.data(),
                                                        fds.data(), objectCount);
        FUZZ_CHECK((err == NO_ERROR) == valid, "ipcSetDataReference gave %d for a %s table", err,
                   valid ? "valid" : "bad");
        if (err != NO_ERROR) {
            FUZZ_CHECK(parcel.dataSize() == 0 && parcel.ipcObjectsCount() == 0,
                       "a refused table left data behind");
            expectDescriptors(baseline, "descriptors of a refused table");
            return 0;
        }
        FUZZ_CHECK(parcel.dataSize() == data.size() && parcel.ipcObjectsCount() == objectCount,
                   "the parcel does not hold what it was given");
        checkObjects(parcel);
        checkObjectBytes(parcel);
        exerciseParcel(parcel, in, spareFd);
    }
    expectDescriptors(baseline, "descriptors after the parcel went");
    return 0;
}
