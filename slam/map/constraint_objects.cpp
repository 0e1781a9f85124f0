/*
 * Fills the known tags from the configuration and passes commands and updates on to the anchors,
 * which it holds by identifier.
 */
#include "slam/map/constraint_objects.h"

#include "slam/config/config.h"

#include <iostream>

void ConstraintObjects::reset(const Config& config) {
    tags.clear();
    for (const auto& [name, list] : config.tags)
        for (const Config::TagInfo& t : list) tags[name].emplace_back(t.id, t.size);
    for (const auto& [name, list] : config.pose_tags)
        for (const Config::PoseTagInfo& t : list) tags[name].emplace_back(t.id, t.size, t.pose);
}

bool ConstraintObjects::control_anchor(const Solution& map, std::int32_t id, ControlAnchor command) {
    switch (command) {
        case CONTROL_ANCHOR_REMOVE:
            return anchors.erase(id) != 0;
        case CONTROL_ANCHOR_FINALIZE: {
            std::cout << " === finalize anchor === " << 64 << std::endl;
            const auto it = anchors.find(id);
            if (it != anchors.end()) it->second.finalize(map);
            return false;
        }
    }
    // Reached only by values outside the two enumerators, since both cases return.
    return true;
}

void ConstraintObjects::update_anchors(const Solution& map, const LocalBase& local, const ResultLoc& result) {
    // Anchors are changed in place; an exception from one leaves those with higher identifiers
    // without their update.
    for (auto& [id, anchor] : anchors) anchor.update(map, local, result);
}
