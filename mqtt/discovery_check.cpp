#include "mqtt/discovery_check.h"

#include <algorithm>

#include "mqtt/broker_link.h"

namespace {

bool Holds(const std::vector<std::string>& topics, const std::string& topic) {
    return std::find(topics.begin(), topics.end(), topic) != topics.end();
}

}  // namespace

bool CDiscoveryCheck::Begin(CBrokerLink& link, const CBridgeMessages& messages,
                            const std::string& id) {
    if (done || awaited != 0) {
        return false;
    }
    deviceTopics = messages.StyleTopics(id, EDiscovery::Device);
    perEntityTopics = messages.StyleTopics(id, EDiscovery::PerEntity);
    found.clear();
    for (const auto* topics : {&deviceTopics, &perEntityTopics}) {
        for (const std::string& topic : *topics) {
            link.Subscribe(topic);
        }
    }
    return true;
}

bool CDiscoveryCheck::Note(const std::string& topic, const std::string& payload, bool retained) {
    if (!Holds(deviceTopics, topic) && !Holds(perEntityTopics, topic)) {
        return false;
    }
    // A migration left on an old topic is no config: the node has moved from there.
    if (awaited > 0 && retained && !payload.empty() && !CBridgeMessages::IsMigration(payload) &&
        !Holds(found, topic)) {
        found.push_back(topic);
    }
    return true;
}

bool CDiscoveryCheck::End(CBrokerLink& link, int round, std::optional<EDiscovery> forced) {
    if (done || awaited == 0 || awaited > round) {
        return false;
    }
    for (const auto* topics : {&deviceTopics, &perEntityTopics}) {
        for (const std::string& topic : *topics) {
            link.Unsubscribe(topic);
        }
    }
    done = true;
    awaited = 0;
    style = EDiscovery::Device;
    if (forced) {
        style = *forced;
    } else if (std::any_of(found.begin(), found.end(), [&](const std::string& topic) {
                   return Holds(perEntityTopics, topic);
               })) {
        style = EDiscovery::PerEntity;
    }
    return true;
}

void CDiscoveryCheck::Announce(CBrokerLink& link,
                               const std::vector<CBridgeMessages::CRetained>& configs,
                               const std::string& label, const FSay& say) {
    if (!done) {
        return;
    }
    const auto& current = style == EDiscovery::Device ? deviceTopics : perEntityTopics;
    std::vector<std::string> old;
    for (const std::string& topic : found) {
        if (!Holds(current, topic)) {
            old.push_back(topic);
        }
    }
    found.clear();
    // Home Assistant moves an entity from one topic to another, keeping its entity id
    // and history (the unique_id stays), once the old topic has told it so. In this
    // order it logs nothing:
    // - from per entity to the device: each old topic told, then cleared, then the
    //   device config (a config that came while an old one stood would conflict);
    // - from the device to per entity: the device topic told, then the entities'
    //   configs; the device topic keeps that migration, as clearing it would make Home
    //   Assistant warn that there is nothing left to clean up.
    for (const std::string& topic : old) {
        link.Publish(topic, CBridgeMessages::MigrationPayload());
    }
    if (style == EDiscovery::Device) {
        for (const std::string& topic : old) {
            link.Publish(topic, "");
        }
    }
    for (const auto& config : configs) {
        link.Publish(config.topic, config.payload);
    }
    if (!old.empty()) {
        say(label + ": moved its Home Assistant discovery from " + std::to_string(old.size()) +
            " old config" + (old.size() == 1 ? "" : "s") + " to " +
            (style == EDiscovery::Device ? "one config for the device"
                                         : "one config for each entity"));
    }
}
