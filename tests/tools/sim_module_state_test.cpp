#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "tests/support/escaped.h"
#include "tools/lusen_sim/module_state.h"
#include "tools/lusen_sim/options.h"

namespace {

std::string Feed(CModuleState& state, const std::string& bytes) {
    return state.Receive(bytes.data(), bytes.size());
}

// The simulator's module, without a terminal: what the program's commands do to it.
TEST(SimModuleState, AnswersAndFollowsTheCommands) {
    CSimOptions options;
    options.serial = "SN-1";
    options.firmware = "2.5";
    CModuleState state(options);
    EXPECT_EQ(Escaped(Feed(state, "$LU,INF\r\n")), Escaped("#INF,Lu-Sen,2.5,SN-1\r\n"));
    EXPECT_FALSE(state.Streaming());
    // A command may come in pieces; a relay is wired back to its input line.
    EXPECT_EQ(Feed(state, "$LU,DAT,ON\r\n$LU,REL,"), "");
    EXPECT_TRUE(state.Streaming());
    EXPECT_EQ(Feed(state, "3,1\r\n$LU,PWM,50\r\n"), "");
    EXPECT_EQ(state.Inputs(), "00100");
    // Bad commands change nothing; a line too long for a command is dropped whole.
    Feed(state, "$LU,REL,5,1\r\n$LU,REL,1,2\r\n$LU,PWM,101\r\n" + std::string(300, 'x') +
                    "$LU,REL,1,1\r\n");
    EXPECT_EQ(state.Inputs(), "00100");
    state.ToggleButton();
    EXPECT_EQ(state.Inputs(), "00101");
    EXPECT_EQ(Escaped(state.Frame(7, 41.9, 0, false)),
              Escaped("#TIME,41\r\n#TMP,1,21.500\r\n#TMP,2,19.750\r\n#ADC,1,1.250\r\n"
                      "#ADC,2,1.650\r\n#IMPL,1,1\r\n#RD,ALL,00101\r\n"));
    // At the full rate the clock is in ms and IMPL counts frames, TMP 1 following it.
    EXPECT_EQ(state.Frame(1234, 1, 2147483649LL, true).substr(0, 24),
              "#TIME,1\r\n#TMP,1,23.400\r\n");
}

// Each reading goes out as given, to three decimals: a test of a tool that reads
// them sees the value it set.
TEST(SimModuleState, SendsTheReadingsAsGiven) {
    CSimOptions options;
    options.tmp1 = -12.345;
    options.tmp2 = 0.125;
    options.adc1 = 3.3;
    CModuleState state(options);
    const std::string frame = state.Frame(0, 0, 0, false);
    EXPECT_EQ(Escaped(frame.substr(0, frame.find("#ADC,2"))),
              Escaped("#TIME,0\r\n#TMP,1,-12.345\r\n#TMP,2,0.125\r\n#ADC,1,3.300\r\n"));
}

// Frames sent late go out back to back, two in one second, or several a second with
// a short period: the clock still shows each value once, counting on from 0.
TEST(SimModuleState, ClockNeverRepeatsAValue) {
    CSimOptions options;
    CModuleState state(options);
    const double sentAt[] = {0.0, 0.2, 0.4, 2.5, 2.6, 2.7, 7.0};
    const long shown[] = {0, 1, 2, 3, 4, 5, 7};
    for (std::size_t i = 0; i < std::size(sentAt); ++i) {
        const std::string frame = state.Frame(static_cast<long>(i), sentAt[i], 0, false);
        EXPECT_EQ(frame.substr(0, frame.find('\r')), "#TIME," + std::to_string(shown[i]))
            << "frame " << i << " sent at " << sentAt[i] << " s";
    }
}

}  // namespace
