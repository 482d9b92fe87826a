// The log reader and the page's data under libFuzzer: any bytes as a log file, with
// any name. Whatever reads as a log must make data that parses back as JSON.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plot/log_reader.h"
#include "plot/plot_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first line names the file, so that names of every kind get in.
    const std::size_t cut = bytes.find('\n');
    const std::string name(bytes.substr(0, cut == std::string_view::npos ? 0 : cut));
    const std::string_view text = cut == std::string_view::npos ? bytes : bytes.substr(cut + 1);
    CLogTable table;
    std::string warning;
    if (const CFailure failure = CLogReader::Read(text, name, &table, &warning); failure.Failed()) {
        if (failure.detail.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    const std::string json = CPlotPage::DataJson(table, name);
    if (json.find_first_of("<>&") != std::string::npos || !nlohmann::json::accept(json)) {
        __builtin_trap();
    }
    return 0;
}
