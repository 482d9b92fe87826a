#include "mqtt/bridge_claims.h"

#include <algorithm>

#include "mqtt/bridge_messages.h"

void CBridgeClaims::NoteStatus(const std::string& bridge, const std::string& payload) {
    if (bridge != self) {
        bridges[bridge].online = payload == "online";
    }
}

void CBridgeClaims::NoteInfo(const std::string& bridge, const std::string& payload) {
    if (bridge != self) {
        bridges[bridge].claims = CBridgeMessages::BridgeInfoClaims(payload);
    }
}

std::int64_t CBridgeClaims::NewClaim(const std::string& id, std::int64_t nowMs) const {
    std::int64_t claim = nowMs;
    // Offline bridges' claims too: one that comes back must not find its old claim
    // ahead of a claim made while it was away.
    for (const auto& [name, bridge] : bridges) {
        if (const auto at = bridge.claims.find(id); at != bridge.claims.end()) {
            claim = std::max(claim, at->second + 1);
        }
    }
    return claim;
}

std::string CBridgeClaims::Winner(const std::string& id, std::int64_t claimMs) const {
    std::string winner;
    std::int64_t best = claimMs;
    std::string bestName = self;
    for (const auto& [name, bridge] : bridges) {
        const auto at = bridge.claims.find(id);
        if (!bridge.online || at == bridge.claims.end()) {
            continue;
        }
        if (at->second < best || (at->second == best && name < bestName)) {
            best = at->second;
            bestName = name;
            winner = name;
        }
    }
    return winner;
}

std::string CBridgeClaims::OtherHolder(const std::string& id) const {
    for (const auto& [name, bridge] : bridges) {
        if (bridge.online && bridge.claims.count(id) != 0) {
            return name;
        }
    }
    return "";
}

bool CBridgeClaims::Online(const std::string& bridge) const {
    const auto at = bridges.find(bridge);
    return at != bridges.end() && at->second.online;
}
