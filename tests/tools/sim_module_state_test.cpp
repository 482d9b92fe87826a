#include <gtest/gtest.h>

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
              Escaped("#TIME,41\r\n#TMP,1,21.5\r\n#TMP,2,19.75\r\n#ADC,1,1.250\r\n"
                      "#ADC,2,1.650\r\n#IMPL,1,1\r\n#RD,ALL,00101\r\n"));
    // At the full rate the clock is in ms and IMPL counts frames, TMP 1 following it.
    EXPECT_EQ(state.Frame(1234, 1, 2147483649LL, true).substr(0, 25),
              "#TIME,1\r\n#TMP,1,23.4\r\n#TM");
}

}  // namespace
