#pragma once

#include <cctype>
#include <string>

// A COM port number as operators give it: 1 to 100, written "5" or "COM5" (any case),
// and labelled "COM5". Which device that is belongs to the serial port (serial_port.h).
// Platform-free and header-only: the setting store, the serial port and every
// front-end check a number against this one range.
class CComPort {
public:
    static constexpr int kFirst = 1;
    static constexpr int kLast = 100;

    static constexpr bool Valid(int number) { return number >= kFirst && number <= kLast; }
    // A number read back from a store, of whatever width the store keeps: the port
    // number, or 0 when it is none (also one too wide for an int).
    template <typename T>
    static constexpr int FromStored(T value) {
        return value >= kFirst && value <= kLast ? static_cast<int>(value) : 0;
    }

    // "5", "COM5", "com5": the number; 0 for anything else (also "COM0", "+5", " 5").
    static int Parse(const std::string& text) {
        std::size_t at = 0;
        if (text.size() > 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'C' &&
            std::toupper(static_cast<unsigned char>(text[1])) == 'O' &&
            std::toupper(static_cast<unsigned char>(text[2])) == 'M') {
            at = 3;
        }
        if (at == text.size()) {
            return 0;
        }
        int number = 0;
        for (; at < text.size(); ++at) {
            if (!std::isdigit(static_cast<unsigned char>(text[at]))) {
                return 0;
            }
            number = number * 10 + (text[at] - '0');
            if (number > kLast) {
                return 0;
            }
        }
        return Valid(number) ? number : 0;
    }

    // "COM5"
    static std::string Label(int number) { return "COM" + std::to_string(number); }
};
