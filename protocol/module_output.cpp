#include "protocol/module_output.h"

#include <iterator>

#include "protocol/module_commands.h"

namespace {

using EKind = CModuleOutput::EKind;

// A new output goes here (and its count in the header); the front-ends follow it.
constexpr CModuleOutput kOutputs[] = {
    {EKind::Relay, 1, "relay1", 0, 1}, {EKind::Relay, 2, "relay2", 0, 1},
    {EKind::Relay, 3, "relay3", 0, 1}, {EKind::Relay, 4, "relay4", 0, 1},
    {EKind::Pwm, 0, "pwm", 0, 100},
};

constexpr int kPwmRow = CModuleOutput::kRelayCount;

// The rows as the header's counts say: relays 1 to kRelayCount in order, then the PWM.
constexpr bool RowsAsCounted() {
    if (std::size(kOutputs) != CModuleOutput::kCount) {
        return false;
    }
    for (std::size_t i = 0; i < CModuleOutput::kCount; ++i) {
        const bool relay = i < static_cast<std::size_t>(CModuleOutput::kRelayCount);
        if (relay
                ? kOutputs[i].kind != EKind::Relay || kOutputs[i].number != static_cast<int>(i) + 1
                : kOutputs[i].kind != EKind::Pwm) {
            return false;
        }
    }
    return true;
}
static_assert(RowsAsCounted(), "the outputs table and CModuleOutput's counts disagree");

bool SameWord(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c =
            text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::span<const CModuleOutput> CModuleOutput::All() {
    return kOutputs;
}

const CModuleOutput* CModuleOutput::Relay(int number) {
    return number >= 1 && number <= kRelayCount ? &kOutputs[number - 1] : nullptr;
}

const CModuleOutput& CModuleOutput::Pwm() {
    return kOutputs[kPwmRow];
}

bool CModuleOutput::ReadState(std::string_view word, bool* on) {
    if (SameWord(word, "on") || word == "1") {
        *on = true;
        return true;
    }
    if (SameWord(word, "off") || word == "0") {
        *on = false;
        return true;
    }
    return false;
}

bool CModuleOutput::ReadWhole(std::string_view text, int low, int high, int* value) {
    // Ten digits would not fit; no output takes a number that long.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + (c - '0');
    }
    if (n < low || n > high) {
        return false;
    }
    *value = n;
    return true;
}

bool CModuleOutput::Read(std::string_view text, int* value) const {
    if (kind == EKind::Pwm) {
        return ReadWhole(text, low, high, value);
    }
    bool on = false;
    if (!ReadState(text, &on)) {
        return false;
    }
    *value = on ? 1 : 0;
    return true;
}

std::string CModuleOutput::Text(int value) const {
    if (kind == EKind::Relay) {
        return value != 0 ? "ON" : "OFF";
    }
    return std::to_string(value);
}

std::string CModuleOutput::Command(int value) const {
    return kind == EKind::Relay ? CModuleCommands::Relay(number, value)
                                : CModuleCommands::Pwm(value);
}
