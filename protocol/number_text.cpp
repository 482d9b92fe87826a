#include "protocol/number_text.h"

#include <cfloat>
#include <charconv>
#include <limits>

namespace number_text {

namespace {

// The white space that atoi and atof skip before a number.
bool IsSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

Cursor SkipSpace(Cursor p, Cursor end) {
    while (p < end && IsSpace(*p)) {
        ++p;
    }
    return p;
}

Cursor SkipDigits(Cursor p, Cursor end) {
    while (p < end && IsDigit(*p)) {
        ++p;
    }
    return p;
}

// For a number of digits, an optional fraction and an optional exponent that double
// cannot hold: whether it is beyond the largest double rather than below the
// smallest. Such a number is at least 1e308 or at most 1e-308 in size, so where its
// first significant digit stands, shifted by the exponent, decides.
bool Huge(Cursor p, Cursor end) {
    long position = 0;  // of the first significant digit: 1 the ones, 0 the tenths
    bool seen = false;
    bool fraction = false;
    for (; p < end && (IsDigit(*p) || *p == '.'); ++p) {
        if (*p == '.') {
            fraction = true;
        } else if (seen) {
            position += fraction ? 0 : 1;
        } else if (*p != '0') {
            seen = true;
            position = fraction ? position : 1;
        } else {
            position -= fraction ? 1 : 0;
        }
    }
    long exponent = 0;
    if (p < end) {  // 'e' or 'E', with digits after it
        ++p;
        const bool negative = *p == '-';
        p += (*p == '+' || negative) ? 1 : 0;
        for (; p < end && exponent < 100000; ++p) {
            exponent = exponent * 10 + (*p - '0');
        }
        exponent = negative ? -exponent : exponent;
    }
    return position + exponent > 0;
}

// Up to 15 digits with at most 22 of them in the fraction and no exponent, the common
// reading: the digits are an exact double, and so is the power of ten, and one
// division rounds the quotient correctly. That is the very double a full conversion
// gives, at a fraction of its cost.
bool ReadShortDecimal(Cursor p, Cursor end, double* value) {
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::uint64_t digits = 0;
    int count = 0;
    int fraction = -1;  // digits after the point; -1 while there is no point
    for (; p < end; ++p) {
        if (*p == '.') {
            fraction = 0;
            continue;
        }
        if (!IsDigit(*p) || ++count > 15) {
            return false;  // an exponent, or too many digits
        }
        digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
        fraction += fraction >= 0 ? 1 : 0;
    }
    *value = static_cast<double>(digits) / kPowersOfTen[fraction > 0 ? fraction : 0];
    return true;
}

}  // namespace

// atoi over [p, end) alone; a value beyond the 32-bit range saturates.
std::int32_t ReadInteger(Cursor p, Cursor end) {
    p = SkipSpace(p, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = std::int64_t{INT32_MAX} + 1;
    for (; p < end && IsDigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > kLimit) {
            value = kLimit;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX) {
        value = INT32_MAX;
    }
    return static_cast<std::int32_t>(value);
}

// atof over [p, end) alone, with '.' as the decimal point whatever the locale says:
// the number's own characters are measured here and only they are converted.
float ReadReal(Cursor p, Cursor end) {
    p = SkipSpace(p, end);
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) {
        ++p;  // from_chars reads a '-' but never a '+': the sign is applied below
    }
    const Cursor integerEnd = SkipDigits(p, end);
    Cursor numberEnd = integerEnd;
    bool anyDigit = integerEnd > p;
    if (numberEnd < end && *numberEnd == '.') {
        const Cursor fractionEnd = SkipDigits(numberEnd + 1, end);
        anyDigit = anyDigit || fractionEnd > numberEnd + 1;
        numberEnd = fractionEnd;
    }
    if (!anyDigit) {
        return 0.0f;
    }
    if (numberEnd < end && (*numberEnd == 'e' || *numberEnd == 'E')) {
        Cursor e = numberEnd + 1;
        if (e < end && (*e == '+' || *e == '-')) {
            ++e;
        }
        const Cursor exponentEnd = SkipDigits(e, end);
        if (exponentEnd > e) {
            numberEnd = exponentEnd;
        }
    }
    double value = 0.0;
    if (!ReadShortDecimal(p, numberEnd, &value)) {
        const auto result = std::from_chars(reinterpret_cast<const char*>(p),
                                            reinterpret_cast<const char*>(numberEnd), value,
                                            std::chars_format::general);
        if (result.ec == std::errc::result_out_of_range) {
            // Beyond double: infinite when the number is large, zero when it is tiny.
            value = Huge(p, numberEnd) ? std::numeric_limits<double>::infinity() : 0.0;
        }
    }
    value = negative ? -value : value;
    if (value > FLT_MAX) {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -FLT_MAX) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

}  // namespace number_text
