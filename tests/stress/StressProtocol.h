// What the stress run's processes agree on: the events each reporter stream sends, the record
// the stress host keeps of every sendAppInfo call, and the probe transaction through which the
// driver asks the host what it has seen.
//
// A stream is one reporting thread, known by its process id and a tag. Its i-th event is fixed
// by (tag, i), so the driver can rebuild exactly what a stream sent from the count it sent and
// the calls that were refused. Streams of tag 0 mix scene events into their markers; other
// tags send only markers.
//
// Markers carry the sequence in the state of WAKELOCK, the one source that no classifier rule
// reads, so the sequence costs the scene nothing: state = tag << 28 | sequence.
#pragma once

#include <stdint.h>

#include <binder/IBinder.h>

#include "AppInfo.h"

namespace oxa_stress {

constexpr uint32_t kTagBits = 4;
constexpr uint32_t kSequenceBits = 32 - kTagBits;
constexpr uint32_t kSequenceMask = (1U << kSequenceBits) - 1;
constexpr uint32_t kMaxTags = 1U << kTagBits;

struct StreamEvent {
    uint32_t source;
    uint32_t state;
    bool operator==(const StreamEvent& o) const { return source == o.source && state == o.state; }
};

// The scene events that tag-0 streams send between their markers: as many audio tracks made
// as ended, so the count swings instead of climbing, and the verdict flips under every rule.
constexpr StreamEvent kSceneEvents[] = {
        {android::HWC, android::GAME_SCENE},      {android::AUDIOTRACK, android::CONSTRUCT},
        {android::EGL, android::CREATE_CONTEXT},  {android::AUDIOTRACK, android::DESTRUCT},
        {android::HWC, android::OTHER_SCENE},     {android::AUDIOTRACK, android::CONSTRUCT},
        {android::EGL, android::DESTROY_CONTEXT}, {android::AUDIOTRACK, android::DESTRUCT},
};
constexpr uint32_t kSceneEventCount = sizeof(kSceneEvents) / sizeof(kSceneEvents[0]);

inline StreamEvent marker(uint32_t tag, uint64_t sequence) {
    return {android::WAKELOCK, (tag << kSequenceBits) | uint32_t(sequence & kSequenceMask)};
}

inline StreamEvent streamEvent(uint32_t tag, uint64_t index) {
    if (tag != 0) return marker(tag, index);
    if (index % 2 == 0) return marker(0, index / 2);
    return kSceneEvents[(index / 2) % kSceneEventCount];
}

// The stream an event that arrived from some process belongs to.
inline uint32_t tagOf(const StreamEvent& e) {
    return e.source == android::WAKELOCK ? e.state >> kSequenceBits : 0;
}

// One sendAppInfo call as the host saw it, in the order the calls came.
struct Record {
    int32_t pid;
    uint32_t source;
    uint32_t state;
};
static_assert(sizeof(Record) == 12, "records are packed words");

// The probe: a two-way call to the stress host. Request: the interface token, then an int32
// operation. Reply: the fields of ProbeReply in order, as int32 except recorded (int64).
constexpr uint32_t kProbeTransaction = android::IBinder::FIRST_CALL_TRANSACTION + 0x5354;
enum ProbeOp : int32_t {
    kProbeLook = 0,
    // Flushes the record and starts a new file for the next round.
    kProbeRotate = 1,
    // Gives the allocator's free memory back to the system before the host's memory is read:
    // glibc keeps what a thread freed in that thread's arena, so the first round that puts a
    // new thread (or a new fault) to work steps the host up by megabytes it does not use.
    kProbeTrim = 2,
};
// The last command of the node, as a number: 1 for "oxa 1", 0 for "oxa 0".
constexpr int32_t kNoCommand = -1;
constexpr int32_t kOtherCommand = 2;

struct ProbeReply {
    int64_t recorded = 0;          // sendAppInfo calls so far, in every round
    int32_t round = 0;             // the record file now written
    int32_t lastMode = 0;          // the verdict taken last
    int32_t kelSwitch = 0;         // the driver-node switch at that moment
    int32_t nodeCommands = 0;      // commands the node has recorded
    int32_t nodeGameCommands = 0;  // of them "oxa 1"
    int32_t lastCommand = kNoCommand;
    int32_t flushStatus = 0;         // of the node's log, 0 when all was recorded
    int32_t onewayDumpsRunning = 0;  // one-way dump requests being answered now
};

// The host's record of round N is this file in its record directory.
inline const char* kRecordFilePattern = "%s/events.%d.bin";

}  // namespace oxa_stress
