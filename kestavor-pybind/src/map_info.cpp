/*
 * Builds one new dict from a Map: scalar dimensions go in directly, while terrain, spawn points
 * and resource nodes pass through helpers that turn a sequence into a list by index. Nothing is
 * kept between calls.
 */
#include "map_info.h"

#include <cstddef>

#include "convert.h"
#include "fault.h"
#include "map.h"

namespace kestavor::py {

namespace {

// The terrain codes, rows 0 .. grid_height - 1, each from column 0 to grid_width - 1.
Ref terrain_list(const Map& map) {
  const std::size_t cells = map.grid_width * map.grid_height;
  // Must come before the list is built, because the lambda indexes terrain up to cells - 1. A
  // longer grid passes and its tail is ignored.
  check_invariant(map.terrain.size() >= cells, "terrain grid shorter than its dimensions");
  return make_list(cells, [&](std::size_t i) { return static_cast<std::uint8_t>(map.terrain[i]); });
}

Ref spawn_positions_list(const Map& map) {
  return make_list(map.spawn_positions.size(), [&](std::size_t i) {
    const Vec2 p = map.spawn_positions[i];
    return make_tuple(p.x, p.y);
  });
}

Ref resource_nodes_list(const Map& map) {
  return make_list(map.resource_nodes.size(), [&](std::size_t i) {
    const ResourceNode& n = map.resource_nodes[i];
    Dict node;
    node.set("x", n.x).set("y", n.y).set("richness", n.richness);
    return node.take();
  });
}

}  // namespace

Ref map_info_dict(const Map& map) {
  Dict info;
  // Python dicts keep insertion order, so this chain fixes the key order callers see.
  info.set("world_width", map.world_width)
      .set("world_height", map.world_height)
      .set("cell_size", map.cell_size)
      .set("grid_width", map.grid_width)
      .set("grid_height", map.grid_height)
      .set("terrain", terrain_list(map))
      .set("spawn_positions", spawn_positions_list(map))
      .set("resource_nodes", resource_nodes_list(map));
  return info.take();
}

}  // namespace kestavor::py
