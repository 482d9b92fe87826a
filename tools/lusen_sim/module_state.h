#pragma once

#include <string>

struct CSimOptions;

// What the simulated module is, apart from any terminal or clock: its relays (wired
// back to input lines 1 to 4), its push button on line 5, its PWM duty (followed on
// ADC 2), its answers to commands and the text of its frames. Pure: no I/O, no time.
class CModuleState {
public:
    explicit CModuleState(const CSimOptions& options) : o(options) {}

    // Bytes received from the program. Commands are lines ended by CR LF; a line of
    // over 256 bytes is no command and is dropped. Returns what the module answers
    // (an INF line, or nothing).
    std::string Receive(const char* bytes, std::size_t n);
    // Whether a $LU,DAT,ON has come.
    bool Streaming() const { return streaming; }
    void StartStreaming() { streaming = true; }
    // The push button changes state; each press counts an impulse.
    void ToggleButton();
    // One frame, ended by its RD,ALL line: its TIME line opens it. With fullRate the
    // module's clock is clockMs and IMPL counts frames (TMP 1 following it), for the
    // loss checks of the rate tests; else the clock is whole seconds and IMPL counts
    // presses. The clock counts on from 0 (from clockMs with fullRate) and never gives
    // a value twice. Readings go out to three decimals.
    std::string Frame(long frameNumber, double seconds, long long clockMs, bool fullRate);
    // "10001": the relays and the button, as RD,ALL sends them.
    std::string Inputs() const;

private:
    std::string Command(const std::string& line);

    const CSimOptions& o;
    std::string pending;  // the command line being gathered
    bool streaming = false;
    bool relays[4] = {};
    bool button = false;
    int pwm = 0;
    long impulseCount = 0;
    long long lastClock = -1;  // the TIME last sent
};
