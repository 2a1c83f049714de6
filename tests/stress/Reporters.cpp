/*
 * Floods the service with numbered events in rounds and reports which of them were refused. In
 * each round a Stream notes its first index, sends events until a stop is pending on the command
 * pipe and closes its range; formatReport turns the ranges into text and parseReport reads that
 * text back. Streams outlive a round, so their indices run on from one round to the next. Entry
 * point refusals are found through the log sink's count for the thread, direct ones through the
 * status that transact returns.
 */
#include "Reporters.h"

#include <log/log.h>
#include <log/log_sink.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "IOrvexaService.h"
#include "SceneKnowledgeProvider.h"
#include "StressProtocol.h"

using namespace android;

namespace oxa_stress {

namespace {

// Looking for a stop takes a syscall; a reporter does it this often.
constexpr uint64_t kStopCheckEvery = 64;

// Refusals the entry point reported on this thread.
thread_local uint64_t tRefusals = 0;

// Counts the entry point's refusal line and keeps everything else of warning and above on
// stderr; the per-event info line is dropped, or the reporter would spend its time logging.
void reporterSink(void*, int prio, const char* tag, const char* text) {
    // The text has to match the entry point's message exactly. With any other wording the refusal
    // would go uncounted and the line would be written to stderr instead.
    if (prio == ANDROID_LOG_ERROR && strcmp(text, "Failed to do transact!") == 0) {
        ++tRefusals;
        return;
    }
    if (prio < ANDROID_LOG_WARN) return;
    char line[1100];
    int n = oxa_log_format_line(line, sizeof(line) - 1, prio, tag, text);
    if (n < 0) return;
    // The formatter may return a length greater than what fitted. A length of 1500 becomes 1098,
    // so the newline takes the last byte the formatter was given and 1099 bytes go out in a single
    // write, which keeps the lines of different threads whole.
    if (size_t(n) > sizeof(line) - 2) n = int(sizeof(line) - 2);
    line[n] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, size_t(n) + 1);
    (void)ignored;
}

// One stream's progress, kept across rounds.
struct Stream {
    explicit Stream(uint32_t t) : tag(t) {}
    uint32_t tag;
    uint64_t next = 0;
    StreamReport round;

    void begin() {
        round = StreamReport();
        round.tag = tag;
        round.from = next;
    }
    void refused(uint64_t index) {
        // Adjacent refusals grow one range, so a long run of them costs a single entry: indices 5,
        // 6 and 9 give [5, 7) and [9, 10). This relies on indices coming in rising order.
        if (!round.refused.empty() && round.refused.back().second == index) {
            ++round.refused.back().second;
        } else {
            round.refused.emplace_back(index, index + 1);
        }
    }
    void end() { round.to = next; }
};

// Sends one stream through the entry point until `stop`; the main thread's stream (tag 0)
// watches the command pipe and raises `stop` for the others.
void runEntryStream(Stream* s, std::atomic<bool>* stop, int commandFd) {
    for (;;) {
        // The loop ends only at a multiple of 64, so the next round starts at one too and looks
        // for a stop before its first event. A round whose stop is already pending sends nothing,
        // and its from equals its to.
        if (s->next % kStopCheckEvery == 0) {
            if (s->tag == 0 && stopRequested(commandFd)) stop->store(true);
            if (stop->load()) break;
        }
        const StreamEvent e = streamEvent(s->tag, s->next);
        // The count is compared rather than reset, because the main thread's count runs on over
        // rounds. This works only while the sink runs on the sending thread, before the entry
        // point returns.
        const uint64_t before = tRefusals;
        SceneKnowledgeProvider_notifyChange(int32_t(e.source), int32_t(e.state), int32_t(s->next));
        if (tRefusals != before) s->refused(s->next);
        ++s->next;
    }
}

}  // namespace

uint64_t StreamReport::refusedCount() const {
    uint64_t n = 0;
    for (const auto& r : refused) n += r.second - r.first;
    return n;
}

StressChild::Body entryReporter(uint32_t markerThreads) {
    // Copies of the body share the streams through this pointer, so indices carry over whichever
    // copy runs. Tags run from 0 to markerThreads, cut off below kMaxTags.
    auto streams = std::make_shared<std::vector<std::unique_ptr<Stream>>>();
    for (uint32_t tag = 0; tag <= markerThreads && tag < kMaxTags; ++tag) {
        streams->push_back(std::make_unique<Stream>(tag));
    }
    return [streams](int commandFd) {
        oxa_log_set_sink(reporterSink, nullptr);
        std::atomic<bool> stop(false);
        for (auto& s : *streams) s->begin();
        std::vector<std::thread> threads;
        for (size_t i = 1; i < streams->size(); ++i) {
            threads.emplace_back(runEntryStream, (*streams)[i].get(), &stop, commandFd);
        }
        runEntryStream((*streams)[0].get(), &stop, commandFd);
        // The streams have no lock; their reports may be read only after the threads that fill
        // them have ended. The threads also use the local stop flag.
        for (std::thread& t : threads) t.join();
        ReporterReport report;
        for (auto& s : *streams) {
            s->end();
            report.streams.push_back(s->round);
            // The test keeps a zero count out of the reasons, since indexing the map would create
            // the entry.
            if (s->round.refusedCount() > 0) {
                report.reasons[kEntryPointRefusal] += s->round.refusedCount();
            }
        }
        return formatReport(report);
    };
}

StressChild::Body directReporter() {
    auto stream = std::make_shared<Stream>(0);
    return [stream](int commandFd) {
        ReporterReport report;
        stream->begin();
        // Looked up anew in each round. checkService does not wait for a service that is not
        // registered; it gives null at once.
        const sp<IBinder> service =
                defaultServiceManager()->checkService(String16(kOrvexaServiceName));
        while (service != nullptr) {
            if (stream->next % kStopCheckEvery == 0 && stopRequested(commandFd)) break;
            const StreamEvent e = streamEvent(0, stream->next);
            Parcel data, reply;
            data.writeInterfaceToken(IOrvexaService::descriptor);
            data.writeInt32(int32_t(e.source));
            data.writeInt32(int32_t(e.state));
            data.writeInt32(int32_t(getpid()));
            const status_t err = service->transact(IOrvexaService::SEND_APP_INFO, data, &reply,
                                                   IBinder::FLAG_ONEWAY);
            if (err != NO_ERROR) {
                stream->refused(stream->next);
                ++report.reasons[statusName(err)];
            }
            ++stream->next;
        }
        // Without a service the stream stays empty, and the one reason counted here has no refused
        // index to go with it.
        if (service == nullptr) {
            while (!stopRequested(commandFd)) usleep(10000);
            ++report.reasons["service not found"];
        }
        stream->end();
        report.streams.push_back(stream->round);
        return formatReport(report);
    };
}

std::string formatReport(const ReporterReport& report) {
    std::ostringstream out;
    for (const StreamReport& s : report.streams) {
        out << "stream " << s.tag << " " << s.from << " " << s.to << "\n";
        for (const auto& r : s.refused) out << "refused " << r.first << " " << r.second << "\n";
    }
    // The count comes before the name because names contain spaces; the parser takes the rest of
    // the line as the name.
    for (const auto& r : report.reasons) out << "reason " << r.second << " " << r.first << "\n";
    return out.str();
}

bool parseReport(const std::string& text, ReporterReport* report) {
    *report = ReporterReport();
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "stream") {
            StreamReport s;
            if (!(words >> s.tag >> s.from >> s.to)) return false;
            report->streams.push_back(s);
        } else if (kind == "refused") {
            uint64_t first, last;
            // A refused line carries no tag and belongs to the stream line before it, so the order
            // of lines matters. On any false return the report may be partly filled.
            if (report->streams.empty() || !(words >> first >> last)) return false;
            report->streams.back().refused.emplace_back(first, last);
        } else if (kind == "reason") {
            uint64_t count;
            std::string name;
            if (!(words >> count) || !std::getline(words >> std::ws, name)) return false;
            report->reasons[name] += count;
        } else if (!kind.empty()) {
            return false;
        }
    }
    return true;
}

std::string statusName(int32_t status) {
    switch (status) {
        case NO_ERROR: return "NO_ERROR";
        case FAILED_TRANSACTION: return "FAILED_TRANSACTION";
        case DEAD_OBJECT: return "DEAD_OBJECT";
        case WOULD_BLOCK: return "WOULD_BLOCK";
        case TIMED_OUT: return "TIMED_OUT";
        case PERMISSION_DENIED: return "PERMISSION_DENIED";
        case BAD_VALUE: return "BAD_VALUE";
        default: return "status " + std::to_string(status);
    }
}

}  // namespace oxa_stress
