#include "plot/plot_page.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "plot/page_assets.h"
#include "protocol/reading_field.h"

namespace {

// The page's script draws a panel for each kind but the clock.
const char* KindName(CReadingField::EKind kind) {
    switch (kind) {
        case CReadingField::EKind::Clock:
            return "clock";
        case CReadingField::EKind::Temperature:
            return "temperature";
        case CReadingField::EKind::Analog:
            return "analog";
        case CReadingField::EKind::Counter:
            return "counter";
        case CReadingField::EKind::Input:
            return "input";
    }
    return "";
}

// The usual step between rows: the median of the steps.
std::int64_t MedianStep(const CLogTable& table) {
    if (table.Rows() < 2) {
        return 0;
    }
    std::vector<std::int64_t> steps(table.Rows() - 1);
    for (std::size_t i = 1; i < table.Rows(); ++i) {
        steps[i - 1] = table.hostMs[i] - table.hostMs[i - 1];
    }
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                     steps.end());
    return steps[steps.size() / 2];
}

// Text that can stand inside a <script> element and an HTML comment.
std::string ScriptSafe(std::string json) {
    std::string safe;
    safe.reserve(json.size());
    for (const char c : json) {
        switch (c) {
            case '<':
                safe += "\\u003c";
                break;
            case '>':
                safe += "\\u003e";
                break;
            case '&':
                safe += "\\u0026";
                break;
            default:
                safe += c;
        }
    }
    return safe;
}

}  // namespace

CPlotPage::CSummary CPlotPage::Summarize(const CLogTable& table) {
    CSummary summary;
    summary.rows = table.Rows();
    if (summary.rows == 0) {
        return summary;
    }
    summary.firstMs = table.hostMs.front();
    summary.lastMs = table.hostMs.back();
    summary.gapMs = std::max(kMinGapMs, kGapFactor * MedianStep(table));
    for (std::size_t i = 1; i < table.Rows(); ++i) {
        const std::int64_t step = table.hostMs[i] - table.hostMs[i - 1];
        summary.longestGapMs = std::max(summary.longestGapMs, step);
        summary.gaps += step > summary.gapMs ? 1 : 0;
    }
    return summary;
}

std::string CPlotPage::DataJson(const CLogTable& table, const std::string& name) {
    using nlohmann::ordered_json;
    const CSummary summary = Summarize(table);
    ordered_json data;
    data["name"] = name;
    data["rows"] = summary.rows;
    data["first"] = summary.firstMs;
    data["last"] = summary.lastMs;
    data["longestGap"] = summary.longestGapMs;
    data["gaps"] = summary.gaps;
    ordered_json fields = ordered_json::array();
    for (const CReadingField& field : CReadingField::All()) {
        fields.push_back(
            {{"name", field.name}, {"unit", field.Unit()}, {"kind", KindName(field.kind)}});
    }
    data["fields"] = std::move(fields);

    const std::size_t points = summary.rows + summary.gaps;
    std::vector<double> x;
    x.reserve(points);
    std::vector<std::vector<double>> columns(table.columns.size());
    for (auto& column : columns) {
        column.reserve(points);
    }
    const double gap = std::nan("");
    for (std::size_t i = 0; i < table.Rows(); ++i) {
        if (i > 0 && table.hostMs[i] - table.hostMs[i - 1] > summary.gapMs) {
            // A point of nothing halfway: uPlot breaks its lines at a null.
            x.push_back(static_cast<double>(table.hostMs[i - 1] + table.hostMs[i]) / 2000.0);
            for (auto& column : columns) {
                column.push_back(gap);
            }
        }
        x.push_back(static_cast<double>(table.hostMs[i]) / 1000.0);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            columns[c].push_back(table.columns[c][i]);
        }
    }
    // NaN goes out as null.
    data["x"] = std::move(x);
    data["y"] = std::move(columns);
    return ScriptSafe(data.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

std::string CPlotPage::Html(const CLogTable& table, const std::string& name) {
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing may be fetched, whatever the page holds: its scripts and styles are
    // inline, and the data is in it.
    page +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<meta name=\"generator\" content=\"nimla-cli plot\">\n";
    page += "<title>Nimla plot</title>\n<style>\n";
    page += page_assets::UplotStyle();
    page += "\n</style>\n<style>\n";
    page += page_assets::PageStyle();
    page += "\n</style>\n</head>\n<body>\n";
    page += "<header><h1 id=\"title\"></h1><p id=\"summary\"></p></header>\n";
    page += "<main id=\"panels\"></main>\n";
    page += "<footer>Drawn with uPlot; its MIT licence is in the source of this page.</footer>\n";
    page += "<script type=\"application/json\" id=\"nimla-data\">";
    page += DataJson(table, name);
    page += "</script>\n<!--\n";
    page += page_assets::UplotLicense();
    page += "-->\n<script>\n";
    page += page_assets::UplotScript();
    page += "\n</script>\n<script>\n";
    page += page_assets::PageScript();
    page += "\n</script>\n</body>\n</html>\n";
    return page;
}
