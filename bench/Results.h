// The results of a bench run: named figures and the samples behind the distributions, written
// out as one JSON object that bench/report.py reads.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace oxa_bench {

class Results {
public:
    void figure(const std::string& key, double value) { mFigures[key] = value; }
    void add(const std::string& key, double value) { mFigures[key] += value; }
    void samples(const std::string& key, std::vector<double> values) {
        mSamples[key] = std::move(values);
    }
    bool write(const std::string& path) const;

private:
    std::map<std::string, double> mFigures;
    std::map<std::string, std::vector<double>> mSamples;
};

}  // namespace oxa_bench
