#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mqtt/bridge_claims.h"
#include "mqtt/bridge_messages.h"

namespace {

// What the broker holds of one other bridge.
struct Other {
    std::string name;
    std::string status;
    std::string info;
};

struct WinnerCase {
    const char* name;
    std::vector<Other> others;
    std::int64_t mine;   // this bridge's (pc2's) claim to "m1"
    const char* winner;  // "" this bridge
};

void PrintTo(const WinnerCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Info(const std::string& claims, const std::string& modules = "[]") {
    return "{\"version\":\"2\",\"modules\":" + modules + ",\"claims\":" + claims + "}";
}

class ClaimsWinner : public testing::TestWithParam<WinnerCase> {};

// Each side applies the same rule: the earliest claim among online bridges, then the
// bridge id that sorts first.
TEST_P(ClaimsWinner, IsTheSameOnEverySide) {
    const WinnerCase& c = GetParam();
    CBridgeClaims claims("pc2");
    for (const Other& other : c.others) {
        claims.NoteStatus(other.name, other.status);
        claims.NoteInfo(other.name, other.info);
    }
    EXPECT_EQ(claims.Winner("m1", c.mine), c.winner);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, ClaimsWinner,
    testing::Values(
        WinnerCase{"NoOther", {}, 100, ""},
        WinnerCase{"EarlierOnline", {{"pc1", "online", Info("{\"m1\":99}")}}, 100, "pc1"},
        WinnerCase{"LaterOnline", {{"pc1", "online", Info("{\"m1\":101}")}}, 100, ""},
        WinnerCase{"EarlierOffline", {{"pc1", "offline", Info("{\"m1\":99}")}}, 100, ""},
        WinnerCase{"EarlierWithoutStatus", {{"pc1", "", Info("{\"m1\":99}")}}, 100, ""},
        WinnerCase{"SameMsFirstIdWins", {{"pc1", "online", Info("{\"m1\":100}")}}, 100, "pc1"},
        WinnerCase{"SameMsLaterIdLoses", {{"pc3", "online", Info("{\"m1\":100}")}}, 100, ""},
        WinnerCase{"OtherIdOnly", {{"pc1", "online", Info("{\"m2\":1}")}}, 100, ""},
        WinnerCase{"InfoWithoutTheIdAnyMore", {{"pc1", "online", Info("{}")}}, 100, ""},
        WinnerCase{"EarlierVersionServing",
                   {{"old", "online", "{\"version\":\"1.1\",\"modules\":[\"m1\"]}"}},
                   1,
                   "old"},
        WinnerCase{"EarliestOfThree",
                   {{"pc1", "online", Info("{\"m1\":90}")},
                    {"pc3", "online", Info("{\"m1\":80}")},
                    {"pc4", "offline", Info("{\"m1\":70}")}},
                   100,
                   "pc3"},
        WinnerCase{"ClearedInfo", {{"pc1", "online", ""}}, 100, ""}),
    [](const testing::TestParamInfo<WinnerCase>& param) { return param.param.name; });

// A bridge that comes to an id already claimed never wins it from the one there, even
// with its clock behind: its claim is later than every claim it has seen, an offline
// bridge's too (that bridge may come back).
TEST(Claims, ANewClaimIsLaterThanEverySeen) {
    CBridgeClaims claims("pc2");
    EXPECT_EQ(claims.NewClaim("m1", 500), 500);
    claims.NoteStatus("pc1", "online");
    claims.NoteInfo("pc1", Info("{\"m1\":1000}"));
    claims.NoteStatus("pc3", "offline");
    claims.NoteInfo("pc3", Info("{\"m1\":2000}"));
    const std::int64_t mine = claims.NewClaim("m1", 500);
    EXPECT_EQ(mine, 2001);
    EXPECT_EQ(claims.Winner("m1", mine), "pc1");
    claims.NoteStatus("pc3", "online");
    EXPECT_EQ(claims.Winner("m1", mine), "pc1");
    claims.NoteStatus("pc1", "offline");
    EXPECT_EQ(claims.Winner("m1", mine), "pc3");
    claims.NoteStatus("pc3", "offline");
    EXPECT_EQ(claims.Winner("m1", mine), "");
    EXPECT_EQ(claims.NewClaim("m2", 500), 500) << "another id";
    // This bridge's own retained info is never a rival.
    claims.NoteStatus("pc2", "online");
    claims.NoteInfo("pc2", Info("{\"m1\":1}"));
    EXPECT_EQ(claims.Winner("m1", mine), "");
}

TEST(Claims, HolderIsAnOnlineBridgeThatClaims) {
    CBridgeClaims claims("pc1");
    claims.NoteStatus("pc2", "online");
    claims.NoteInfo("pc2", Info("{\"m1\":5}"));
    claims.NoteStatus("pc3", "offline");
    claims.NoteInfo("pc3", Info("{\"m2\":5}"));
    EXPECT_EQ(claims.OtherHolder("m1"), "pc2");
    EXPECT_EQ(claims.OtherHolder("m2"), "");
    EXPECT_TRUE(claims.Online("pc2"));
    EXPECT_FALSE(claims.Online("pc3"));
    EXPECT_FALSE(claims.Online("pc9"));
}

// Only what a bridge wrote counts as a claim; anything else claims nothing.
TEST(Claims, InfoPayloadsAreReadWithCare) {
    const std::string info = CBridgeMessages::BridgeInfoJson("2", {"a"}, {{"a", 7}, {"b", 9}});
    EXPECT_EQ(CBridgeMessages::BridgeInfoIds(info), std::vector<std::string>{"a"});
    EXPECT_EQ(CBridgeMessages::BridgeInfoClaims(info),
              (std::map<std::string, std::int64_t>{{"a", 7}, {"b", 9}}));
    for (const char* payload : {"", "{", "[]", "{\"claims\":[1]}", "{\"claims\":{\"a\":\"7\"}}",
                                "{\"claims\":{\"a\":1.5}}", "{\"claims\":{\"\":1}}"}) {
        EXPECT_TRUE(CBridgeMessages::BridgeInfoClaims(payload).empty()) << payload;
    }
}

// A probe is this run's, with a whole round number; nobody else's ends a look.
TEST(Claims, ProbesOfThisRunOnly) {
    const std::string run = "0123456789abcdef";
    EXPECT_EQ(CBridgeMessages::ProbeRound(CBridgeMessages::ProbePayload(run, 3), run), 3);
    const std::vector<std::string> others = {"",
                                             run,
                                             run + " ",
                                             run + " 0",
                                             run + " -1",
                                             run + " 3x",
                                             run + " 1 2",
                                             run + " 99999999999999999999",
                                             "fedcba9876543210 3",
                                             "claims",
                                             "discovery 2",
                                             run + "3"};
    for (const std::string& payload : others) {
        EXPECT_EQ(CBridgeMessages::ProbeRound(payload, run), 0) << payload;
    }
}

}  // namespace
