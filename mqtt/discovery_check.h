#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mqtt/bridge_messages.h"

class CBrokerLink;

// The look at what the broker holds of one node's Home Assistant discovery (a module's,
// or the bridge's own device), before the node is announced: the configs that an
// earlier run or nimla-cli 1.0 left there, in either style, so that the node keeps its
// style, or Home Assistant is told first that its entities move.
//
// Its life on a connection, driven by the bridge, which owns the probes:
//   Begin     subscribes to both styles' topics (unless the look is done or under way);
//   Await     names the probe round sent after Begin: once that probe is back, every
//             retained config on those topics has come;
//   Note      takes each message on the look's topics meanwhile;
//   End       at that probe (or when it took too long): unsubscribes and picks the style;
//   Announce  publishes the node's configs, moving what was found of the other style.
// A lost connection cuts a look short (Abandon); the next connection begins it again.
// A look that ended stays done for the run: the node is announced again (Home Assistant
// restarting) without one.
class CDiscoveryCheck {
public:
    using EDiscovery = CBridgeMessages::EDiscovery;
    using FSay = std::function<void(const std::string&)>;

    // id: the module's, "" for the bridge. True when the look started here.
    bool Begin(CBrokerLink& link, const CBridgeMessages& messages, const std::string& id);
    void Await(int round) { awaited = round; }
    void Abandon() { awaited = 0; }
    // True when topic is one the look subscribed to, whatever came on it.
    bool Note(const std::string& topic, const std::string& payload, bool retained);
    // Probe round `round` is back: a look that awaited it, or an earlier one, ends here
    // (true). The style is `forced` when given, else the one the configs found have (a
    // node with none gets Device).
    bool End(CBrokerLink& link, int round, std::optional<EDiscovery> forced);
    bool Done() const { return done; }
    // Whether the look found any config at all.
    bool FoundAny() const { return !found.empty(); }
    EDiscovery Style() const { return style; }
    // The bridge's own device follows its modules' style when it has no config of its own.
    void SetStyle(EDiscovery in) { style = in; }

    // Publishes the node's configs in its style (label names it in the line said when
    // configs moved). Only once the look is done.
    void Announce(CBrokerLink& link, const std::vector<CBridgeMessages::CRetained>& configs,
                  const std::string& label, const FSay& say);

private:
    bool done = false;
    int awaited = 0;  // the probe round that ends the look; 0: none under way
    std::vector<std::string> deviceTopics;
    std::vector<std::string> perEntityTopics;
    std::vector<std::string> found;  // topics the broker holds a config on
    EDiscovery style = EDiscovery::Device;
};
