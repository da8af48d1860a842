/*
 * Tests the combat phases on small hand-built worlds. The fixture owns the entity lists, buffs,
 * upgrades, grids and scratch, and wraps each phase in a helper, so a test places entities, runs
 * phases in a chosen order and checks exact numbers. Circle and tower volleys append projectiles,
 * the flight phase moves them and applies landing damage, and the melee phase applies blows and
 * then removes dead units and buildings. Nothing is removed between flight and melee, so indices
 * stay usable until a melee call that kills something. Expected values are exact because
 * fractional damage is truncated and random jitter is seeded.
 */
#include "combat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "entity.h"
#include "fault.h"
#include "game.h"
#include "map.h"
#include "rng.h"
#include "tick.h"

namespace kestavor {
namespace {

// Builds the all-ground map that tests then raise hills on. Dividing 2500 by 125 gives cells 20
// wide, which is why tests can put two units 10 apart in different cells.
Map flat_map() {
  Map m;
  m.grid_width = 125;
  m.grid_height = 125;
  m.world_width = 2500.0f;
  m.world_height = 2500.0f;
  // Both grids need one entry per cell, because set_hill and the rule tests write terrain through
  // map.index without any resizing.
  m.terrain.assign(m.grid_width * m.grid_height, Terrain::Ground);
  m.building_grid.assign(m.grid_width * m.grid_height, 0);
  m.num_players = 2;
  return m;
}

// A flat 2500 x 2500 world with the entity lists, buffs, upgrade table, grids and scratch that
// the combat phases take. Grids are rebuilt right before each phase, as the tick does.
class CombatTest : public ::testing::Test {
 protected:
  Map map = flat_map();
  std::vector<Unit> units;
  std::vector<Building> buildings;
  std::vector<Star> stars;
  std::vector<Projectile> projectiles;
  SeatBuffs buffs{};
  UpgradeTable upgrades{};
  CombatScratch scratch;
  SpatialGrid unit_grid = SpatialGrid::create(2500.0f, 2500.0f, 0.05f);
  SpatialGrid building_grid = SpatialGrid::create(2500.0f, 2500.0f, 0.005f);
  // No helper advances this value, so every hit in a test is stamped with tick 100, which the
  // last_hit_tick checks rely on.
  Tick tick = 100;
  // One counter serves units, buildings and stars, so an id names a single entity whatever its
  // kind. That matters because target_id carries no kind of its own.
  EntityId next_id = 1;

  // Raises the whole cell that contains the point, not just the point, so other entities in the
  // same 20 x 20 cell stand on the hill too.
  void set_hill(Vec2 p) {
    map.terrain[map.index(map.col_of(p.x), map.row_of(p.y))] = Terrain::Hill;
  }

  // Creates a full-health unit with prev_pos equal to pos, so it counts as standing still until a
  // test changes one of them. The returned index holds only until a melee call removes units;
  // tests that expect deaths keep the id instead.
  std::size_t add_unit(UnitType t, Seat owner, Vec2 pos) {
    Unit u;
    u.id = next_id++;
    u.hp = unit_base_hp(t);
    u.pos = pos;
    u.prev_pos = pos;
    u.unit_type = t;
    u.owner = owner;
    units.push_back(u);
    return units.size() - 1;
  }
  std::size_t add_building(BuildingKind k, Seat owner, Vec2 pos) {
    Building b;
    b.id = next_id++;
    b.hp = building_max_hp(k);
    b.pos = pos;
    b.kind = k;
    b.owner = owner;
    buildings.push_back(b);
    return buildings.size() - 1;
  }
  std::size_t add_star(Vec2 pos, std::int32_t hp) {
    Star s;
    s.id = next_id++;
    s.pos = pos;
    s.home = pos;
    s.hp = hp;
    s.max_hp = hp;
    stars.push_back(s);
    return stars.size() - 1;
  }
  // Adds a projectile that lands on the next flight step, on the spot given unless the test sets a
  // velocity. The returned reference points into the vector, so its fields must be set before
  // another projectile is added, which may reallocate the storage.
  Projectile& add_projectile(Vec2 lands_at, std::int32_t damage, Seat seat, bool is_player) {
    Projectile p;
    p.pos = lands_at;
    p.prev_pos = lands_at;
    p.damage = damage;
    p.ticks_left = 1;
    p.ticks_total = 1;
    // Seat projectiles get the 0.2 building multiplier that Circle shots carry, so 12 damage takes
    // only 2 from a building. Tower arrows use 1.0 instead and are created through towers().
    p.building_mult = is_player ? 0.2f : 1.0f;
    p.seat = seat;
    p.is_player = is_player;
    projectiles.push_back(p);
    return projectiles.back();
  }
  // Looks a unit up by id, for checks made after melee may have shifted the indices. Returns null
  // when the unit has been removed.
  const Unit* find_unit(EntityId id) const {
    for (const Unit& u : units) {
      if (u.id == id) return &u;
    }
    return nullptr;
  }
  // Queues the volley request by hand, with the Circle's base damage of 12 before buffs and
  // upgrades. The request copies the position, seat and target now, so the target has to be set on
  // the unit before this call.
  void request_shot(std::size_t circle) {
    const Unit& c = units[circle];
    scratch.shots.push_back({circle, c.pos, 12, c.owner, c.target_id});
    // Tells the volley phase that at least one request names a target. It is only ever raised
    // here, so a request without a target cannot undo what an earlier one set.
    if (c.target_id) scratch.any_target = true;
  }

  // The grids index the lists as they are now. Tests move, add and clear entities freely between
  // phases, and a grid kept from before such a change would describe the wrong positions or
  // indices.
  void rebuild_grids() {
    unit_grid.rebuild_units(units);
    building_grid.rebuild(buildings);
  }
  // Runs the melee phase, the only one of these that shrinks the unit and building lists. Indices
  // taken earlier may name other entities, or none, once something has died.
  void melee() {
    rebuild_grids();
    resolve_melee(units, buildings, stars, buffs, upgrades, tick, unit_grid, scratch, map);
  }
  // Advances every projectile by one tick and applies the damage of those that land. Victims stay
  // in their lists even at negative health.
  void fly() {
    rebuild_grids();
    advance_projectiles(projectiles, units, buildings, stars, buffs, upgrades, tick, unit_grid,
                        building_grid, scratch, map);
  }
  // Fires the requests queued in scratch.shots. The generator comes from the caller, so a test can
  // replay the same jitter with a second generator of equal seed.
  void circles(SeededRng& rng) {
    rebuild_grids();
    fire_circles(units, buildings, stars, buffs, upgrades, projectiles, unit_grid, building_grid,
                 map, rng, scratch);
  }
  void towers() {
    rebuild_grids();
    fire_towers(buildings, units, projectiles, map, buffs, unit_grid, scratch);
  }
};

// ---------------------------------------------------------------------------------------------
// Damage rules

TEST(CombatRules, CounterCycle) {
  // Square beats Triangle, Triangle beats Circle and Circle beats Square. The winning side
  // multiplies by 1.5 and the losing side by 0.5, while a mirror match stays at 1.
  EXPECT_EQ(counter_multiplier(UnitType::Square, UnitType::Triangle), 1.5f);
  EXPECT_EQ(counter_multiplier(UnitType::Circle, UnitType::Square), 1.5f);
  EXPECT_EQ(counter_multiplier(UnitType::Triangle, UnitType::Circle), 1.5f);
  EXPECT_EQ(counter_multiplier(UnitType::Triangle, UnitType::Square), 0.5f);
  EXPECT_EQ(counter_multiplier(UnitType::Square, UnitType::Circle), 0.5f);
  EXPECT_EQ(counter_multiplier(UnitType::Circle, UnitType::Triangle), 0.5f);
  EXPECT_EQ(counter_multiplier(UnitType::Circle, UnitType::Circle), 1.0f);
}

// The second argument is the attacker's position and the third the target's. Attacking down from a
// hill gives 1.25, attacking up gives 0.75 and equal ground gives 1. A position off the grid must
// count as low ground rather than be used as a cell index.
TEST(CombatRules, HillMultiplierOutsideTheGridIsLowGround) {
  Map m = flat_map();
  m.terrain[m.index(0, 0)] = Terrain::Hill;
  EXPECT_EQ(hill_multiplier_at(m, {10.0f, 10.0f}, {-30.0f, 10.0f}), 1.25f);
  EXPECT_EQ(hill_multiplier_at(m, {3000.0f, 10.0f}, {10.0f, 10.0f}), 0.75f);
  EXPECT_EQ(hill_multiplier_at(m, {10.0f, 10.0f}, {15.0f, 15.0f}), 1.0f);
}

// Two Squarracks of seat 0 hold weapon levels 3 and 1, and the table ends with 1: the later
// building replaces the whole entry, it does not take the maximum. Order in the building list
// therefore decides the result.
TEST(CombatRules, UpgradeTableTakesTheLaterProducerOfAKind) {
  std::vector<Building> bs(4);
  bs[0].kind = BuildingKind::Squarracks;
  bs[0].upgrades[static_cast<std::size_t>(UpgradeType::WeaponDamage)] = 3;
  bs[1].kind = BuildingKind::Squarracks;
  bs[1].upgrades[static_cast<std::size_t>(UpgradeType::WeaponDamage)] = 1;
  bs[1].upgrades[static_cast<std::size_t>(UpgradeType::MoveSpeed)] = 2;
  bs[2].kind = BuildingKind::Triables;
  bs[2].owner = 1;
  bs[2].upgrades[static_cast<std::size_t>(UpgradeType::Armor)] = 4;
  bs[3].kind = BuildingKind::Hematite;  // not a producer: ignored
  bs[3].upgrades[static_cast<std::size_t>(UpgradeType::Armor)] = 9;
  UpgradeTable t{};
  t[5][0] = 7;  // stale content is cleared
  rebuild_upgrade_table(t, bs, 2);
  EXPECT_EQ(t[0][weapon_damage_entry(UnitType::Square)], 1u);
  EXPECT_EQ(t[0][move_speed_entry(UnitType::Square)], 2u);
  EXPECT_EQ(t[0][armor_entry(UnitType::Square)], 0u);
  EXPECT_EQ(t[1][armor_entry(UnitType::Triangle)], 4u);
  EXPECT_EQ(t[1][armor_entry(UnitType::Square)], 0u);
  // Row 5 lies outside the two players passed in, yet it must be cleared as well, so the reset
  // covers more than the seats in play.
  EXPECT_EQ(t[5][0], 0u);
}

// The reset must leave each damage list at exactly the size passed in, all zero, even when the old
// list was longer: four stale unit entries become two zeros. Destroyed military buildings survive
// it because the list gathers losses across phases.
TEST(CombatRules, ResetSizesListsAndKeepsDestroyedMilitary) {
  CombatScratch s;
  s.destroyed_military.push_back({4});
  s.shots.push_back({});
  s.cleaves.push_back({});
  s.ready_towers.push_back({});
  s.any_target = true;
  s.unit_damage = {5, 6, 7, 8};
  reset_combat_scratch(s, 2, 3, 1);
  EXPECT_EQ(s.unit_damage, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(s.building_damage, (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(s.star_damage, (std::vector<std::int32_t>{0}));
  ASSERT_EQ(s.star_attacker.size(), 1u);
  EXPECT_FALSE(s.star_attacker[0]);
  EXPECT_EQ(s.struck, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_TRUE(s.shots.empty() && s.cleaves.empty() && s.ready_towers.empty());
  EXPECT_FALSE(s.any_target);
  ASSERT_EQ(s.destroyed_military.size(), 1u);
  EXPECT_EQ(s.destroyed_military[0].owner, 4);
}

TEST(CombatRules, AccumulatorsWrapAt32Bits) {
  CombatScratch s;
  reset_combat_scratch(s, 1, 0, 0);
  add_unit_damage(s, 0, std::numeric_limits<std::int32_t>::max());
  add_unit_damage(s, 0, 2);
  // Adding 2 to the largest 32-bit value wraps to the smallest plus 1. Signed overflow is
  // undefined behaviour in C++, so this result has to come from defined wrapping arithmetic and
  // not from a plain signed addition.
  EXPECT_EQ(s.unit_damage[0], std::numeric_limits<std::int32_t>::min() + 1);
  // The scratch was sized for one unit, so index 1 is just past the end and must raise a fault
  // instead of writing out of bounds.
  EXPECT_THROW(add_unit_damage(s, 1, 1), InternalFault);
}

// ---------------------------------------------------------------------------------------------
// Melee damage: a table of (attacker, defender, hills, upgrades and buffs) with the exact loss.

struct MeleeCase {
  const char* name;
  UnitType attacker;
  UnitType defender;
  bool attacker_on_hill;
  bool defender_on_hill;
  // Each weapon level adds a tenth of the base damage: level 2 turns 15 into 18.
  std::uint32_t weapon_level;
  float damage_mult;
  // Each armor level takes off 2 points and adds to the flat armor buff, so level 1 with a buff of
  // 3 removes 5.
  std::uint32_t defender_armor_level;
  std::int32_t defender_armor_buff;
  std::int32_t expected_loss;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// output in place of the raw bytes of the struct.
void PrintTo(const MeleeCase& c, std::ostream* os) { *os << c.name; }

// Combines the world fixture with the case table, so each row runs against a freshly built world
// and no hill, buff or upgrade leaks into the next one.
class MeleeDamage : public CombatTest, public ::testing::WithParamInterface<MeleeCase> {};

TEST_P(MeleeDamage, DefenderLosesExactly) {
  const MeleeCase& c = GetParam();
  // Neighbouring cells, 10 apart.
  const Vec2 ap{95.0f, 105.0f};
  // The two points fall on either side of the cell border at x = 100, so either one can be raised
  // without raising the other, while both stay within melee reach.
  const Vec2 dp{105.0f, 105.0f};
  if (c.attacker_on_hill) set_hill(ap);
  if (c.defender_on_hill) set_hill(dp);
  const std::size_t a = add_unit(c.attacker, 0, ap);
  const std::size_t d = add_unit(c.defender, 1, dp);
  // Attack bonuses go to seat 0 and armor to seat 1 only. The defender may strike back in the same
  // phase, and this keeps its own blow out of the numbers being checked.
  upgrades[0][weapon_damage_entry(c.attacker)] = c.weapon_level;
  buffs[0].damage_mult[static_cast<std::size_t>(c.attacker)] = c.damage_mult;
  upgrades[1][armor_entry(c.defender)] = c.defender_armor_level;
  buffs[1].armor[static_cast<std::size_t>(c.defender)] = c.defender_armor_buff;
  // Ids are taken before the phase because melee may compact the list, after which the indices a
  // and d could no longer be relied on.
  const EntityId defender_id = units[d].id;
  const EntityId attacker_id = units[a].id;
  melee();
  const Unit* def = find_unit(defender_id);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(unit_base_hp(c.defender) - def->hp, c.expected_loss);
  EXPECT_EQ(def->last_hit_tick, 100);
  const Unit* att = find_unit(attacker_id);
  ASSERT_NE(att, nullptr);
  // A strike starts an 18 tick cooldown and a 6 tick swing. Checking them on the attacker shows
  // that it struck, apart from how much damage arrived.
  EXPECT_EQ(att->attack_cooldown, 18u);
  EXPECT_EQ(att->swing_ticks, 6u);
}

// The loss is 15 times the weapon, buff, counter and hill factors, truncated, less armor, and at
// least 1. FromHill is 15 x 1.5 x 1.25 = 28.125, so 28. WeaponLevel2DamageBuff is 15 x 1.2 x 1.1 =
// 19.8, so 19. ArmorLevelAndBuff is 22 - 5 = 17. ArmorLeavesAtLeastOne would be 7 - 10, which is
// raised to 1.
const MeleeCase kMeleeCases[] = {
    {"SquareBeatsTriangle", UnitType::Square, UnitType::Triangle, false, false, 0, 1.0f, 0, 0, 22},
    {"TriangleIntoSquare", UnitType::Triangle, UnitType::Square, false, false, 0, 1.0f, 0, 0, 7},
    {"SquareMirror", UnitType::Square, UnitType::Square, false, false, 0, 1.0f, 0, 0, 15},
    {"SquareIntoCircle", UnitType::Square, UnitType::Circle, false, false, 0, 1.0f, 0, 0, 7},
    {"TriangleBeatsCircle", UnitType::Triangle, UnitType::Circle, false, false, 0, 1.0f, 0, 0, 22},
    {"TriangleMirror", UnitType::Triangle, UnitType::Triangle, false, false, 0, 1.0f, 0, 0, 15},
    {"FromHill", UnitType::Square, UnitType::Triangle, true, false, 0, 1.0f, 0, 0, 28},
    {"UpHill", UnitType::Square, UnitType::Triangle, false, true, 0, 1.0f, 0, 0, 16},
    {"BothOnHill", UnitType::Square, UnitType::Triangle, true, true, 0, 1.0f, 0, 0, 22},
    {"WeaponLevel2", UnitType::Square, UnitType::Square, false, false, 2, 1.0f, 0, 0, 18},
    {"WeaponLevel2DamageBuff", UnitType::Square, UnitType::Square, false, false, 2, 1.1f, 0, 0, 19},
    {"ArmorLevelAndBuff", UnitType::Square, UnitType::Triangle, false, false, 0, 1.0f, 1, 3, 17},
    {"ArmorLeavesAtLeastOne", UnitType::Triangle, UnitType::Square, false, false, 0, 1.0f, 0, 10,
     1},
    {"WeaponHillCounter", UnitType::Triangle, UnitType::Circle, true, false, 1, 1.0f, 0, 0, 30},
};

// The case name becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, MeleeDamage, ::testing::ValuesIn(kMeleeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Melee choice, timing and removal

TEST_F(CombatTest, MeleeAgainstBuildingsUsesTheBuildingMultiplier) {
  const std::size_t sq = add_unit(UnitType::Square, 0, {500.0f, 500.0f});
  const std::size_t tri = add_unit(UnitType::Triangle, 0, {1500.0f, 1500.0f});
  const std::size_t b1 = add_building(BuildingKind::Squarracks, 1, {530.0f, 500.0f});
  const std::size_t b2 = add_building(BuildingKind::Circhery, 1, {1500.0f, 1530.0f});
  add_building(BuildingKind::Hematite, 0, {500.0f, 510.0f});  // own: never struck
  melee();
  // Against buildings a Square's 15 is doubled to 30, while a Triangle's is cut to a fifth, 3. The
  // unit counter cycle plays no part here.
  EXPECT_EQ(buildings[b1].hp, 1500 - 30);
  EXPECT_EQ(buildings[b2].hp, 1500 - 3);
  EXPECT_EQ(buildings[2].hp, 1500);
  EXPECT_EQ(units[sq].attack_cooldown, 18u);
  EXPECT_EQ(units[tri].attack_cooldown, 18u);
}

// The chosen target stands 14 away, out of reach, while another enemy is only 5 away. An explicit
// target rules out automatic choice, so the Square does nothing, and with no blow neither cooldown
// nor swing begins.
TEST_F(CombatTest, TargetedUnitNeverFallsBack) {
  const std::size_t sq = add_unit(UnitType::Square, 0, {500.0f, 500.0f});
  const std::size_t far = add_unit(UnitType::Circle, 1, {514.0f, 500.0f});
  const std::size_t near = add_unit(UnitType::Circle, 1, {505.0f, 500.0f});
  units[sq].target_id = units[far].id;
  melee();
  EXPECT_EQ(units[far].hp, 60);
  EXPECT_EQ(units[near].hp, 60);
  EXPECT_EQ(units[sq].attack_cooldown, 0u);
  EXPECT_EQ(units[sq].swing_ticks, 0u);
}

// Reach depends on what is attacked: a building at 33 and a star at 44 are struck, though a unit
// at 14 is already too far. The star at 45 marks the other side of the limit.
TEST_F(CombatTest, TargetedReachByKind) {
  // Each Square targets one thing; only those within the kind's reach are struck.
  const std::size_t own = add_unit(UnitType::Circle, 0, {100.0f, 100.0f});
  const std::size_t a = add_unit(UnitType::Square, 0, {105.0f, 100.0f});    // own unit: nothing
  const std::size_t b = add_unit(UnitType::Square, 0, {400.0f, 400.0f});    // building at 33
  const std::size_t c = add_unit(UnitType::Square, 0, {700.0f, 700.0f});    // star at 44
  const std::size_t d = add_unit(UnitType::Square, 0, {1000.0f, 1000.0f});  // star at 45
  const std::size_t e = add_unit(UnitType::Square, 0, {1300.0f, 1300.0f});  // unknown id
  const std::size_t bi = add_building(BuildingKind::Triables, 1, {433.0f, 400.0f});
  const std::size_t s1 = add_star({700.0f, 744.0f}, 300);
  const std::size_t s2 = add_star({1045.0f, 1000.0f}, 300);
  units[a].target_id = units[own].id;
  units[b].target_id = buildings[bi].id;
  units[c].target_id = stars[s1].id;
  units[d].target_id = stars[s2].id;
  // An id that belongs to nothing must be ignored quietly. The Square neither strikes nor starts a
  // cooldown, and no fault is raised.
  units[e].target_id = 9999;
  melee();
  EXPECT_EQ(units[own].hp, 60);
  EXPECT_EQ(buildings[bi].hp, 1500 - 30);
  // Stars take the plain 15, with neither the doubling a Square gets against buildings nor a
  // counter multiplier.
  EXPECT_EQ(stars[s1].hp, 300 - 15);
  EXPECT_EQ(stars[s2].hp, 300);
  EXPECT_EQ(units[a].attack_cooldown, 0u);
  EXPECT_EQ(units[b].attack_cooldown, 18u);
  EXPECT_EQ(units[c].attack_cooldown, 18u);
  EXPECT_EQ(units[d].attack_cooldown, 0u);
  EXPECT_EQ(units[e].attack_cooldown, 0u);
}

// Once next_id has wrapped the ids no longer increase along the unit list; targets named by
// ids from before the wrap are still found, by the melee phase and by the Circle volleys.
TEST_F(CombatTest, TargetsAreFoundAfterTheIdsWrapped) {
  // The first two units take the two highest ids and the next two wrap to 0 and 1. Id 0 is thus a
  // real entity here, and a search that assumed ids sorted along the list would miss the targets.
  next_id = std::numeric_limits<EntityId>::max() - 1;
  const std::size_t struck = add_unit(UnitType::Square, 1, {500.0f, 500.0f});
  const std::size_t shot = add_unit(UnitType::Square, 1, {900.0f, 900.0f});
  const std::size_t sq = add_unit(UnitType::Square, 0, {505.0f, 500.0f});
  const std::size_t circle = add_unit(UnitType::Circle, 0, {900.0f, 960.0f});
  ASSERT_EQ(units[sq].id, 0u);
  units[sq].target_id = units[struck].id;
  units[circle].target_id = units[shot].id;
  request_shot(circle);
  SeededRng rng(1);
  circles(rng);
  EXPECT_EQ(projectiles.size(), 1u);
  EXPECT_EQ(units[circle].attack_cooldown, 18u);
  melee();
  EXPECT_EQ(units[struck].hp, 100 - 15);
  EXPECT_EQ(units[sq].attack_cooldown, 18u);
}

// A plain move order keeps a unit from striking, even with an enemy 5 away. A Defensive unit
// standing still and an attack-moving unit both strike, each taking 7 (15 x 0.5, truncated) from a
// Circle's 60.
TEST_F(CombatTest, OrdersDecideWhoStrikesNotStance) {
  const std::size_t moving = add_unit(UnitType::Square, 0, {500.0f, 500.0f});
  units[moving].dest = Vec2{900.0f, 900.0f};
  const std::size_t v1 = add_unit(UnitType::Circle, 1, {505.0f, 500.0f});
  const std::size_t defensive = add_unit(UnitType::Square, 0, {800.0f, 800.0f});
  units[defensive].stance = Stance::Defensive;
  const std::size_t v2 = add_unit(UnitType::Circle, 1, {810.0f, 800.0f});
  const std::size_t attack_moving = add_unit(UnitType::Square, 0, {1100.0f, 1100.0f});
  units[attack_moving].dest = Vec2{1500.0f, 1500.0f};
  units[attack_moving].attack_moving = true;
  const std::size_t v3 = add_unit(UnitType::Circle, 1, {1100.0f, 1110.0f});
  melee();
  EXPECT_EQ(units[v1].hp, 60);
  EXPECT_EQ(units[v2].hp, 53);
  EXPECT_EQ(units[v3].hp, 53);
}

// Damage is summed over the whole phase before armor is taken once. The two Triangles deal 7 + 7 =
// 14, less 5 armor (2 from the level, 3 from the buff), leaving 9. Reducing each blow separately
// would leave only 2 + 2 = 4.
TEST_F(CombatTest, OneArmorReductionPerPhase) {
  const std::size_t sq = add_unit(UnitType::Square, 1, {500.0f, 500.0f});
  add_unit(UnitType::Triangle, 0, {490.0f, 500.0f});
  add_unit(UnitType::Triangle, 0, {510.0f, 500.0f});
  upgrades[1][armor_entry(UnitType::Square)] = 1;
  buffs[1].armor[static_cast<std::size_t>(UnitType::Square)] = 3;
  melee();
  EXPECT_EQ(units[sq].hp, 100 - 9);
}

TEST_F(CombatTest, CleaveHitsTheForwardConeOnly) {
  const Vec2 p{500.0f, 500.0f};
  const std::size_t sq = add_unit(UnitType::Square, 0, p);
  buffs[0].cleave[static_cast<std::size_t>(UnitType::Square)] = true;
  // Both side units stand exactly 10 from the Square, one 30 degrees off its facing and one 60, so
  // distance cannot explain the difference between them and only the cone's angle decides.
  const float c30 = 8.660254f;  // 10 cos 30 degrees
  // The nearest enemy becomes the struck unit, and the direction towards it, along x here, sets
  // the way the cone faces.
  const std::size_t struck = add_unit(UnitType::Circle, 1, {505.0f, 500.0f});
  const std::size_t side30 = add_unit(UnitType::Circle, 1, {500.0f + c30, 505.0f});
  const std::size_t side60 = add_unit(UnitType::Circle, 1, {505.0f, 500.0f + c30});
  const std::size_t behind = add_unit(UnitType::Circle, 1, {490.0f, 500.0f});
  const std::size_t beyond = add_unit(UnitType::Circle, 1, {514.0f, 500.0f});
  const std::size_t friendly = add_unit(UnitType::Circle, 0, {508.0f, 501.0f});
  melee();
  EXPECT_EQ(units[struck].hp, 60 - (7 + 7));  // the blow (counter 0.5) plus half base damage
  // Cleave deals half the base damage, 15 / 2 truncated to 7.
  EXPECT_EQ(units[side30].hp, 60 - 7);
  EXPECT_EQ(units[side60].hp, 60);
  EXPECT_EQ(units[behind].hp, 60);
  EXPECT_EQ(units[beyond].hp, 60);
  EXPECT_EQ(units[friendly].hp, 60);
  EXPECT_EQ(units[sq].attack_cooldown, 18u);
  EXPECT_EQ(units[side30].attack_cooldown, 0u);
}

// Blows are gathered first and applied together, so two units can kill each other in one phase
// whatever their order in the list. The dead sit between survivors here, which shows that removal
// keeps the others in their original sequence.
TEST_F(CombatTest, MutualKillRemovesBothAndKeepsOrder) {
  const std::size_t x = add_unit(UnitType::Circle, 0, {100.0f, 100.0f});
  const std::size_t a = add_unit(UnitType::Square, 0, {300.0f, 300.0f});
  const std::size_t y = add_unit(UnitType::Circle, 1, {2000.0f, 2000.0f});
  const std::size_t b = add_unit(UnitType::Square, 1, {305.0f, 300.0f});
  const std::size_t z = add_unit(UnitType::Circle, 0, {1000.0f, 100.0f});
  units[a].hp = 10;
  // The blow of 15 leaves exactly 0, which already counts as dead.
  units[b].hp = 15;
  const std::vector<EntityId> survivors{units[x].id, units[y].id, units[z].id};
  melee();
  ASSERT_EQ(units.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(units[i].id, survivors[i]);
}

// Health is not checked before striking, so a unit already below zero still lands its 7 and is
// only then removed. Filtering out the dead at the start of the phase would change this outcome.
TEST_F(CombatTest, UnitDeadEarlierInTheTickStillStrikes) {
  const std::size_t sq = add_unit(UnitType::Square, 0, {500.0f, 500.0f});
  const std::size_t v = add_unit(UnitType::Circle, 1, {505.0f, 500.0f});
  units[sq].hp = -5;
  const EntityId vid = units[v].id;
  melee();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].id, vid);
  EXPECT_EQ(units[0].hp, 53);
}

// Every building at 0 health or less is removed, but only the lost Circhery and Squarracks are
// listed, in building order after the entry already there. The ArrowTower and Hematite vanish
// without a record.
TEST_F(CombatTest, DestroyedBuildingsAreRemovedAndMilitaryOnesListed) {
  scratch.destroyed_military.push_back({7});  // untouched by the phase's reset
  add_building(BuildingKind::Circhery, 3, {2000.0f, 2000.0f});
  add_building(BuildingKind::ArrowTower, 1, {1600.0f, 1600.0f});
  add_building(BuildingKind::Squarracks, 1, {530.0f, 500.0f});
  add_building(BuildingKind::Hematite, 2, {1200.0f, 1200.0f});
  const std::size_t keep = add_building(BuildingKind::Triables, 1, {100.0f, 2000.0f});
  buildings[0].hp = -1;  // killed by arrows earlier in the tick
  buildings[1].hp = -5;
  buildings[2].hp = 30;  // the Square's blow finishes it
  buildings[3].hp = 0;
  const EntityId keep_id = buildings[keep].id;
  add_unit(UnitType::Square, 0, {500.0f, 500.0f});
  melee();
  ASSERT_EQ(buildings.size(), 1u);
  EXPECT_EQ(buildings[0].id, keep_id);
  ASSERT_EQ(scratch.destroyed_military.size(), 3u);
  EXPECT_EQ(scratch.destroyed_military[0].owner, 7);
  EXPECT_EQ(scratch.destroyed_military[1].owner, 3);
  EXPECT_EQ(scratch.destroyed_military[2].owner, 1);
}

// Both blows count, 15 + 15 = 30, but only one seat can be the aggressor. Strikes are handled in
// unit order, so the Triangle of seat 3, added last, takes the credit.
TEST_F(CombatTest, StarTakesTheLastHittingSeatAsAggressor) {
  const std::size_t s = add_star({800.0f, 800.0f}, 300);
  add_unit(UnitType::Square, 1, {810.0f, 800.0f});
  add_unit(UnitType::Triangle, 3, {790.0f, 800.0f});
  melee();
  EXPECT_EQ(stars[s].hp, 300 - 30);
  EXPECT_EQ(stars[s].last_hit_tick, 100);
  EXPECT_EQ(stars[s].aggressor, std::optional<Seat>(3));
}

// Covers the same rule across two phases: flight drops the Square to 10 - 12 = -2 and leaves it in
// the list, so melee still lets it strike.
TEST_F(CombatTest, ProjectileVictimStillStrikesThenIsRemoved) {
  const std::size_t sq = add_unit(UnitType::Square, 0, {500.0f, 500.0f});
  const std::size_t v = add_unit(UnitType::Circle, 1, {505.0f, 500.0f});
  units[sq].hp = 10;
  add_projectile({499.0f, 500.0f}, 12, 1, true);  // a Circle shot of seat 1 kills the Square
  fly();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[sq].hp, -2);
  const EntityId vid = units[v].id;
  melee();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].id, vid);
  EXPECT_EQ(units[0].hp, 60 - 7);  // the dead Square's blow still landed
}

TEST_F(CombatTest, TowerArrowKillOfAProducerIsListedByTheMeleePhase) {
  // The tower aims at a unit next to an enemy Circhery; the unit walks off before the arrows
  // land, so they fall on the building.
  add_building(BuildingKind::ArrowTower, 0, {1000.0f, 1000.0f});
  const std::size_t target = add_unit(UnitType::Square, 1, {1060.0f, 1000.0f});
  const std::size_t barracks = add_building(BuildingKind::Circhery, 1, {1066.0f, 1010.0f});
  buildings[barracks].hp = 20;
  towers();
  ASSERT_EQ(projectiles.size(), 3u);
  units[target].pos = {1800.0f, 1800.0f};
  // The arrows have flight times of 9, 10 and 11 ticks, so ten steps land two of them and leave
  // the third in the air.
  for (int k = 0; k < 10; ++k) fly();  // the first two arrows have landed
  EXPECT_EQ(buildings[barracks].hp, 20 - 15 - 15);
  ASSERT_EQ(buildings.size(), 2u);  // still listed until the melee phase
  EXPECT_TRUE(scratch.destroyed_military.empty());
  melee();
  ASSERT_EQ(buildings.size(), 1u);
  EXPECT_EQ(buildings[0].kind, BuildingKind::ArrowTower);
  ASSERT_EQ(scratch.destroyed_military.size(), 1u);
  EXPECT_EQ(scratch.destroyed_military[0].owner, 1);
}

// Melee lowers a cooldown or strikes within one call, never both. Starting from 2, the first two
// calls count down to 1 and 0, and only the third strikes and sets 18 again.
TEST_F(CombatTest, CooldownsCountDownAndBlockStrikes) {
  const std::size_t sq = add_unit(UnitType::Square, 0, {500.0f, 500.0f});
  const std::size_t circle = add_unit(UnitType::Circle, 1, {505.0f, 500.0f});
  units[sq].attack_cooldown = 2;
  units[circle].attack_cooldown = 5;
  melee();
  EXPECT_EQ(units[circle].hp, 60);
  EXPECT_EQ(units[sq].attack_cooldown, 1u);
  EXPECT_EQ(units[circle].attack_cooldown, 5u);  // Circles count down elsewhere
  melee();
  EXPECT_EQ(units[sq].attack_cooldown, 0u);
  EXPECT_EQ(units[circle].hp, 60);
  melee();  // strikes on the tick after reaching 0
  EXPECT_EQ(units[circle].hp, 53);
  EXPECT_EQ(units[sq].attack_cooldown, 18u);
}

// Seats index the per-seat buff and upgrade tables. Seat 8 must stop the phase with a fault, even
// with no enemy on the map to strike.
TEST_F(CombatTest, SeatBeyondSevenIsAFault) {
  add_unit(UnitType::Square, 8, {500.0f, 500.0f});
  EXPECT_THROW(melee(), InternalFault);
}

// ---------------------------------------------------------------------------------------------
// Projectile helpers

TEST(ProjectileRules, FlightTicksByDistance) {
  struct Case {
    float distance;
    std::uint32_t max;
    std::uint32_t ticks;
  };
  // Flight time is distance over 6.6675 per tick, rounded up and kept between 1 and the given
  // maximum. 52 / 6.6675 is 7.8, so 8, while 130 would need 20 and is capped at 18. Zero, negative
  // and NaN distances all give 1, so a projectile always has a tick left in which to land.
  const Case cases[] = {
      {52.0f, 18, 8}, {130.0f, 18, 18}, {6.6675f, 18, 1},       {6.7f, 18, 2},  {0.5f, 18, 1},
      {0.0f, 18, 1},  {-5.0f, 18, 1},   {std::nanf(""), 18, 1}, {60.0f, 32, 9}, {1000.0f, 32, 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flight_ticks(c.distance, c.max), c.ticks) << c.distance;
  }
  // The arc is 0.3 of the distance, held between 5 and 30: 52 gives 15.6, 5 would give 1.5 and is
  // raised to 5, and 200 would give 60 and is lowered to 30.
  EXPECT_EQ(arc_height_for(52.0f), 0.3f * 52.0f);
  EXPECT_EQ(arc_height_for(5.0f), 5.0f);
  EXPECT_EQ(arc_height_for(200.0f), 30.0f);
}

// ---------------------------------------------------------------------------------------------
// Circle volleys

TEST_F(CombatTest, CircleHitDealsExactlyItsDamageWithTheSeatsBuffs) {
  const std::size_t c = add_unit(UnitType::Circle, 0, {500.0f, 500.0f});
  const std::size_t t = add_unit(UnitType::Square, 1, {552.0f, 500.0f});
  buffs[0].damage_mult[static_cast<std::size_t>(UnitType::Circle)] = 1.25f;
  upgrades[0][weapon_damage_entry(UnitType::Circle)] = 1;
  request_shot(c);
  SeededRng rng(7);
  circles(rng);
  ASSERT_EQ(projectiles.size(), 1u);
  // This refers into the vector that flight later edits, so its fields are read before the first
  // fly().
  const Projectile& p = projectiles[0];
  EXPECT_EQ(p.damage, 16);  // truncated(1.1 x (12 x 1.25))
  EXPECT_EQ(p.ticks_left, 8u);
  EXPECT_EQ(p.ticks_total, 8u);
  EXPECT_EQ(p.arc_height, 0.3f * 52.0f);
  EXPECT_EQ(p.building_mult, 0.2f);
  EXPECT_EQ(p.splash_radius, 0.0f);
  EXPECT_FALSE(p.splash);
  EXPECT_TRUE(p.is_player);
  EXPECT_FALSE(p.from_high_ground);
  EXPECT_EQ(p.seat, 0);
  EXPECT_EQ(p.pos, (Vec2{500.0f, 500.0f}));
  EXPECT_EQ(p.prev_pos, p.pos);
  EXPECT_NEAR(std::sqrt(p.vel.x * p.vel.x + p.vel.y * p.vel.y), 6.6675f, 1e-4f);
  EXPECT_EQ(units[c].attack_cooldown, 18u);

  for (int i = 0; i < 7; ++i) fly();
  ASSERT_EQ(projectiles.size(), 1u);
  EXPECT_EQ(projectiles[0].ticks_left, 1u);
  EXPECT_EQ(units[t].hp, 100);
  const Vec2 before = projectiles[0].pos;
  fly();
  EXPECT_TRUE(projectiles.empty());
  // The shot takes its 16 and no more: the 1.5 that counter_multiplier gives Circle against Square
  // is not applied to projectiles, or the loss would be 24.
  EXPECT_EQ(units[t].hp, 100 - 16);
  EXPECT_EQ(units[t].last_hit_tick, 100);
  EXPECT_NE(before, (Vec2{500.0f, 500.0f}));
}

// The generator must advance once per volley that really fires, not per request and not per
// projectile. Otherwise a refused request or an extra projectile would shift the jitter of each
// later volley and break repeatable runs.
TEST_F(CombatTest, GeneratorAdvancesOncePerFiredVolley) {
  // Two extra projectiles make three per volley, so the two Circles that fire produce six.
  buffs[0].extra_projectiles = 2;
  const std::size_t friend_target = add_unit(UnitType::Circle, 0, {100.0f, 100.0f});
  const std::size_t c1 = add_unit(UnitType::Circle, 0, {130.0f, 100.0f});  // friendly target
  const std::size_t c2 = add_unit(UnitType::Circle, 0, {500.0f, 500.0f});  // auto: fires
  add_unit(UnitType::Square, 1, {560.0f, 500.0f});
  const std::size_t c3 = add_unit(UnitType::Circle, 0, {1500.0f, 100.0f});  // nothing near
  const std::size_t c4 = add_unit(UnitType::Circle, 0, {900.0f, 900.0f});   // beyond range
  const std::size_t far = add_unit(UnitType::Square, 1, {900.0f, 1006.0f});
  const std::size_t c5 = add_unit(UnitType::Circle, 0, {2000.0f, 2000.0f});  // target: fires
  const std::size_t e2 = add_unit(UnitType::Triangle, 1, {2000.0f, 2080.0f});
  units[c1].target_id = units[friend_target].id;
  units[c4].target_id = units[far].id;
  units[c5].target_id = units[e2].id;
  for (std::size_t i : {c1, c2, c3, c4, c5}) request_shot(i);

  SeededRng rng(42);
  SeededRng ref(42);
  circles(rng);
  // The draws are matched to the firing Circles in request order, c2 first and then c5. Equal next
  // values afterwards show that the three refused requests drew nothing.
  const float g2 = ref.next_f32();
  const float g5 = ref.next_f32();
  EXPECT_EQ(rng.next_u32(), ref.next_u32());

  ASSERT_EQ(projectiles.size(), 6u);
  EXPECT_EQ(units[c1].attack_cooldown, 0u);
  EXPECT_EQ(units[c2].attack_cooldown, 18u);
  EXPECT_EQ(units[c3].attack_cooldown, 0u);
  EXPECT_EQ(units[c4].attack_cooldown, 0u);
  EXPECT_EQ(units[c5].attack_cooldown, 18u);

  // Spreads -0.15, 0, 0.15 around the jittered direction, rotated one after the other.
  const auto expect_volley = [&](std::size_t first, Vec2 u, float g) {
    const float jitter = (g * 0.08f) + -0.04f;
    const float spreads[] = {-0.15f, 0.0f, 0.15f};
    for (std::size_t j = 0; j < 3; ++j) {
      const Vec2 h = rotate(rotate(u, jitter), spreads[j]);
      // The comparison is exact, so the two rotations must be done separately and in this order.
      // Adding the angles first could round differently in the last bit.
      EXPECT_EQ(projectiles[first + j].vel, (Vec2{h.x * 6.6675f, h.y * 6.6675f})) << j;
    }
  };
  expect_volley(0, {1.0f, 0.0f}, g2);
  expect_volley(3, {0.0f, 1.0f}, g5);
}

TEST_F(CombatTest, CircleCooldownFollowsFireSpeed) {
  struct Case {
    float mult;
    std::uint32_t cooldown;
  };
  // The cooldown is 18 divided by the multiplier: 1.5 gives 12 and 0.5 gives 36. At 2.0 the
  // division gives 9 but the result is 10, so high speeds meet a lower bound.
  for (const Case c : {Case{1.0f, 18}, Case{1.5f, 12}, Case{2.0f, 10}, Case{0.5f, 36}}) {
    units.clear();
    projectiles.clear();
    buffs[0].circle_fire_speed_mult = c.mult;
    const std::size_t circle = add_unit(UnitType::Circle, 0, {500.0f, 500.0f});
    add_unit(UnitType::Square, 1, {540.0f, 500.0f});
    // The unit list was rebuilt, so a request left from the previous round would carry an index
    // that now names the new Circle.
    scratch.shots.clear();
    request_shot(circle);
    SeededRng rng(1);
    circles(rng);
    EXPECT_EQ(units[circle].attack_cooldown, c.cooldown) << c.mult;
  }
}

// Kind comes before distance: an enemy building at 80 is chosen over a star at 40, and an enemy
// unit at 100 over both. The velocity shows the choice, since jitter is small enough to leave more
// than 6 of the 6.6675 along the main axis.
TEST_F(CombatTest, CirclePrefersUnitsThenBuildingsThenStars) {
  const std::size_t c = add_unit(UnitType::Circle, 0, {500.0f, 500.0f});
  add_star({500.0f, 540.0f}, 300);
  add_building(BuildingKind::Hematite, 0, {540.0f, 500.0f});  // own: skipped
  add_building(BuildingKind::Hematite, 1, {500.0f, 420.0f});
  request_shot(c);
  SeededRng rng(3);
  circles(rng);
  ASSERT_EQ(projectiles.size(), 1u);
  EXPECT_LT(projectiles[0].vel.y, -6.0f);  // toward the enemy building, not the nearer star

  projectiles.clear();
  add_unit(UnitType::Triangle, 1, {400.0f, 500.0f});
  scratch.shots.clear();
  request_shot(c);
  // The Circle still has its cooldown of 18 from the first volley and fires again. fire_circles
  // acts on the request alone, so cooldowns must be respected by whoever queues requests.
  circles(rng);
  ASSERT_EQ(projectiles.size(), 1u);
  EXPECT_LT(projectiles[0].vel.x, -6.0f);  // the enemy unit wins over both

  projectiles.clear();
  buildings.clear();
  // Keeps just the Circle, which was added first, so the index c remains valid.
  units.resize(1);
  scratch.shots.clear();
  request_shot(c);
  circles(rng);
  ASSERT_EQ(projectiles.size(), 1u);
  EXPECT_GT(projectiles[0].vel.y, 6.0f);  // only the star is left
}

// The range buff lets a Circle aim at 130, but flight is capped at 18 ticks, which cover 18 x
// 6.6675 = 120.015. The shot comes down about 10 short, too far from the Square to hit it.
TEST_F(CombatTest, LongShotFallsShortAndLandsHarmlessly) {
  buffs[0].circle_range_mult = 1.4f;
  const std::size_t c = add_unit(UnitType::Circle, 0, {500.0f, 500.0f});
  const std::size_t t = add_unit(UnitType::Square, 1, {630.0f, 500.0f});
  request_shot(c);
  SeededRng rng(9);
  circles(rng);
  ASSERT_EQ(projectiles.size(), 1u);
  EXPECT_EQ(projectiles[0].ticks_left, 18u);
  for (int i = 0; i < 17; ++i) fly();
  ASSERT_EQ(projectiles.size(), 1u);
  fly();
  EXPECT_TRUE(projectiles.empty());
  EXPECT_EQ(units[t].hp, 100);
}

TEST_F(CombatTest, BallisticsLeadsAMovingTarget) {
  // The target walks 1.5 per tick along x; the shot lands 9 ticks later.
  const auto run = [&](bool ballistics) {
    units.clear();
    projectiles.clear();
    buffs[0].ballistics = ballistics;
    const std::size_t c = add_unit(UnitType::Circle, 0, {500.0f, 500.0f});
    const std::size_t t = add_unit(UnitType::Square, 1, {500.0f, 560.0f});
    // A unit's velocity is read as pos minus prev_pos, here 1.5 along x. The loop below updates
    // both fields each tick to keep the walk going.
    units[t].prev_pos = {498.5f, 560.0f};
    scratch.shots.clear();
    request_shot(c);
    SeededRng rng(5);
    circles(rng);
    EXPECT_EQ(projectiles.size(), 1u);
    while (!projectiles.empty()) {
      fly();
      if (units.size() < 2) break;
      units[t].prev_pos = units[t].pos;
      units[t].pos.x += 1.5f;
    }
    return units[t].hp;
  };
  // Without ballistics the shot comes down near x = 500 on the ninth step, when the target has
  // made eight moves to 512, and misses. With it the aim is led to about 500 + 1.5 x 60 / 6.6675 =
  // 513.5, and the hit takes 12.
  EXPECT_EQ(run(false), 100);
  EXPECT_EQ(run(true), 88);
}

TEST_F(CombatTest, BallisticsFiresStraightAtAStandingTarget) {
  const auto vel = [&](bool ballistics) {
    units.clear();
    projectiles.clear();
    buffs[0].ballistics = ballistics;
    const std::size_t c = add_unit(UnitType::Circle, 0, {500.0f, 500.0f});
    const std::size_t t = add_unit(UnitType::Square, 1, {530.0f, 560.0f});
    units[t].prev_pos = {530.0005f, 560.0f};  // below the 0.001 movement threshold
    scratch.shots.clear();
    request_shot(c);
    // The same seed gives both runs the same jitter, so the velocities can be compared exactly.
    SeededRng rng(5);
    circles(rng);
    return projectiles.at(0).vel;
  };
  EXPECT_EQ(vel(true), vel(false));
}

TEST_F(CombatTest, ShotRequestOfSeatEightIsAFault) {
  add_unit(UnitType::Circle, 0, {500.0f, 500.0f});
  // The unit itself belongs to seat 0, and only the request carries seat 8. The seat checked is
  // therefore the one in the request, not the unit's owner.
  scratch.shots.push_back({0, {500.0f, 500.0f}, 12, 8, std::nullopt});
  SeededRng rng(1);
  EXPECT_THROW(circles(rng), InternalFault);
}

TEST_F(CombatTest, PlainCircleShotAt52) {
  const std::size_t c = add_unit(UnitType::Circle, 0, {500.0f, 500.0f});
  add_unit(UnitType::Square, 1, {500.0f, 448.0f});
  request_shot(c);
  SeededRng rng(11);
  circles(rng);
  ASSERT_EQ(projectiles.size(), 1u);
  EXPECT_EQ(projectiles[0].damage, 12);
  EXPECT_EQ(projectiles[0].ticks_left, 8u);
  EXPECT_EQ(projectiles[0].arc_height, 15.6f);
}

TEST_F(CombatTest, LongShotLands120FromTheCircle) {
  buffs[0].circle_range_mult = 1.4f;
  const std::size_t c = add_unit(UnitType::Circle, 0, {500.0f, 500.0f});
  add_unit(UnitType::Square, 1, {630.0f, 500.0f});
  request_shot(c);
  SeededRng rng(9);
  circles(rng);
  ASSERT_EQ(projectiles.size(), 1u);
  for (int i = 0; i < 17; ++i) fly();
  ASSERT_EQ(projectiles.size(), 1u);
  const Projectile& p = projectiles[0];
  // Landing removes the projectile, so the landing point is worked out one step early by adding
  // the last velocity step to the position after 17 steps.
  const Vec2 landing{p.pos.x + p.vel.x, p.pos.y + p.vel.y};
  EXPECT_NEAR(std::sqrt(dist_sq(landing, units[c].pos)), 120.015f, 1e-3f);
}

// Uses the real request collection in place of request_shot. Stance does not hold back a standing
// Circle, while one on a plain move order gets no request at all, so a single request must come
// out.
TEST_F(CombatTest, DefensiveStandingCircleStillFires) {
  const std::size_t c = add_unit(UnitType::Circle, 0, {500.0f, 500.0f});
  units[c].stance = Stance::Defensive;
  const std::size_t moving = add_unit(UnitType::Circle, 0, {520.0f, 500.0f});
  units[moving].dest = Vec2{900.0f, 500.0f};  // a plain move order: no shot
  add_unit(UnitType::Square, 1, {560.0f, 500.0f});
  Game g;
  g.units = units;
  collect_shot_requests(g);
  // The phase helpers work on the fixture's scratch, so both the requests and the any_target flag
  // have to be copied over from the game's own.
  scratch.shots = g.combat.shots;
  scratch.any_target = g.combat.any_target;
  ASSERT_EQ(scratch.shots.size(), 1u);
  EXPECT_EQ(scratch.shots[0].unit, c);
  SeededRng rng(4);
  circles(rng);
  ASSERT_EQ(projectiles.size(), 1u);
  EXPECT_GT(projectiles[0].vel.x, 6.0f);
  EXPECT_EQ(units[c].attack_cooldown, 18u);
}

// A landing shot damages one kind of thing, with units first, but a unit 10 away is too far to
// count and the shot then passes on to the building. 12 x 0.2 is 2.4, truncated to 2.
TEST_F(CombatTest, LandingNearAUnitAndABuilding) {
  // 6 from an enemy unit and 20 from an enemy building: only the unit.
  const std::size_t u1 = add_unit(UnitType::Square, 1, {506.0f, 500.0f});
  const std::size_t b1 = add_building(BuildingKind::Squarracks, 1, {500.0f, 520.0f});
  add_projectile({500.0f, 500.0f}, 12, 0, true);
  // 10 from an enemy unit and 20 from an enemy building: only the building, 12 x 0.2.
  const std::size_t u2 = add_unit(UnitType::Square, 1, {1510.0f, 1500.0f});
  const std::size_t b2 = add_building(BuildingKind::Squarracks, 1, {1500.0f, 1520.0f});
  add_projectile({1500.0f, 1500.0f}, 12, 0, true);
  fly();
  EXPECT_EQ(units[u1].hp, 100 - 12);
  EXPECT_EQ(buildings[b1].hp, 1500);
  EXPECT_EQ(units[u2].hp, 100);
  EXPECT_EQ(buildings[b2].hp, 1500 - 2);
}

// ---------------------------------------------------------------------------------------------
// Tower volleys

TEST_F(CombatTest, TowerFiresThreeArrowsSideBySide) {
  const std::size_t tw = add_building(BuildingKind::ArrowTower, 0, {1000.0f, 1000.0f});
  const std::size_t t = add_unit(UnitType::Square, 1, {1060.0f, 1000.0f});
  towers();
  ASSERT_EQ(projectiles.size(), 3u);
  // The starts are spread at right angles to the line of fire, 3.5 apart, with the middle arrow at
  // the tower's centre. The velocities are equal, so the arrows fly in parallel.
  const Vec2 starts[] = {{1000.0f, 996.5f}, {1000.0f, 1000.0f}, {1000.0f, 1003.5f}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Projectile& p = projectiles[i];
    EXPECT_EQ(p.pos, starts[i]);
    EXPECT_EQ(p.prev_pos, starts[i]);
    // The first arrow needs 9 ticks for a distance of 60, and each following one flies a tick
    // longer.
    EXPECT_EQ(p.ticks_left, 9u + i);
    EXPECT_EQ(p.ticks_total, 9u + i);
    EXPECT_EQ(p.vel, (Vec2{6.6675f, 0.0f}));
    EXPECT_EQ(p.damage, 15);
    EXPECT_EQ(p.building_mult, 1.0f);
    EXPECT_FALSE(p.splash);
    EXPECT_TRUE(p.is_player);
    EXPECT_EQ(p.seat, 0);
  }
  EXPECT_EQ(buildings[tw].fire_cooldown, 23);

  // They land one tick apart, each 6.6675 beyond the previous one: the third flies past.
  const std::size_t expected_left[] = {3, 3, 3, 3, 3, 3, 3, 3, 2, 1, 0};
  // The first arrow lands 3.5 from the unit and the second about 6.7 beyond it, and both hit for
  // 15. The third comes down more than 13 away and misses, so health stays at 70.
  const std::int32_t expected_hp[] = {100, 100, 100, 100, 100, 100, 100, 100, 85, 70, 70};
  for (std::size_t i = 0; i < 11; ++i) {
    fly();
    EXPECT_EQ(projectiles.size(), expected_left[i]) << i;
    EXPECT_EQ(units[t].hp, expected_hp[i]) << i;
  }
}

TEST_F(CombatTest, TowerFiresEvery24Ticks) {
  const std::size_t tw = add_building(BuildingKind::ArrowTower, 0, {1000.0f, 1000.0f});
  add_unit(UnitType::Square, 1, {1100.0f, 1000.0f});
  add_building(BuildingKind::ArrowTower, 1, {1800.0f, 1800.0f});  // nothing in range
  const std::size_t dead = add_building(BuildingKind::ArrowTower, 0, {1050.0f, 1000.0f});
  buildings[dead].hp = 0;
  std::vector<int> fired;
  for (int k = 0; k < 50; ++k) {
    projectiles.clear();
    towers();
    if (!projectiles.empty()) fired.push_back(k);
    EXPECT_EQ(projectiles.size() % 3, 0u);
  }
  // Firing leaves the cooldown at 23 and each later call lowers it by one, so it reaches 0 on call
  // 23 and the tower fires on call 24.
  EXPECT_EQ(fired, (std::vector<int>{0, 24, 48}));
  // A tower with nothing in range does not start its cooldown, so it stays ready for the first
  // enemy that arrives.
  EXPECT_EQ(buildings[1].fire_cooldown, 0);
  EXPECT_EQ(buildings[tw].fire_cooldown, 22);
}

TEST_F(CombatTest, TowerBallisticsAimsAhead) {
  buffs[0].ballistics = true;
  add_building(BuildingKind::ArrowTower, 0, {1000.0f, 1000.0f});
  const std::size_t t = add_unit(UnitType::Square, 1, {1000.0f, 1060.0f});
  units[t].prev_pos = {998.0f, 1060.0f};
  towers();
  ASSERT_EQ(projectiles.size(), 3u);
  // Lead time 60 / 6.6675 ticks at 2 per tick along x.
  const float lead = 60.0f / 6.6675f;
  const Vec2 aim{1000.0f + 2.0f * lead, 1060.0f};
  const Vec2 d{aim.x - 1000.0f, aim.y - 1000.0f};
  const float dist = std::sqrt(d.x * d.x + d.y * d.y);
  // Arrow 1 starts at the tower's centre, so its velocity is exactly the direction from there to
  // the aim point. Towers add no random jitter, which makes an exact comparison possible.
  EXPECT_EQ(projectiles[1].vel, (Vec2{d.x / dist * 6.6675f, d.y / dist * 6.6675f}));
  EXPECT_EQ(projectiles[0].ticks_left, flight_ticks(dist, 32));
}

// There is no unit on the map, so the fault comes from the tower's seat itself and does not depend
// on a target being found.
TEST_F(CombatTest, TowerOfSeatEightIsAFault) {
  add_building(BuildingKind::ArrowTower, 8, {1000.0f, 1000.0f});
  EXPECT_THROW(towers(), InternalFault);
}

// ---------------------------------------------------------------------------------------------
// Landing

TEST_F(CombatTest, SeatProjectileHitsUnitBeforeBuildingBeforeStar) {
  const std::size_t u = add_unit(UnitType::Square, 1, {500.0f, 500.0f});
  const std::size_t b = add_building(BuildingKind::Squarracks, 1, {520.0f, 500.0f});
  const std::size_t s = add_star({1500.0f, 1500.0f}, 300);
  const std::size_t own = add_building(BuildingKind::Hematite, 0, {1000.0f, 1000.0f});
  add_projectile({506.0f, 500.0f}, 12, 0, true);    // 6 from the unit: only the unit
  add_projectile({510.0f, 500.0f}, 12, 0, true);    // 10 from the unit: the building
  add_projectile({1000.0f, 1001.0f}, 12, 0, true);  // only the own building: harmless
  add_projectile({1530.0f, 1500.0f}, 12, 2, true);  // the star, within 38
  fly();
  EXPECT_TRUE(projectiles.empty());
  EXPECT_EQ(units[u].hp, 100 - 12);
  EXPECT_EQ(buildings[b].hp, 1500 - 2);
  EXPECT_EQ(buildings[own].hp, 1500);
  // A star takes the full 12, as the 0.2 multiplier applies to buildings only. The projectile also
  // records its seat as the aggressor, as a melee blow does.
  EXPECT_EQ(stars[s].hp, 300 - 12);
  EXPECT_EQ(stars[s].aggressor, std::optional<Seat>(2));
  EXPECT_EQ(stars[s].last_hit_tick, 100);
}

TEST_F(CombatTest, ProjectileHillMultiplier) {
  struct Case {
    bool from_high_ground;
    bool target_on_hill;
    std::int32_t loss;
  };
  // Height is judged from the flag stored on the projectile and the ground under the target: 12 x
  // 1.25 = 15 downhill, 12 x 0.75 = 9 uphill and 12 when both are high.
  for (const Case c : {Case{false, false, 12}, Case{true, false, 15}, Case{false, true, 9},
                       Case{true, true, 12}}) {
    // A fresh map each round removes the hill set by an earlier case.
    map = flat_map();
    units.clear();
    const std::size_t u = add_unit(UnitType::Square, 1, {505.0f, 505.0f});
    if (c.target_on_hill) set_hill(units[u].pos);
    add_projectile({503.0f, 505.0f}, 12, 0, true).from_high_ground = c.from_high_ground;
    fly();
    EXPECT_EQ(100 - units[u].hp, c.loss) << c.from_high_ground << c.target_on_hill;
  }
}

TEST_F(CombatTest, SplashRadiusAndWhoItHits) {
  const Vec2 x{1000.0f, 1000.0f};
  const std::size_t hit = add_unit(UnitType::Square, 1, {1003.0f, 1000.0f});
  const std::size_t near = add_unit(UnitType::Square, 1, {1000.0f, 1020.0f});
  const std::size_t edge = add_unit(UnitType::Square, 2, {975.0f, 1000.0f});
  const std::size_t out = add_unit(UnitType::Square, 1, {1000.0f, 974.0f});
  const std::size_t own = add_unit(UnitType::Square, 0, {1000.0f, 1010.0f});
  // Both fields of p are set before the next add_projectile, because growing the vector may leave
  // the reference dangling.
  Projectile& p = add_projectile(x, 12, 0, true);
  p.splash = true;
  p.splash_radius = 25.0f;
  // Same landing without a radius: no splash.
  Projectile& q = add_projectile({1800.0f, 1800.0f}, 12, 0, true);
  q.splash = true;
  const std::size_t q_hit = add_unit(UnitType::Square, 1, {1800.0f, 1803.0f});
  const std::size_t q_near = add_unit(UnitType::Square, 1, {1800.0f, 1815.0f});
  fly();
  // The unit hit directly takes the full 12 and no splash on top. Other enemies take half,
  // including the one at exactly 25, so the radius is inclusive, and the one at 26 is spared. The
  // shooter's own unit at 10 is untouched.
  EXPECT_EQ(units[hit].hp, 100 - 12);
  EXPECT_EQ(units[near].hp, 100 - 6);
  EXPECT_EQ(units[edge].hp, 100 - 6);
  EXPECT_EQ(units[out].hp, 100);
  EXPECT_EQ(units[own].hp, 100);
  EXPECT_EQ(units[q_hit].hp, 100 - 12);
  // The splash flag alone is not enough for a seat projectile. With no radius set, a unit 15 away
  // takes nothing.
  EXPECT_EQ(units[q_near].hp, 100);
}

// Projectiles that belong to no player ignore ownership: the seat 0 unit is hit although the
// projectile carries seat 0. They also splash without splash_radius being set, reaching the unit
// at 15 for half of 18 but not the one at 30.
TEST_F(CombatTest, StarProjectileSplashesOnEverySeat) {
  const std::size_t a = add_unit(UnitType::Square, 0, {1002.0f, 1000.0f});
  const std::size_t b = add_unit(UnitType::Square, 1, {1000.0f, 1015.0f});
  const std::size_t c = add_unit(UnitType::Square, 1, {1000.0f, 1030.0f});
  add_building(BuildingKind::Squarracks, 0, {1500.0f, 1500.0f});
  add_star({1500.0f, 1000.0f}, 300);
  add_projectile({1000.0f, 1000.0f}, 18, 0, false).splash = true;
  add_projectile({1500.0f, 1505.0f}, 18, 0, false).splash = true;  // buildings are never hit
  add_projectile({1500.0f, 1005.0f}, 18, 0, false).splash = true;  // nor stars
  fly();
  EXPECT_EQ(units[a].hp, 100 - 18);
  EXPECT_EQ(units[b].hp, 100 - 9);
  EXPECT_EQ(units[c].hp, 100);
  EXPECT_EQ(buildings[0].hp, 1500);
  EXPECT_EQ(stars[0].hp, 300);
  EXPECT_FALSE(stars[0].aggressor);
}

// Landing damage is pooled like melee damage: 12 + 12 = 24 less 5 armor is 19. Reducing each hit
// separately would give 14.
TEST_F(CombatTest, TwoHitsOnOneUnitTakeArmorOnce) {
  const std::size_t u = add_unit(UnitType::Square, 1, {500.0f, 500.0f});
  buffs[1].armor[static_cast<std::size_t>(UnitType::Square)] = 5;
  add_projectile({502.0f, 500.0f}, 12, 0, true);
  add_projectile({498.0f, 500.0f}, 12, 0, true);
  fly();
  EXPECT_EQ(units[u].hp, 100 - 19);
}

// One projectile lands while the other still has ticks left, so removal has to pick out the landed
// one only. ticks_total stays at 3 while ticks_left counts down, which keeps the full flight
// length available.
TEST_F(CombatTest, FlightAdvancesAndRemovesOnlyLanded) {
  Projectile& p = add_projectile({100.0f, 100.0f}, 12, 0, true);
  p.vel = {6.6675f, 0.0f};
  p.ticks_left = 3;
  p.ticks_total = 3;
  add_projectile({1900.0f, 1900.0f}, 12, 0, true);
  fly();
  ASSERT_EQ(projectiles.size(), 1u);
  EXPECT_EQ(projectiles[0].prev_pos, (Vec2{100.0f, 100.0f}));
  EXPECT_EQ(projectiles[0].pos, (Vec2{100.0f + 6.6675f, 100.0f}));
  EXPECT_EQ(projectiles[0].ticks_left, 2u);
  EXPECT_EQ(projectiles[0].ticks_total, 3u);
  fly();
  fly();
  EXPECT_TRUE(projectiles.empty());
}

// Flight leaves the dead unit in place at 5 - 12 = -7, so its index still works afterwards.
// Removal waits for the melee phase, even when no blow is struck there.
TEST_F(CombatTest, ProjectileKillsAreRemovedOnlyByMelee) {
  const std::size_t u = add_unit(UnitType::Circle, 1, {500.0f, 500.0f});
  units[u].hp = 5;
  add_projectile({500.0f, 500.0f}, 12, 0, true);
  fly();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[u].hp, -7);
  melee();
  EXPECT_TRUE(units.empty());
}

}  // namespace
}  // namespace kestavor
