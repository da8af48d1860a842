// Resource-node control through the unit grid: majority, ties and the exact radius.
#include "resource.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "entity.h"
#include "game.h"

namespace kestavor {
namespace {

// Offsets let a case read as distances from the node: {120, 0} ends up at (1120, 1000). hp comes
// last so that a case can omit it and get 100.
struct Placed {
  Seat owner;
  Vec2 offset;  // from the node at (1000, 1000)
  std::int32_t hp = 100;
};

struct ControlCase {
  // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  std::vector<Placed> units;
  std::optional<Seat> expected;
};

class ControlTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlTest, NodeGoesToTheSoleMajority) {
  const ControlCase& c = GetParam();
  std::vector<Unit> units;
  for (const Placed& p : c.units) {
    Unit u;
    // Ids start at 100 and indices at 0, so an id mistaken for an index into units can't match by
    // accident.
    u.id = static_cast<EntityId>(100 + units.size());
    u.owner = p.owner;
    u.hp = p.hp;
    u.pos = {1000.0f + p.offset.x, 1000.0f + p.offset.y};
    units.push_back(u);
  }
  SpatialGrid grid = SpatialGrid::create(2500.0f, 2500.0f, 0.05f);
  grid.rebuild_units(units);
  ResourceNode node;
  node.x = 1000.0f;
  node.y = 1000.0f;
  node.controlled_by = 7;  // stale control from an earlier tick never survives
  std::vector<ResourceNode> nodes = {node};
  update_resource_control(nodes, units, grid);
  // No case places a seat 7, so a leftover 7 fails every row, including those that expect no
  // owner.
  EXPECT_EQ(nodes[0].controlled_by, c.expected);
}

const std::optional<Seat> kNone = std::nullopt;

// In the three-seat tie, seats 0 and 2 have two units each and seat 1 has one, so nobody gets the
// node. {100, 100} is about 141.4 away, outside 120 although both offsets are below it.
INSTANTIATE_TEST_SUITE_P(
    Control, ControlTest,
    ::testing::Values(
        ControlCase{"Empty", {}, kNone},
        ControlCase{
            "ThreeAgainstThreeIsNeutral",
            {{0, {10, 0}}, {0, {20, 0}}, {0, {30, 0}}, {1, {-10, 0}}, {1, {-20, 0}}, {1, {-30, 0}}},
            kNone},
        ControlCase{"OneMoreWins",
                    {{0, {10, 0}},
                     {0, {20, 0}},
                     {0, {30, 0}},
                     {1, {-10, 0}},
                     {1, {-20, 0}},
                     {1, {-30, 0}},
                     {1, {0, 40}}},
                    1},
        ControlCase{"TieForTheMostBeatsAThirdSeat",
                    {{0, {5, 5}}, {0, {6, 6}}, {2, {7, 7}}, {2, {8, 8}}, {1, {9, 9}}},
                    kNone},
        ControlCase{"ExactlyAtTheRadius", {{3, {120, 0}}}, 3},
        ControlCase{"ExactlyAtTheRadiusUpward", {{3, {0, -120}}}, 3},
        ControlCase{"JustPastTheRadius", {{3, {120.01f, 0}}}, kNone},
        ControlCase{"DiagonalCornerOutside", {{3, {100, 100}}}, kNone},  // in the square only
        ControlCase{"DeadUnitsStillCount", {{2, {0, 0}, 0}, {2, {1, 1}, -5}, {0, {2, 2}}}, 2}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return info.param.name; });

TEST(Control, EachNodeCountsOnlyItsOwnSurroundings) {
  std::vector<Unit> units(2);
  units[0].owner = 0;
  units[0].pos = {100.0f, 100.0f};
  units[1].owner = 1;
  units[1].pos = {2000.0f, 2000.0f};
  SpatialGrid grid = SpatialGrid::create(2500.0f, 2500.0f, 0.05f);
  grid.rebuild_units(units);
  std::vector<ResourceNode> nodes(3);
  nodes[0].x = 150.0f;
  nodes[0].y = 100.0f;
  nodes[1].x = 2000.0f;
  nodes[1].y = 1900.0f;
  nodes[2].x = 1000.0f;
  nodes[2].y = 1000.0f;
  // Node 0 is 50 from the first unit and node 1 is 100 from the second, both within 120. Node 2 is
  // more than 1200 from either.
  update_resource_control(nodes, units, grid);
  // Seat 0 is a real owner, distinct from an empty optional, so the value is compared and not just
  // its presence.
  EXPECT_EQ(nodes[0].controlled_by, std::optional<Seat>(0));
  EXPECT_EQ(nodes[1].controlled_by, std::optional<Seat>(1));
  EXPECT_FALSE(nodes[2].controlled_by.has_value());
}

}  // namespace
}  // namespace kestavor
