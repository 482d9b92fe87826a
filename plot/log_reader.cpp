#include "plot/log_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "protocol/iso_time.h"
#include "protocol/reading_field.h"
#include "record/frame_writer.h"

namespace {

// A field as a message quotes it: short, and nothing that could upset a terminal.
std::string Quoted(std::string_view field) {
    std::string text = "'";
    for (std::size_t i = 0; i < field.size() && i < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return text + (field.size() > 40 ? "...'" : "'");
}

bool ReadNumber(std::string_view field, bool fractional, double* value) {
    const char* end = field.data() + field.size();
    if (fractional) {
        const auto result = std::from_chars(field.data(), end, *value);
        if (field.empty() || result.ec != std::errc() || result.ptr != end) {
            return false;
        }
        if (!std::isfinite(*value)) {
            *value = std::numeric_limits<double>::quiet_NaN();
        }
        return true;
    }
    std::int64_t whole = 0;
    const auto result = std::from_chars(field.data(), end, whole);
    if (field.empty() || result.ec != std::errc() || result.ptr != end) {
        return false;
    }
    *value = static_cast<double>(whole);
    return true;
}

// The header without its line end.
std::string_view Header() {
    const std::string& header = CFrameWriter::CsvHeader();
    return std::string_view(header).substr(0, header.size() - 1);
}

CFailure Invalid(const std::string& words) {
    return CFailure(CFailure::EKind::Invalid, words);
}

}  // namespace

CFailure CLogReader::ReadRow(std::string_view line, CLogTable* table) {
    const auto fields = CReadingField::All();
    std::size_t count = 1 + static_cast<std::size_t>(std::count(line.begin(), line.end(), ','));
    if (count != fields.size() + 1) {
        return Invalid(std::to_string(count) + (count == 1 ? " field" : " fields") + ", not " +
                       std::to_string(fields.size() + 1));
    }
    std::size_t at = line.find(',');
    std::int64_t ms = 0;
    if (!ReadIsoTime(line.substr(0, at), &ms)) {
        return Invalid("host_time " + Quoted(line.substr(0, at)) +
                       " is not a time such as 2026-12-16T10:20:30.123Z");
    }
    std::vector<double> values(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t from = at + 1;
        at = std::min(line.find(',', from), line.size());
        const std::string_view field = line.substr(from, at - from);
        if (!ReadNumber(field, fields[i].Fractional(), &values[i])) {
            return Invalid(std::string(fields[i].name) + " " + Quoted(field) + " is not " +
                           (fields[i].Fractional() ? "a number" : "a whole number"));
        }
    }
    table->hostMs.push_back(ms);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        table->columns[i].push_back(values[i]);
    }
    return {};
}

CFailure CLogReader::Read(std::string_view text, const std::string& name, CLogTable* table,
                          std::string* warning) {
    warning->clear();
    CLogTable read;
    read.columns.resize(CReadingField::All().size());
    const auto fail = [&](std::size_t line, const std::string& what) {
        return Invalid(name + ":" + std::to_string(line) + ": " + what);
    };
    if (text.empty()) {
        return fail(1, "the file is empty: not a Nimla log");
    }
    std::size_t number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        ++number;
        const std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (number == 1) {
            if (line != Header()) {
                return fail(1, "not a Nimla log: the first line is not the header " +
                                   std::string(Header()));
            }
            continue;
        }
        if (const CFailure row = ReadRow(line, &read); row.Failed()) {
            if (end == std::string_view::npos) {
                *warning = name + ":" + std::to_string(number) + ": the last row is cut short (" +
                           row.detail + "); left out";
                break;
            }
            return fail(number, row.detail);
        }
        if (end == std::string_view::npos) {
            // Every row the writers write ends in LF: a last one without is cut short,
            // even when what is left of it reads as a number.
            read.hostMs.pop_back();
            for (auto& column : read.columns) {
                column.pop_back();
            }
            *warning = name + ":" + std::to_string(number) +
                       ": the last row is cut short (no line end); left out";
        }
    }
    if (read.Rows() == 0) {
        return fail(2, "no rows: the log holds its header only");
    }
    if (!std::is_sorted(read.hostMs.begin(), read.hostMs.end())) {
        std::vector<std::size_t> order(read.Rows());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return read.hostMs[a] < read.hostMs[b];
        });
        CLogTable sorted;
        sorted.columns.resize(read.columns.size());
        for (std::size_t i : order) {
            sorted.hostMs.push_back(read.hostMs[i]);
            for (std::size_t c = 0; c < read.columns.size(); ++c) {
                sorted.columns[c].push_back(read.columns[c][i]);
            }
        }
        read = std::move(sorted);
    }
    *table = std::move(read);
    return {};
}
