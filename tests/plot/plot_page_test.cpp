#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "plot/page_assets.h"
#include "plot/plot_page.h"
#include "protocol/reading_field.h"

namespace {

constexpr std::int64_t kStart = 1797415230000;

// A table with a row at each of these ms after kStart; impulses count the rows.
CLogTable TableAt(const std::vector<std::int64_t>& ms) {
    CLogTable table;
    table.columns.resize(CReadingField::All().size());
    for (std::size_t i = 0; i < ms.size(); ++i) {
        table.hostMs.push_back(kStart + ms[i]);
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            table.columns[c].push_back(c == 5 ? static_cast<double>(i) : 0.5);
        }
    }
    return table;
}

std::vector<std::int64_t> Steps(std::int64_t from, std::int64_t step, int count) {
    std::vector<std::int64_t> ms;
    for (int i = 0; i < count; ++i) {
        ms.push_back(from + step * i);
    }
    return ms;
}

std::vector<std::int64_t> Joined(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct GapCase {
    const char* name;
    std::vector<std::int64_t> ms;
    std::size_t gaps;
    std::int64_t longestGapMs;
};

void PrintTo(const GapCase& c, std::ostream* os) {
    *os << c.name;
}

class PlotGaps : public testing::TestWithParam<GapCase> {};

// A gap breaks the lines with one point of nulls halfway; everything else is drawn
// as it came.
TEST_P(PlotGaps, BreakTheLinesWithOnePointOfNulls) {
    const GapCase& c = GetParam();
    const CLogTable table = TableAt(c.ms);
    const CPlotPage::CSummary summary = CPlotPage::Summarize(table);
    EXPECT_EQ(summary.rows, c.ms.size());
    EXPECT_EQ(summary.gaps, c.gaps);
    EXPECT_EQ(summary.longestGapMs, c.longestGapMs);
    EXPECT_EQ(summary.firstMs, kStart + c.ms.front());
    EXPECT_EQ(summary.lastMs, kStart + c.ms.back());

    const auto data = nlohmann::json::parse(CPlotPage::DataJson(table, "run.csv"));
    const auto& x = data["x"];
    ASSERT_EQ(x.size(), c.ms.size() + c.gaps);
    ASSERT_EQ(data["y"].size(), CReadingField::All().size());
    std::size_t nulls = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(x[i - 1].get<double>(), x[i].get<double>()) << "point " << i;
        }
        const bool gap = data["y"][5][i].is_null();
        nulls += gap ? 1 : 0;
        for (const auto& column : data["y"]) {
            EXPECT_EQ(column[i].is_null(), gap) << "point " << i;
        }
    }
    EXPECT_EQ(nulls, c.gaps);
    EXPECT_EQ(data["rows"], c.ms.size());
    EXPECT_EQ(data["longestGap"], c.longestGapMs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlotGaps,
    testing::Values(
        GapCase{"one_row", {0}, 0, 0}, GapCase{"a_frame_a_second", Steps(0, 1000, 60), 0, 1000},
        GapCase{"adapter_pulled", Joined(Steps(0, 1000, 30), Steps(45000, 1000, 30)), 1, 16000},
        // The window reads once a second: the frames of one read share a time.
        GapCase{"window_reads",
                Joined(Joined(Steps(0, 1, 3), Steps(1000, 1, 3)), Steps(2000, 1, 3)), 0, 998},
        // At the full line rate a pause of a second is no gap, and five are.
        GapCase{"full_rate", Joined(Steps(0, 10, 100), Steps(1990, 10, 100)), 0, 1000},
        GapCase{"full_rate_stopped", Joined(Steps(0, 10, 100), Steps(5990, 10, 100)), 1, 5000},
        // A gap is five usual steps, not five of the shortest: one pair of rows a second
        // apart in a frame-a-minute log breaks nothing.
        GapCase{"a_frame_a_minute_with_a_quick_pair",
                Joined(Joined(Steps(0, 60000, 10), {541000}), Steps(600000, 60000, 10)), 0, 60000},
        // Slow modules: a gap is five of their steps.
        GapCase{"a_frame_a_minute", Joined(Steps(0, 60000, 10), Steps(900000, 60000, 10)), 1,
                360000}));

TEST(PlotPage, DataNamesEveryReadingWithItsUnitAndKind) {
    const auto data = nlohmann::json::parse(CPlotPage::DataJson(TableAt({0, 1000}), "run.csv"));
    ASSERT_EQ(data["fields"].size(), CReadingField::All().size());
    EXPECT_EQ(data["fields"][1],
              (nlohmann::json{{"name", "temp1"}, {"unit", "°C"}, {"kind", "temperature"}}));
    EXPECT_EQ(data["fields"][5],
              (nlohmann::json{{"name", "impulses"}, {"unit", ""}, {"kind", "counter"}}));
    EXPECT_EQ(data["fields"][10]["kind"], "input");
    EXPECT_EQ(data["first"], kStart);
}

// A file's name goes into the page as data, never as markup.
TEST(PlotPage, NamesAreDataNotMarkup) {
    const std::string names[] = {
        "x<img src=y onerror=alert(1)>.csv",
        "</script><script>alert(1)</script>.csv",
        "<!--.csv",
        "a&amp;b\"'.csv",
        std::string("caf\xe9.csv"),  // Latin-1, as a Windows command line may give it
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string page = CPlotPage::Html(TableAt({0, 1000}), name);
        EXPECT_EQ(page.find("<img"), std::string::npos);
        EXPECT_EQ(page.find("alert(1)</"), std::string::npos);
        const std::string json = CPlotPage::DataJson(TableAt({0, 1000}), name);
        EXPECT_EQ(json.find_first_of("<>&"), std::string::npos);
        const auto data = nlohmann::json::parse(json);
        if (name.back() == 'v' && name.find('\xe9') == std::string::npos) {
            EXPECT_EQ(data["name"], name);
        } else {
            EXPECT_EQ(data["name"], "caf\xef\xbf\xbd.csv");
        }
    }
}

// The scripts built into the page cannot end their own element, nor the licence its
// comment.
TEST(PlotPage, BuiltInScriptsStayInTheirElements) {
    const auto lower = [](std::string_view text) {
        std::string result(text);
        std::transform(result.begin(), result.end(), result.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return result;
    };
    for (const std::string_view script : {page_assets::UplotScript(), page_assets::PageScript()}) {
        EXPECT_GT(script.size(), 1000u);
        EXPECT_EQ(lower(script).find("</script"), std::string::npos);
        EXPECT_EQ(lower(script).find("<!--"), std::string::npos);
    }
    EXPECT_NE(page_assets::UplotLicense().find("MIT"), std::string::npos);
    EXPECT_EQ(page_assets::UplotLicense().find("-->"), std::string::npos);
    const std::string page = CPlotPage::Html(TableAt({0}), "run.csv");
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

}  // namespace
