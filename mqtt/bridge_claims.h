#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

// Which of the bridges on one broker serves a module id: every bridge applies the same
// rule to the same retained messages, so each comes to the same answer on its own.
//
// A bridge claims each id it would serve in its retained P/bridge/B/info, with the
// time of the claim (ms since 1970): {"modules":[...],"claims":{"000123":1766000000000}}.
// Among the online bridges that claim an id (their P/bridge/B/status is online), the
// earliest claim wins, and of two claims made in the same millisecond the one of the
// bridge whose id sorts first. A bridge keeps its claim while it loses, so that it
// takes the id when the winner's claim ends: its status offline (a clean stop or its
// last will), or its info without the id.
//
// A claim is made later than every claim to the id that the bridge has seen, whatever
// its clock says (NewClaim): a bridge that comes to an id already claimed never wins
// it from the bridge there, even when its clock is behind. Claims that cross, made
// before either bridge saw the other's, are told apart by time and then by bridge id;
// a bridge serves only once its claim has come back from the broker and stood for a
// settling time, by when it has seen every claim that crossed it.
//
// A bridge of an earlier version lists the ids it serves without claims: such an id
// counts as claimed before any claim of this version.
//
// Platform-free and without I/O: the bridge hands it what the broker delivers.
class CBridgeClaims {
public:
    explicit CBridgeClaims(std::string bridgeId) : self(std::move(bridgeId)) {}

    // What another bridge's retained status or info says now (an empty payload: the
    // message was cleared). This bridge's own are not noted.
    void NoteStatus(const std::string& bridge, const std::string& payload);
    void NoteInfo(const std::string& bridge, const std::string& payload);

    // A claim to id for this bridge: not before nowMs, and after every claim to it seen.
    std::int64_t NewClaim(const std::string& id, std::int64_t nowMs) const;
    // The online bridge whose claim to id wins over this bridge's, made at claimMs;
    // empty when this bridge's claim wins.
    std::string Winner(const std::string& id, std::int64_t claimMs) const;
    // An online bridge other than this one that claims id; empty for none.
    std::string OtherHolder(const std::string& id) const;
    bool Online(const std::string& bridge) const;

private:
    struct CBridge {
        bool online = false;
        std::map<std::string, std::int64_t> claims;
    };
    std::string self;
    std::map<std::string, CBridge> bridges;
};
