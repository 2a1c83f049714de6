// The CPU time of one sampling cycle (foreground query and check, GPU query, the sample's
// update of the scene), which prices a sampling interval. bench/ measures it
// (BM_SamplingCycle of tune_bench, written to tune.json by bench/run); without a results file
// the figure below, measured so, is taken.
#pragma once

#include <string>

namespace oxa_tune {

// BM_SamplingCycle on the workstation's simulated device (bench preset, 13 cores, idle).
constexpr double kDefaultCycleCostNs = 9000;

// Reads BM_SamplingCycle's time from a Google Benchmark JSON file. False with `error` set.
bool readCycleCost(const std::string& path, double* ns, std::string* error);

}  // namespace oxa_tune
