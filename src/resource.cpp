// Resource-node control from the unit grid. Every unit filed in the grid counts, whatever its
// hit points; only the grid's cells around each node are visited.
#include "resource.h"

#include <array>
#include <cstdint>
#include <optional>

#include "fault.h"

namespace kestavor {
namespace {

// The seat with strictly the largest positive count; none on a tie for the largest or when
// every count is 0.
std::optional<Seat> sole_majority(const std::array<std::uint32_t, kMaxPlayers>& counts) {
  std::uint32_t best = 0;
  std::optional<Seat> seat;
  for (std::size_t s = 0; s < kMaxPlayers; ++s) {
    if (counts[s] > best) {
      best = counts[s];
      seat = static_cast<Seat>(s);
    } else if (counts[s] == best && best > 0) {
      seat.reset();
    }
  }
  return seat;
}

}  // namespace

void update_resource_control(std::vector<ResourceNode>& nodes, const std::vector<Unit>& units,
                             const SpatialGrid& unit_grid) {
  for (ResourceNode& node : nodes) {
    const Vec2 centre{node.x, node.y};
    std::array<std::uint32_t, kMaxPlayers> counts = {};
    for (std::size_t i : unit_grid.query(node.x, node.y, kControlRadius)) {
      check_invariant(i < units.size(), "unit grid index out of range");
      const Unit& u = units[i];
      if (within_radius(u.pos, centre, kControlRadius)) {
        check_invariant(u.owner < kMaxPlayers, "unit owner out of range");
        counts[u.owner] += 1;
      }
    }
    node.controlled_by = sole_majority(counts);
  }
}

}  // namespace kestavor
