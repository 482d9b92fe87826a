#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/module_identity.h"
#include "protocol/reading_field.h"
#include "protocol/response_parser.h"
#include "protocol/telemetry_record.h"

namespace {

// Every output writes a reading as the window always has: three decimals for the
// temperatures and analog inputs, whole numbers for the rest.
TEST(ReadingFields, EachReadingHasOneNameAndTheWindowsText) {
    CTelemetryRecord r;
    r.time = -41;
    r.temperature[0] = 21.5f;
    r.temperature[1] = -0.0004f;
    r.adc[0] = 1.25f;
    r.adc[1] = 1e10f;
    r.impulses = 2147483647;
    r.inputs[1] = 1;
    const std::pair<const char*, const char*> expected[] = {
        {"module_time", "-41"},
        {"temp1", "21.500"},
        {"temp2", "-0.000"},
        {"adc1", "1.250"},
        {"adc2", "10000000000.000"},
        {"impulses", "2147483647"},
        {"in1", "0"},
        {"in2", "1"},
        {"in3", "0"},
        {"in4", "0"},
        {"in5", "0"},
    };
    ASSERT_EQ(CReadingField::All().size(), std::size(expected));
    std::set<std::string> names;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const CReadingField& field = CReadingField::All()[i];
        EXPECT_EQ(std::string(field.name), expected[i].first);
        EXPECT_EQ(field.Text(r), expected[i].second) << field.name;
        EXPECT_EQ(CReadingField::Named(field.name), &field);
        names.insert(field.name);
    }
    EXPECT_EQ(names.size(), CReadingField::All().size());
    EXPECT_EQ(CReadingField::Named("temp3"), nullptr);
    EXPECT_EQ(std::string(CReadingField::Named("temp1")->Unit()),
              "\xC2\xB0"
              "C");
    EXPECT_EQ(std::string(CReadingField::Named("adc1")->Unit()), "");
    // A text longer than the buffer is cut, and its whole length still told.
    char small[4];
    EXPECT_EQ(CReadingField::Named("adc2")->Format(r, small, sizeof small), 15);
    EXPECT_EQ(std::string(small), "100");
}

// Each row's line, as its keyword and channel write it, reaches that row's reading and
// no other: a row whose line, store and value disagree shows here by name.
TEST(ReadingFields, EachRowsLineFillsItsOwnReading) {
    for (const CReadingField& field : CReadingField::All()) {
        SCOPED_TRACE(field.name);
        CTelemetryRecord record;
        CTelemetryRecord frame;
        CModuleIdentity identity;
        CResponseParser parser(record, frame, identity);
        // Built by appending: GCC 12 for mingw warns falsely on a chain of + here.
        std::string line = "#";
        line += field.keyword;
        line += ',';
        if (field.kind == CReadingField::EKind::Clock) {
            line += "37";
        } else if (field.kind == CReadingField::EKind::Input) {
            std::string states(CTelemetryRecord::kInputCount, '0');
            states[static_cast<std::size_t>(field.channel - 1)] = '1';
            line += states;
        } else {
            line += std::to_string(field.channel == 0 ? 1 : field.channel);
            line += ",37";
        }
        line += "\r\n";
        parser.ParseLine(reinterpret_cast<const unsigned char*>(line.data()),
                         static_cast<int>(line.size()));
        const double expected = field.kind == CReadingField::EKind::Input ? 1 : 37;
        for (const CReadingField& other : CReadingField::All()) {
            EXPECT_EQ(other.value(record), &other == &field ? expected : 0.0)
                << other.name << " after " << line;
        }
    }
}

}  // namespace
