// The CPU time of one sampling cycle (foreground query and check, GPU query, the sample's
// update of the scene), which prices a sampling interval. bench/ measures it
// (BM_SamplingCycle of tune_bench, written to tune.json by bench/run); without a results file
// the figure below, measured so, is taken.
#pragma once

#include <string>

namespace oxa_tune {

// BM_SamplingCycle on the workstation's simulated device: bench preset, two cores of a shared
// 15-core machine under a load of about 20 (57.2 us, of which the wake-up from each pause is
// part, as on a device).
constexpr double kDefaultCycleCostNs = 57200;

// Reads BM_SamplingCycle's time from a Google Benchmark JSON file. False with `error` set.
bool readCycleCost(const std::string& path, double* ns, std::string* error);

}  // namespace oxa_tune
