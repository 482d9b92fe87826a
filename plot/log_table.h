#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A Nimla log read into columns: one row a frame, in the order of its host_time.
struct CLogTable {
    std::vector<std::int64_t> hostMs;  // host_time, ms since 1970 (UTC)
    // One column a reading, in the order of CReadingField::All(); NaN where the log
    // holds no finite number (it writes "inf" or "nan" for a reading beyond float).
    std::vector<std::vector<double>> columns;

    std::size_t Rows() const { return hostMs.size(); }
};
