// Resource-node control: each tick, every node goes to the seat with strictly the most units
// within 120 world units of it; a tie for the most, or no unit at all, leaves it uncontrolled.
// Reads unit owners and positions through the unit grid (rebuilt just before); writes only each
// node's controlled_by. Income and every observation read the result.
#pragma once

#include <vector>

#include "entity.h"
#include "game.h"
#include "map.h"

namespace kestavor {

inline constexpr float kControlRadius = 120.0f;

void update_resource_control(std::vector<ResourceNode>& nodes, const std::vector<Unit>& units,
                             const SpatialGrid& unit_grid);

}  // namespace kestavor
