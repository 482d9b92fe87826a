#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The module's outputs, one row each: four relays and the PWM duty. What a front-end
// may set, how it reads a value that a person or a peer gives and how it shows one;
// the window, nimla-cli and the bridge all check against this table, so a range or a
// word is written once. Platform-free.
class CModuleOutput {
public:
    enum class EKind { Relay, Pwm };
    // The table's rows, in this order: relay n at row n - 1, then the PWM duties. A
    // row added to the table changes these, or the build fails where they are checked
    // against it; every per-output array, count and address range follows them.
    static constexpr int kRelayCount = 4;
    static constexpr int kPwmCount = 1;
    static constexpr std::size_t kCount = kRelayCount + kPwmCount;

    // A value kept per output, at its Index(); -1 where none is known.
    using CValues = std::array<int, kCount>;
    static constexpr CValues Unknown() {
        CValues values{};
        values.fill(-1);
        return values;
    }

    EKind kind;
    int number;        // the relay's, 1 to kRelayCount; 0 for the PWM
    const char* name;  // "relay1" ... "relay4", "pwm": its name in topics and entities
    int low;           // the values it takes: 0 (off) and 1 (on), or a duty of 0 to 100
    int high;

    static std::span<const CModuleOutput> All();
    // Relay number; null outside 1 to kRelayCount.
    static const CModuleOutput* Relay(int number);
    static const CModuleOutput& Pwm();

    // A relay's state as a person or a peer writes it: on, off, 1 or 0, in any case
    // (ON, On). False for anything else.
    static bool ReadState(std::string_view word, bool* on);
    // A whole number written with digits only, within [low, high]. False for anything
    // else: a sign, a fraction, blanks, an empty text.
    static bool ReadWhole(std::string_view text, int low, int high, int* value);

    // A value for this output: a relay's state word (1 for on), or the duty's whole
    // number. False, and *value untouched, for anything else.
    bool Read(std::string_view text, int* value) const;
    bool Takes(int value) const { return value >= low && value <= high; }
    // Its row in All(), for a table of values kept per output.
    std::size_t Index() const { return static_cast<std::size_t>(this - All().data()); }
    // How a value is shown and published: ON or OFF for a relay, the number for the PWM.
    std::string Text(int value) const;
    // The command line that sets it to value, which it must take.
    std::string Command(int value) const;
};
