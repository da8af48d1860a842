// The contested flag that get_state and the bot observation report for a resource node, at the
// 120 boundary: dx*dx + dy*dy <= 14400 in 32-bit floats, not a rounded distance.
#include <gtest/gtest.h>

#include <vector>

#include "bot_obs.h"
#include "game.h"

namespace kestavor {
namespace {

Unit unit_at(EntityId id, Seat owner, Vec2 pos) {
  Unit u;
  u.id = id;
  u.owner = owner;
  u.hp = 100;
  u.pos = pos;
  u.prev_pos = pos;
  return u;
}

TEST(NodeContest, BoundaryOf120) {
  struct Case {
    const char* name;
    Vec2 second;  // seat 1's unit; seat 0's stands on the node
    bool contested;
  };
  const Case cases[] = {
      {"exactly 120 along x", {220.0f, 100.0f}, true},
      {"exactly 120 on a diagonal (72, 96)", {172.0f, 196.0f}, true},
      {"120.01 along x", {220.01f, 100.0f}, false},
      {"120.01 along -y", {100.0f, -20.01f}, false},
  };
  for (const Case& c : cases) {
    const std::vector<Unit> units = {unit_at(1, 0, {100.0f, 100.0f}), unit_at(2, 1, c.second)};
    EXPECT_EQ(node_contested(100.0f, 100.0f, units), c.contested) << c.name;
  }
}

}  // namespace
}  // namespace kestavor
