#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/number_text.h"

namespace {

using number_text::Cursor;

Cursor Begin(const std::string& text) {
    return reinterpret_cast<Cursor>(text.data());
}
Cursor End(const std::string& text) {
    return Begin(text) + text.size();
}

float Real(const std::string& text) {
    return number_text::ReadReal(Begin(text), End(text));
}

// What the C library makes of it, in the "C" locale: atof's double, stored in a float.
float Reference(const std::string& text) {
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

struct RealCase {
    const char* text;
    float expected;
};

void PrintTo(const RealCase& c, std::ostream* os) {
    *os << "<" << c.text << ">";
}

class NumberTextReals : public testing::TestWithParam<RealCase> {};

TEST_P(NumberTextReals, ReadAsAtofDoes) {
    const RealCase& c = GetParam();
    const float value = Real(c.text);
    if (std::isinf(c.expected)) {
        EXPECT_EQ(value, c.expected);
    } else {
        EXPECT_FLOAT_EQ(value, c.expected);
        EXPECT_EQ(std::signbit(value), std::signbit(c.expected));
    }
}

constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, NumberTextReals,
    testing::Values(RealCase{"21.5", 21.5f}, RealCase{"-4.25", -4.25f}, RealCase{"+3", 3.0f},
                    RealCase{" \t 7.5", 7.5f}, RealCase{".5", 0.5f}, RealCase{"5.", 5.0f},
                    RealCase{"1.5e3", 1500.0f}, RealCase{"2E-2", 0.02f},
                    RealCase{"1e", 1.0f},    // an exponent without digits is no exponent
                    RealCase{"3.0x", 3.0f},  // what follows the number is not read
                    RealCase{"", 0.0f}, RealCase{"-", 0.0f}, RealCase{".", 0.0f},
                    RealCase{"abc", 0.0f}, RealCase{"- 1", 0.0f},
                    RealCase{"1e39", kInf},  // beyond float
                    RealCase{"-1e39", -kInf}, RealCase{"1e400", kInf},
                    RealCase{"-1e400", -kInf},  // beyond double too
                    RealCase{"1e-400", 0.0f}, RealCase{"-0", -0.0f},
                    RealCase{"0.000000000000000000000000000000000000000000001", 0.0f},
                    RealCase{"123456789012345678901234567890", 1.2345679e29f}));

struct IntegerCase {
    const char* text;
    std::int32_t expected;
};

void PrintTo(const IntegerCase& c, std::ostream* os) {
    *os << "<" << c.text << ">";
}

class NumberTextIntegers : public testing::TestWithParam<IntegerCase> {};

TEST_P(NumberTextIntegers, ReadAsAtoiDoesAndSaturate) {
    const std::string text = GetParam().text;
    EXPECT_EQ(number_text::ReadInteger(Begin(text), End(text)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, NumberTextIntegers,
                         testing::Values(IntegerCase{"57", 57}, IntegerCase{" -42", -42},
                                         IntegerCase{"+7x", 7}, IntegerCase{"", 0},
                                         IntegerCase{"x1", 0},
                                         IntegerCase{"2147483647", 2147483647},
                                         IntegerCase{"2147483648", 2147483647},
                                         IntegerCase{"-2147483648", -2147483647 - 1},
                                         IntegerCase{"-2147483649", -2147483647 - 1},
                                         IntegerCase{"99999999999999999999999", 2147483647}));

// Numbers next to the points halfway between two floats: there the double a
// conversion gives decides which float the reading becomes, and a double one step off
// (too many digits taken by the quick path, a product with a rounded reciprocal in
// place of the division) turns the float over. Random numbers almost never land there.
TEST(NumberText, HalfwayPointsRoundAsTheCLibraryDoes) {
    std::vector<std::string> texts;
    // A fixed walk over mantissas and magnitudes, from sensor-sized values to large.
    std::uint32_t walk = 12345;
    for (int exponent = -12; exponent <= 24; ++exponent) {
        for (int i = 0; i < 16; ++i) {
            walk = walk * 1103515245u + 12345u;
            const float below =
                std::ldexp(1.0f + static_cast<float>(walk >> 9) / 8388608.0f, exponent);
            const float above = std::nextafter(below, kInf);
            const double halfway = (static_cast<double>(below) + above) / 2;  // exact
            for (int digits = 6; digits <= 19; ++digits) {
                char text[64];
                std::snprintf(text, sizeof text, "%.*g", digits, halfway);
                texts.push_back(text);
            }
        }
    }
    // The two that showed it first.
    texts.push_back("1.00000017881393417");
    texts.push_back("924621.53125");
    int differing = 0;
    for (const std::string& text : texts) {
        if (Real(text) != Reference(text)) {
            ADD_FAILURE() << "<" << text << ">: " << Real(text) << " but the C library gives "
                          << Reference(text);
            if (++differing > 10) {
                break;
            }
        }
    }
    EXPECT_GT(texts.size(), 1000u);
}

}  // namespace
