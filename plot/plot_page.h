#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plot/log_table.h"

// The page of `nimla-cli plot`: one self-contained HTML file that draws a log with
// uPlot, offline, with its data inside as JSON. Pure: no I/O.
class CPlotPage {
public:
    // Rows further apart than this, and than kGapFactor times the usual step between
    // rows, break the lines: the module was away or the log stopped.
    static constexpr std::int64_t kMinGapMs = 3000;
    static constexpr std::int64_t kGapFactor = 5;

    // What the title says of a log; the tests read it too.
    struct CSummary {
        std::size_t rows = 0;
        std::int64_t firstMs = 0;
        std::int64_t lastMs = 0;
        std::int64_t longestGapMs = 0;  // between two rows next to each other
        std::int64_t gapMs = 0;         // from this on, a step is drawn as a gap
        std::size_t gaps = 0;
    };
    static CSummary Summarize(const CLogTable& table);

    // The data as the page's script reads it: the file's name, the summary, the
    // readings' names, units and kinds, the x values (host_time in seconds) and a
    // column a reading, with a point of nulls inside each gap. Every '<', '>' and '&'
    // is written \u003c, \u003e and \u0026, so that nothing in it can end its
    // <script> element; bytes that are not UTF-8 become U+FFFD.
    static std::string DataJson(const CLogTable& table, const std::string& name);
    // The whole page; table must hold at least one row.
    static std::string Html(const CLogTable& table, const std::string& name);
};
