// Drives a Parcel with a program of reads and writes decoded from fuzzer input and checks,
// after every step, what the parcel promises its callers:
//   - a read that fits returns the bytes at the position and moves past them and their
//     padding; one that does not fit fails, gives zero or an empty value, and leaves the
//     position where it was (a null String16 alone is consumed);
//   - readFileDescriptor hands out only the descriptor of an object at the position;
//   - the object table stays sorted, apart, inside the data, its descriptors open;
//   - descriptors the parcel owns are closed exactly once, those it does not own never.
#pragma once

#include <binder/Parcel.h>

#include "FuzzInput.h"

namespace oxa_fuzz {

// Runs operations from `in` until it ends. `spareFd` is a descriptor of the caller's that the
// parcel may be given without owning it; it must still be open afterwards.
void exerciseParcel(android::Parcel& parcel, FuzzInput& in, int spareFd);

// Aborts when the object table breaks its invariants (see above).
void checkObjects(const android::Parcel& parcel);

// Aborts when an object's bytes do not hold the fd type and that object's own descriptor,
// which is what a parcel that came from the transport must show.
void checkObjectBytes(const android::Parcel& parcel);

}  // namespace oxa_fuzz
