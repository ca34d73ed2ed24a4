// The least and the most of a repeated benchmark's runs, for ComputeStatistics beside the library's
// own mean and median: the figures the benchmarks that start the whole program report.
#pragma once

#include <algorithm>
#include <vector>

namespace benchstats {

inline double Min(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
inline double Max(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

}  // namespace benchstats
