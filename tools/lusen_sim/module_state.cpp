/*
 * Received bytes gather in pending until a CR LF, then Command changes the relays, the PWM duty or
 * streaming, or answers an INF request. Frame later prints that same state, so a command's effect
 * shows in the next frame built. Frame also moves lastClock on, so building a frame changes the
 * module even if its text is never sent.
 */
#include "tools/lusen_sim/module_state.h"

#include <cstdio>

#include "tools/lusen_sim/options.h"

std::string CModuleState::Receive(const char* bytes, std::size_t n) {
    std::string answers;
    for (std::size_t i = 0; i < n; ++i) {
        pending += bytes[i];
        // Testing the tail of pending, not of the chunk, finds a CR LF even when two reads split
        // it.
        if (pending.size() >= 2 && pending.compare(pending.size() - 2, 2, "\r\n") == 0) {
            answers += Command(pending.substr(0, pending.size() - 2));
            pending.clear();
        } else if (pending.size() > 256) {
            pending.clear();  // not a command of ours
        }
    }
    return answers;
}

// $LU,INF   $LU,DAT,ON   $LU,REL,3,1   $LU,PWM,42
std::string CModuleState::Command(const std::string& line) {
    if (line == "$LU,INF") {
        return "#INF," + o.name + "," + o.firmware + "," + o.serial + "\r\n";
    }
    if (line == "$LU,DAT,ON") {
        streaming = true;
    } else if (line.rfind("$LU,REL,", 0) == 0 && line.size() == 11 && line[9] == ',' &&
               line[8] >= '1' && line[8] <= '4' && (line[10] == '0' || line[10] == '1')) {
        // The checks above keep the index within 0 to 3: $LU,REL,3,1 sets relays[2].
        relays[line[8] - '1'] = line[10] == '1';
    } else if (line.rfind("$LU,PWM,", 0) == 0) {
        long duty = 0;
        // An unfit duty such as 101 leaves pwm as it was; 42 makes ADC 2 read 42 * 3.3 / 100 =
        // 1.386.
        if (ParseNumber(line.c_str() + 8, 0, 100, &duty)) {
            pwm = static_cast<int>(duty);
        }
    }
    return "";
}

void CModuleState::ToggleButton() {
    button = !button;
    // Only the press counts, so two toggles add one impulse.
    if (button) {
        ++impulseCount;
    }
}

std::string CModuleState::Inputs() const {
    std::string states;
    for (bool relay : relays) {
        states += relay ? '1' : '0';
    }
    states += button ? '1' : '0';
    return states;
}

std::string CModuleState::Frame(long frameNumber, double seconds, long long clockMs,
                                bool fullRate) {
    long long clock = static_cast<long long>(seconds);
    double tmp1 = o.tmp1;
    long impulses = impulseCount;
    if (fullRate) {
        clock = clockMs;
        impulses = frameNumber;
        tmp1 = static_cast<double>(frameNumber % 1000) / 10.0;
    }
    // A frame sent late is followed at once by the next one: both would fall in the
    // same second. A module's clock never shows a value twice, so the later one counts
    // on.
    if (clock <= lastClock) {
        // With lastClock 7, a frame at 7.9 s truncates to 7 and is sent as 8.
        clock = lastClock + 1;
    }
    lastClock = clock;
    // Only the printed field wraps; lastClock keeps the full value, so the comparison above still
    // holds after a wrap.
    const long timeField = static_cast<long>(clock % 2147483648LL);
    char text[512];
    std::snprintf(text, sizeof text,
                  "#TIME,%ld\r\n#TMP,1,%.3f\r\n#TMP,2,%.3f\r\n#ADC,1,%.3f\r\n#ADC,2,%.3f\r\n"
                  "#IMPL,1,%ld\r\n#RD,ALL,%s\r\n",
                  timeField, tmp1, o.tmp2, o.adc1, pwm * 3.3 / 100.0, impulses, Inputs().c_str());
    return text;
}
