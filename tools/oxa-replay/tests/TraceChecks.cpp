/*
 * Checks a parsed trace in two passes and gives the trace tests their lookups. The first pass
 * judges each event by itself; the second, run only when the first found nothing, walks the events
 * in time order and balances B against E per pid and tid, reading fields the first pass has
 * already proved. The time-ordered list holds pointers into the trace's own items, so the Json
 * must outlive the list and stay unchanged. Problems come back as text for the caller to compare,
 * while a parse failure fails the current test directly.
 */
#include "TraceChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace oxa_replay_test {

namespace {

bool isInteger(const Json& j, const std::string& key) {
    return j.has(key) && j.at(key).type == Json::Number && j.at(key).integral;
}

bool isString(const Json& j, const std::string& key) {
    return j.has(key) && j.at(key).type == Json::String;
}

// Returns the first problem found, or an empty string. The general checks come first because the
// branches by phase read `ph` and `name` as strings without asking again.
std::string eventProblem(const Json& e) {
    static const std::set<std::string> kPhases = {"B", "E", "X", "i", "C", "M", "b", "e"};
    if (e.type != Json::Object) return "not an object";
    if (!isString(e, "name")) return "no name";
    if (!isString(e, "ph") || kPhases.count(e.at("ph").text) == 0) return "no known ph";
    if (!e.has("ts") || e.at("ts").type != Json::Number) return "no ts";
    if (!isInteger(e, "pid") || !isInteger(e, "tid")) return "no integer pid and tid";
    const std::string& ph = e.at("ph").text;
    const bool hasArgs = e.has("args") && e.at("args").type == Json::Object;
    if (ph == "C") {
        if (!hasArgs || e.at("args").members.empty()) return "a counter without series";
        for (const auto& [series, value] : e.at("args").members) {
            if (value.type != Json::Number) return "the counter series " + series + " not a number";
        }
    } else if (ph == "i") {
        // find() alone would also accept an empty scope or "tp", both found at 0 in "tpg"; the
        // size check leaves exactly one of the three letters.
        if (!isString(e, "s") || std::string("tpg").find(e.at("s").text) == std::string::npos ||
            e.at("s").text.size() != 1)
            return "an instant without a scope";
    } else if (ph == "b" || ph == "e") {
        if (!e.has("id") || !isString(e, "cat")) return "an async slice without id and cat";
    } else if (ph == "X") {
        if (!e.has("dur") || e.at("dur").type != Json::Number || e.at("dur").number < 0)
            return "a complete slice without dur";
    } else if (ph == "M") {
        const std::string& name = e.at("name").text;
        if ((name != "process_name" && name != "thread_name") || !hasArgs ||
            !isString(e.at("args"), "name"))
            return "metadata that names nothing";
    }
    return "";
}

}  // namespace

Json readTrace(const std::string& text) {
    Json trace;
    std::string error;
    EXPECT_TRUE(parseJson(text, &trace, &error)) << "not JSON, " << error;
    return trace;
}

std::vector<const Json*> timedEvents(const Json& trace) {
    std::vector<const Json*> events;
    if (!trace.has("traceEvents")) return events;
    for (const Json& e : trace.at("traceEvents").items) {
        if (e.type == Json::Object && isString(e, "ph") && e.at("ph").text != "M" && e.has("ts"))
            events.push_back(&e);
    }
    // The sort has to be stable: a B and an E with the same ts must keep their order in the file,
    // or the balance check could meet the end first and report it.
    std::stable_sort(events.begin(), events.end(), [](const Json* a, const Json* b) {
        return a->at("ts").number < b->at("ts").number;
    });
    return events;
}

std::vector<std::string> traceProblems(const Json& trace) {
    std::vector<std::string> problems;
    if (trace.type != Json::Object || !trace.has("traceEvents") ||
        trace.at("traceEvents").type != Json::Array)
        return {"no traceEvents array"};
    if (!trace.has("otherData") || !isString(trace.at("otherData"), "clock"))
        problems.push_back("otherData does not name the clock");
    const std::vector<Json>& all = trace.at("traceEvents").items;
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string problem = eventProblem(all[i]);
        if (!problem.empty()) problems.push_back("event " + std::to_string(i) + ": " + problem);
    }
    // A broken event ends the check here, since the walk below reads pid, tid and ts unchecked.
    if (!problems.empty()) return problems;
    std::map<std::pair<int64_t, int64_t>, int> depth;
    for (const Json* e : timedEvents(trace)) {
        const std::pair<int64_t, int64_t> thread(int64_t(e->at("pid").number),
                                                 int64_t(e->at("tid").number));
        const std::string& ph = e->at("ph").text;
        if (ph == "B") ++depth[thread];
        if (ph == "E" && --depth[thread] < 0) {
            problems.push_back("an end without a begin on thread " + std::to_string(thread.second) +
                               " at " + std::to_string(int64_t(e->at("ts").number)));
            // Back to 0 so that one stray end is reported once: left at -1, the next B would only
            // bring the depth to 0 and its own E would be reported too.
            depth[thread] = 0;
        }
    }
    for (const auto& [thread, open] : depth) {
        if (open != 0)
            problems.push_back(std::to_string(open) + " slice(s) never closed on thread " +
                               std::to_string(thread.second));
    }
    return problems;
}

// Takes the first match in file order; pid and tid are written only when it returns true.
bool findThread(const Json& trace, const std::string& name, int64_t* pid, int64_t* tid) {
    if (!trace.has("traceEvents")) return false;
    for (const Json& e : trace.at("traceEvents").items) {
        if (isString(e, "ph") && e.at("ph").text == "M" && e.at("name").text == "thread_name" &&
            e.at("args").at("name").text == name) {
            *pid = int64_t(e.at("pid").number);
            *tid = int64_t(e.at("tid").number);
            return true;
        }
    }
    return false;
}

}  // namespace oxa_replay_test
