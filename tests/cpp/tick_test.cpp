/*
 * Tests the phases of a game tick, first by calling them directly on a nearly empty game and then
 * by running whole ticks to pin their order. The phases pass results through the shared Game
 * object: hematite, spawn progress, the combat lists, elimination stamps, the random generator and
 * the id counter. Whole ticks show commands and income acting before production, pending hematite
 * arriving after it, and the elimination and win checks seeing what combat removed in the same
 * tick. Direct calls to income and star spawning need g.tick set first, because it decides whether
 * they act.
 */
#include "tick.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fault.h"
#include "game.h"
#include "map.h"

namespace kestavor {
namespace {

// A two-seat game on a small flat map with no buildings, units or stars.
Game empty_game(std::size_t seats = 2) {
  Map map = generate_map(1, seats, standard_terrain_config(true, false), 2500.0f, 2500.0f);
  Game g = Game::from_map(std::move(map), 1);
  g.buildings.clear();
  g.stars.clear();
  // The map keeps its own record of the buildings, so it has to be rebuilt after the list is
  // cleared; otherwise it would still describe the removed bases.
  rebuild_building_grid(g.map, g.buildings);
  return g;
}

Building building(Seat owner, BuildingKind kind, Vec2 pos) {
  Building b;
  b.owner = owner;
  b.kind = kind;
  b.pos = pos;
  b.hp = building_max_hp(kind);
  return b;
}

Unit unit(Seat owner, UnitType t, Vec2 pos) {
  Unit u;
  u.owner = owner;
  u.unit_type = t;
  u.pos = pos;
  u.prev_pos = pos;
  u.hp = unit_base_hp(t);
  return u;
}

TEST(ProductionInterval, BySpawnRateLevel) {
  // Levels 5 and 6 both give 15 because the interval has a floor there. The rate multiplier
  // divides: 48 / 2 = 24, and 48 / 4 = 12 is lifted to 15.
  const std::uint32_t want[] = {48, 40, 33, 26, 19, 15, 15};
  for (std::uint32_t level = 0; level < 7; ++level)
    EXPECT_EQ(production_interval(level, 1.0f), want[level]) << level;
  EXPECT_EQ(production_interval(0, 2.0f), 24u);
  EXPECT_EQ(production_interval(0, 4.0f), 15u);  // never below 15
}

TEST(Production, ChargesOnOddProgressAndWaitsWhenBroke) {
  Game g = empty_game();
  g.buildings.push_back(building(0, BuildingKind::Squarracks, {500.0f, 500.0f}));
  g.buildings.back().spawn_toggle = true;
  // Progress 0 is an even step and would cost nothing, yet the producer still waits: it must hold
  // a full charge before it takes a step.
  g.hematite[0] = 2;  // below the charge of 3
  run_production(g);
  EXPECT_EQ(g.buildings[0].spawn_progress, 0u);
  EXPECT_EQ(g.hematite[0], 2);

  g.hematite[0] = 100;
  g.economy[0].cost_mult = 1.5f;  // charge ceil(4.5) = 5
  run_production(g);              // progress 0 -> 1, even: nothing paid
  EXPECT_EQ(g.hematite[0], 100);
  run_production(g);  // progress 1 -> 2, odd: pays 5
  EXPECT_EQ(g.hematite[0], 95);
  EXPECT_EQ(g.buildings[0].spawn_progress, 2u);
}

TEST(Production, MakesUnitAtFirstWalkableProbeWithNextId) {
  Game g = empty_game();
  g.buildings.push_back(building(1, BuildingKind::Circhery, {500.0f, 500.0f}));
  g.buildings.back().spawn_toggle = true;
  // Progress 47 is the last of the 48 steps, so this one call pays the charge, makes the unit and
  // returns progress to 0.
  g.buildings.back().spawn_progress = 47;
  g.buffs[1].hp_mult[1] = 1.5f;
  g.hematite[1] = 10;
  const EntityId id = g.next_id;
  run_production(g);
  ASSERT_EQ(g.units.size(), 1u);
  const Unit& u = g.units[0];
  EXPECT_EQ(u.id, id);
  EXPECT_EQ(g.next_id, id + 1);
  EXPECT_EQ(u.pos, (Vec2{532.0f, 532.0f}));
  EXPECT_EQ(u.unit_type, UnitType::Circle);
  EXPECT_EQ(u.hp, 90);
  EXPECT_EQ(u.facing, atan2f(32.0f, 32.0f) - 1.5707964f);
  EXPECT_EQ(g.buildings[0].spawn_progress, 0u);
  EXPECT_EQ(g.hematite[1], 7);  // progress 47 was odd
}

TEST(Production, AllProbesBlockedFallsBackToNearestWalkableCell) {
  Game g = empty_game();
  // The loops below cover cells 22 to 28 both ways except (25, 25). With cells 20 wide, a probe 32
  // out from 510 lands at 542, in cell 27, which is mountain.
  const Vec2 c{510.0f, 510.0f};  // centre of cell (25, 25)
  // Mountains over the 5x5 cells around the building cover all eight probe points.
  for (std::int32_t r = 22; r <= 28; ++r)
    for (std::int32_t col = 22; col <= 28; ++col)
      if (std::abs(r - 25) >= 1 || std::abs(col - 25) >= 1)
        g.map.terrain[g.map.index(col, r)] = Terrain::Mountain;
  g.buildings.push_back(building(0, BuildingKind::Squarracks, c));
  g.buildings.back().spawn_toggle = true;
  g.buildings.back().spawn_progress = 47;
  g.hematite[0] = 10;
  rebuild_building_grid(g.map, g.buildings);
  run_production(g);
  ASSERT_EQ(g.units.size(), 1u);
  EXPECT_EQ(g.units[0].pos, nearest_walkable_point(g.map, c.x, c.y));
}

TEST(Income, NodesMiningAndProducerRule) {
  Game g = empty_game();
  g.map.resource_nodes = {
      {100.0f, 100.0f, 0.6f, 0}, {200.0f, 200.0f, 1.9f, 0}, {300.0f, 300.0f, 1.0f, 1}};
  g.buildings.push_back(building(0, BuildingKind::Triables, {500.0f, 500.0f}));
  // The Hematite building lifts mining but does not count as a producer; the Triables is what
  // entitles seat 0 to income.
  g.buildings.push_back(building(0, BuildingKind::Hematite, {600.0f, 500.0f}));
  g.buildings.back().upgrades[static_cast<std::size_t>(UpgradeType::MiningRate)] = 2;
  g.economy[0].base_income = 4;
  g.economy[1].base_income = 4;  // seat 1 owns no producer: nothing at all
  g.hematite = {0, 0};
  g.tick = 2;
  run_income(g);
  // m = 1.5: 0.6 * 1.5 = 0.9 -> 0 -> 1; 1.9 * 1.5 = 2.85 -> 2; plus base 4.
  EXPECT_EQ(g.hematite[0], 7);
  EXPECT_EQ(g.hematite[1], 0);
  g.tick = 3;  // odd ticks pay nothing
  run_income(g);
  EXPECT_EQ(g.hematite[0], 7);
}

struct YieldCase {
  const char* name;
  float richness;
  std::uint32_t mining_level;
  float resource_rate_mult;
  std::int32_t income;  // one node's yield through the rate multiplier
};

TEST(Income, NodeYieldTruncatesAndCountsAtLeastOne) {
  // Yield is cut to a whole number per node and lifted to at least 1, and the rate multiplier
  // comes after that. Richness 0.6 gives 0, lifted to 1; richness 1.0 gives 1, times 2.5 is 2.5,
  // paid as 2.
  const YieldCase cases[] = {
      {"BelowOneCountsOne", 0.6f, 0, 1.0f, 1},
      {"TruncatedNotRounded", 1.9f, 0, 1.0f, 1},
      {"MiningRaisesTheYield", 1.9f, 2, 1.0f, 2},  // 1.9 * 1.5 = 2.85
      {"RateAppliesToTheSum", 1.0f, 0, 2.5f, 2},
  };
  for (const YieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    Game g = empty_game();
    g.map.resource_nodes = {{100.0f, 100.0f, c.richness, 0}};
    g.buildings.push_back(building(0, BuildingKind::Squarracks, {500.0f, 500.0f}));
    g.buildings.push_back(building(0, BuildingKind::Hematite, {600.0f, 500.0f}));
    g.buildings.back().upgrades[static_cast<std::size_t>(UpgradeType::MiningRate)] = c.mining_level;
    g.buffs[0].resource_rate_mult = c.resource_rate_mult;
    g.hematite[0] = 0;
    g.tick = 0;
    run_income(g);
    EXPECT_EQ(g.hematite[0], c.income);
  }
}

TEST(ShotRequests, ReadyCirclesThatMayShoot) {
  Game g = empty_game();
  Unit targeted = unit(0, UnitType::Circle, {100.0f, 100.0f});
  // Cooldown 1 drops to 0 inside the call, and the circle may shoot in that same call. It has a
  // destination like the next unit, but having a target lets it fire on the move.
  targeted.attack_cooldown = 1;
  targeted.target_id = 77;
  targeted.dest = Vec2{0.0f, 0.0f};
  Unit moving = unit(0, UnitType::Circle, {200.0f, 100.0f});
  moving.dest = Vec2{0.0f, 0.0f};
  Unit cooling = unit(1, UnitType::Circle, {300.0f, 100.0f});
  cooling.attack_cooldown = 3;
  Unit idle = unit(1, UnitType::Circle, {400.0f, 100.0f});
  Unit square = unit(1, UnitType::Square, {500.0f, 100.0f});
  g.units = {targeted, moving, cooling, idle, square};
  collect_shot_requests(g);
  ASSERT_EQ(g.combat.shots.size(), 2u);
  // The unit field is a position in g.units, not an id; ids are left at their default here. So 3
  // is the idle circle, which files a request even without a target.
  EXPECT_EQ(g.combat.shots[0].unit, 0u);
  EXPECT_EQ(g.combat.shots[0].target_id, std::optional<EntityId>(77));
  EXPECT_EQ(g.combat.shots[0].damage, 12);
  EXPECT_EQ(g.combat.shots[1].unit, 3u);
  EXPECT_TRUE(g.combat.any_target);
  EXPECT_EQ(g.units[0].attack_cooldown, 0u);
  EXPECT_EQ(g.units[2].attack_cooldown, 2u);
}

TEST(Elimination, SimultaneousLossIsDrawWithSameTick) {
  Game g = empty_game(3);
  g.buildings.push_back(building(2, BuildingKind::Circhery, {500.0f, 500.0f}));
  g.tick = 77;
  // Only seat 0 is listed as having lost a building, yet seat 1 falls too: an entry sets off a
  // check of all seats for a producer, and the list is emptied afterwards. Both get the current
  // tick.
  g.combat.destroyed_military.push_back({0});
  run_elimination(g);
  EXPECT_TRUE(g.defeated[0] && g.defeated[1]);
  EXPECT_FALSE(g.defeated[2]);
  EXPECT_EQ(g.eliminated_at[0], std::optional<Tick>(77));
  EXPECT_EQ(g.eliminated_at[1], std::optional<Tick>(77));
  EXPECT_TRUE(g.combat.destroyed_military.empty());
  run_win_check(g);
  EXPECT_EQ(g.outcome, GameOutcome::winner(2));

  g.buildings.clear();
  // With no seat left holding a producer there is nobody to win, so the result is a draw. The
  // outcome is reset first because the earlier call had already named seat 2.
  g.outcome = GameOutcome::in_progress();
  run_win_check(g);
  EXPECT_EQ(g.outcome, GameOutcome::draw());
}

TEST(WinCheck, UnitsConditionAndNever) {
  Game g = empty_game();
  g.win_condition = WinCondition::EliminateAllUnits;
  g.units = {unit(1, UnitType::Square, {100.0f, 100.0f})};
  g.tick = 50;
  run_win_check(g);
  EXPECT_EQ(g.outcome, GameOutcome::winner(1));
  EXPECT_EQ(g.eliminated_at[0], std::optional<Tick>(50));

  Game n = empty_game();
  n.win_condition = WinCondition::Never;
  run_win_check(n);
  EXPECT_TRUE(n.outcome.is_in_progress());
}

TEST(Drops, DeadStarsDropRolledItemsInListOrder) {
  Game g = empty_game();
  g.stars = {make_star({100.0f, 100.0f}, StarTier::Weak, 40),
             make_star({200.0f, 200.0f}, StarTier::Strong, 41),
             make_star({300.0f, 300.0f}, StarTier::Medium, 42)};
  g.stars[0].hp = 0;
  g.stars[2].hp = -5;
  // A copy of the generator replays the expected rolls before the drop runs. The order must match
  // the list, weak then medium; the living strong star must draw nothing, or the final comparison
  // of the two generators would fail.
  SeededRng ref = g.rng;
  const Item a = roll_item(StarTier::Weak, ref);
  const Item b = roll_item(StarTier::Medium, ref);
  // A star counts as dead at 0 health as well as below it. This direct call leaves the list as it
  // was, so drop_dead_star_items still finds the same two.
  const std::vector<DeadStar> dead = collect_dead_stars(g.stars);
  ASSERT_EQ(dead.size(), 2u);
  EXPECT_EQ(dead[0].pos, (Vec2{100.0f, 100.0f}));
  EXPECT_EQ(dead[0].tier, StarTier::Weak);
  EXPECT_EQ(dead[1].tier, StarTier::Medium);
  const EntityId id = g.next_id;
  drop_dead_star_items(g);
  ASSERT_EQ(g.stars.size(), 1u);
  EXPECT_EQ(g.stars[0].id, 41u);
  ASSERT_EQ(g.dropped_items.size(), 2u);
  EXPECT_EQ(g.dropped_items[0].id, id);
  EXPECT_EQ(g.dropped_items[0].pos, (Vec2{100.0f, 100.0f}));
  EXPECT_EQ(g.dropped_items[0].effect.kind, a.effect.kind);
  EXPECT_EQ(g.dropped_items[1].id, id + 1);
  EXPECT_EQ(g.dropped_items[1].rarity, b.rarity);
  EXPECT_EQ(g.rng.next_u32(), ref.next_u32());
}

TEST(Periodic, RegenerationAuraAndPendingHematite) {
  Game g = empty_game();
  g.buildings.push_back(building(0, BuildingKind::Hematite, {500.0f, 500.0f}));
  g.buildings.back().upgrades[static_cast<std::size_t>(UpgradeType::HealingAura)] = 1;
  g.buildings.push_back(building(0, BuildingKind::Squarracks, {700.0f, 500.0f}));
  g.buildings.push_back(building(0, BuildingKind::ArrowTower, {2000.0f, 2000.0f}));
  // Aura centre: mean of the non-tower buildings, (600, 500).
  g.units = {unit(0, UnitType::Square, {600.0f, 620.0f}),
             unit(0, UnitType::Square, {600.0f, 621.0f}),
             unit(1, UnitType::Square, {600.0f, 500.0f})};
  for (Unit& u : g.units) u.hp = 50;
  g.tick = 24;
  run_healing_aura(g);
  EXPECT_EQ(g.units[0].hp, 51);  // exactly 120 away
  EXPECT_EQ(g.units[1].hp, 50);
  EXPECT_EQ(g.units[2].hp, 50);  // another seat's aura does not heal

  g.buffs[0].health_regen = 30;
  g.tick = 30;
  run_regeneration(g);
  EXPECT_EQ(g.units[0].hp, 81);
  run_regeneration(g);
  EXPECT_EQ(g.units[0].hp, 100);  // capped at full

  g.buffs[1].pending_hematite = 1000;
  g.hematite[1] = 5;
  grant_pending_hematite(g);
  EXPECT_EQ(g.hematite[1], 1005);
  // Cleared on payment, so a second call cannot pay the same 1000 again.
  EXPECT_EQ(g.buffs[1].pending_hematite, 0);
}

TEST(Periodic, AuraCentresPerUpgradedHematiteInListOrder) {
  std::vector<Building> bs = {
      building(1, BuildingKind::Hematite, {100.0f, 100.0f}),
      building(0, BuildingKind::Hematite, {0.0f, 0.0f}),
      building(0, BuildingKind::ArrowTower, {900.0f, 900.0f}),  // towers do not count
      building(0, BuildingKind::Circhery, {30.0f, 60.0f}),
      building(1, BuildingKind::Hematite, {700.0f, 700.0f}),  // no aura: no centre of its own
  };
  bs[0].upgrades[static_cast<std::size_t>(UpgradeType::HealingAura)] = 1;
  bs[1].upgrades[static_cast<std::size_t>(UpgradeType::HealingAura)] = 2;
  // Centres follow the upgraded Hematites in the list, so seat 1 comes first. Seat 1 averages
  // (100, 100) and (700, 700) to (400, 400); seat 0 averages (0, 0) and (30, 60) to (15, 30), its
  // tower left out.
  const std::vector<AuraCentre> centres = collect_aura_centres(bs);
  ASSERT_EQ(centres.size(), 2u);
  EXPECT_EQ(centres[0].owner, 1);
  EXPECT_EQ(centres[0].pos, (Vec2{400.0f, 400.0f}));  // both of seat 1's buildings
  EXPECT_EQ(centres[1].owner, 0);
  EXPECT_EQ(centres[1].pos, (Vec2{15.0f, 30.0f}));
}

TEST(StarSpawn, OnlyOnMultiplesOf1200AfterZero) {
  Game g = empty_game();
  g.tick = 0;
  run_star_spawn(g);
  EXPECT_TRUE(g.stars.empty());
  g.tick = 1199;
  run_star_spawn(g);
  EXPECT_TRUE(g.stars.empty());
  g.tick = 1200;
  const EntityId id = g.next_id;
  run_star_spawn(g);
  ASSERT_EQ(g.stars.size(), 1u);
  const Star& s = g.stars[0];
  EXPECT_EQ(s.id, id);
  EXPECT_EQ(s.home, s.pos);
  EXPECT_EQ(s.hp, star_max_hp(s.tier));
  // 160000 is 400 squared: a new star keeps at least 400 units from each spawn position.
  for (const Vec2 sp : g.map.spawn_positions) EXPECT_GE(dist_sq(s.pos, sp), 160000.0f);
}

TEST(StarSpawn, TinyWorldIsFault) {
  Game g = empty_game();
  g.map.world_width = 200.0f;  // the sampling range 100 .. width - 100 is empty
  g.tick = 1200;
  EXPECT_THROW(run_star_spawn(g), InternalFault);
}

// --- Whole ticks: what each phase sees of the earlier ones --------------------------------------

std::size_t find_unit_index(const Game& g, EntityId id) {
  for (std::size_t i = 0; i < g.units.size(); ++i)
    if (g.units[i].id == id) return i;
  // ADD_FAILURE marks the test failed but lets it run on, so the caller still indexes with the
  // returned 0.
  ADD_FAILURE() << "no unit " << id;
  return 0;
}

// A two- or three-seat game on a generated flat map with every base in place.
Game based_game(std::size_t seats) {
  Map map = generate_map(7, seats, standard_terrain_config(true, false), 2500.0f, 2500.0f);
  return Game::from_map(std::move(map), 7);
}

TEST(TickOrder, ProducedUnitsTakeIdsAfterTheMapStarsInBuildingOrder) {
  Game g = based_game(2);
  // Map setup gives eight buildings to each seat, ids 0 to 15, then numbers the stars, so the
  // first free id is 16 plus the star count.
  const auto first = static_cast<EntityId>(16 + g.stars.size());
  ASSERT_EQ(g.next_id, first);
  // Seat 1's Circhery (id 9) and seat 0's Squarracks (id 0) both finish in this tick; the
  // switch-on commands come in before production.
  g.buildings[9].spawn_progress = 47;
  g.buildings[0].spawn_progress = 47;
  g.queue_commands({{1, ToggleSpawn{9, true}}, {0, ToggleSpawn{0, true}}});
  g.run_tick();
  ASSERT_EQ(g.units.size(), 2u);
  EXPECT_EQ(g.units[0].owner, 0);  // building list order, not command order
  EXPECT_EQ(g.units[0].id, first);
  EXPECT_EQ(g.units[1].owner, 1);
  EXPECT_EQ(g.units[1].unit_type, UnitType::Circle);
  EXPECT_EQ(g.units[1].id, first + 1);
  EXPECT_EQ(g.next_id, first + 2);
}

TEST(TickOrder, IncomeIsPaidBeforeProductionAndPendingHematiteAfter) {
  struct Case {
    const char* name;
    std::int32_t base_income;
    std::int32_t pending;
    std::int32_t hematite_after;
    std::uint32_t progress_after;
  };
  // The producer stands at odd progress 1 with no hematite: it needs 3 to go on.
  const Case cases[] = {
      {"IncomeFundsTheCharge", 3, 0, 0, 2},
      {"PendingHematiteComesTooLate", 0, 100, 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game g = empty_game();
    g.win_condition = WinCondition::Never;
    g.buildings.push_back(building(0, BuildingKind::Squarracks, {500.0f, 500.0f}));
    g.buildings.back().spawn_toggle = true;
    g.buildings.back().spawn_progress = 1;
    g.hematite[0] = 0;
    g.economy[0].base_income = c.base_income;
    g.buffs[0].pending_hematite = c.pending;
    // Tick 0 is even and pays income. In the first case 0 + 3 covers the charge of 3, leaving 0
    // hematite and progress 2. In the second the 100 arrives after production has already waited,
    // so progress stays at 1.
    g.run_tick();
    EXPECT_EQ(g.hematite[0], c.hematite_after);
    EXPECT_EQ(g.buildings[0].spawn_progress, c.progress_after);
  }
}

TEST(TickOrder, ExternalAndAiQueuesHaveTheirOwnCaps) {
  Game g = empty_game();
  g.win_condition = WinCondition::Never;
  g.units = {unit(0, UnitType::Square, {500.0f, 500.0f}),
             unit(0, UnitType::Square, {560.0f, 500.0f})};
  g.units[0].id = 500;
  g.units[1].id = 501;
  // Orders for a unit that does not exist still use up places. The external queue takes 24, while
  // the AI queue takes at least 80 of its own, so the limits are not shared. Both queues end up
  // empty, so a dropped order is not kept for the next tick.
  std::vector<PlayerCommand> external(24, PlayerCommand{0, MoveUnit{9999, {900.0f, 900.0f}}});
  external.push_back({0, MoveUnit{500, {1500.0f, 1500.0f}}});  // the 25th: dropped
  std::vector<PlayerCommand> ai(79, PlayerCommand{0, MoveUnit{9999, {900.0f, 900.0f}}});
  ai.push_back({0, MoveUnit{501, {1600.0f, 1600.0f}}});  // the 80th: carried out
  g.queue_commands(external);
  g.queue_ai_commands(ai);
  g.run_tick();
  EXPECT_TRUE(g.commands.empty());
  EXPECT_TRUE(g.ai_commands.empty());
  EXPECT_FALSE(g.units[find_unit_index(g, 500)].dest.has_value());
  ASSERT_TRUE(g.units[find_unit_index(g, 501)].dest.has_value());
  EXPECT_EQ(*g.units[find_unit_index(g, 501)].dest, (Vec2{1600.0f, 1600.0f}));
}

TEST(TickOrder, SelfEliminationEndsATwoSeatGameInTheSameTick) {
  Game g = based_game(2);
  g.tick = 6;
  g.queue_commands({{1, EliminatePlayer{1}}});
  g.run_tick();
  EXPECT_EQ(g.outcome, GameOutcome::winner(0));
  // The command, the stamp and the win check fall in one tick, and the stamp is 6, the number the
  // tick began with.
  EXPECT_EQ(g.eliminated_at[1], std::optional<Tick>(6));
  EXPECT_FALSE(g.defeated[1]);  // no military building was destroyed
  EXPECT_FALSE(g.eliminated_at[0].has_value());
}

TEST(TickOrder, SelfEliminatedSeatIsDefeatedOnTheNextMilitaryLoss) {
  Game g = based_game(3);
  g.tick = 10;
  g.queue_commands({{2, EliminatePlayer{2}}});
  g.run_tick();
  EXPECT_TRUE(g.outcome.is_in_progress());
  EXPECT_EQ(g.eliminated_at[2], std::optional<Tick>(10));
  EXPECT_FALSE(g.defeated[2]);

  g.run_tick();  // tick 11: nothing destroyed, nothing changes
  EXPECT_FALSE(g.defeated[2]);

  // Tick 12: seat 1 loses its Squarracks (hp 0 is removed by combat) but keeps two producers.
  const auto barracks = std::find_if(g.buildings.begin(), g.buildings.end(), [](const Building& b) {
    return b.owner == 1 && b.kind == BuildingKind::Squarracks;
  });
  ASSERT_NE(barracks, g.buildings.end());
  // The iterator must be used before run_tick, which removes the building from the vector and
  // makes the iterator invalid.
  barracks->hp = 0;
  g.run_tick();
  EXPECT_TRUE(g.defeated[2]);
  // The earlier stamp of 10 is overwritten: seat 1's loss starts the check of the seats, which
  // marks seat 2 defeated and stamps it anew.
  EXPECT_EQ(g.eliminated_at[2], std::optional<Tick>(12));
  EXPECT_FALSE(g.defeated[1]);
  EXPECT_FALSE(g.eliminated_at[1].has_value());
  EXPECT_TRUE(g.outcome.is_in_progress());
}

TEST(TickOrder, SimultaneousLossOfEveryProducerIsADraw) {
  Game g = based_game(2);
  g.tick = 40;
  for (Building& b : g.buildings)
    if (is_producer(b.kind)) b.hp = 0;
  g.run_tick();
  EXPECT_EQ(g.outcome, GameOutcome::draw());
  EXPECT_TRUE(g.defeated[0] && g.defeated[1]);
  EXPECT_EQ(g.eliminated_at[0], std::optional<Tick>(40));
  EXPECT_EQ(g.eliminated_at[1], std::optional<Tick>(40));
  // Sixteen buildings less three producers for each of the two seats leaves ten.
  EXPECT_EQ(g.buildings.size(), 10u);  // Hematite and towers stay
  EXPECT_TRUE(g.buildings_dirty);
}

TEST(TickOrder, UpgradeTableTakesTheLaterBuildingOfAKind) {
  Game g = based_game(2);
  const auto weapon = static_cast<std::size_t>(UpgradeType::WeaponDamage);
  g.buildings[0].upgrades[weapon] = 3;  // seat 0's Squarracks
  // The copy brings the id along, so a fresh one is drawn from next_id. It stands later in the
  // list with level 1, and that replaces the 3 in the table: the last one wins, not the highest.
  Building second = g.buildings[0];
  second.id = g.next_id++;
  second.pos = {second.pos.x, second.pos.y + 200.0f};
  second.upgrades[weapon] = 1;
  g.buildings.push_back(second);
  g.run_tick();
  EXPECT_EQ(g.upgrade_table[0][0], 1u);
  EXPECT_EQ(g.upgrade_table[1][0], 0u);
}

TEST(TickOrder, FirstStarSpawnIsInTheTickNumbered1200AndNeverEndsTheGame) {
  Game g = empty_game();
  g.win_condition = WinCondition::Never;
  SeededRng untouched = g.rng;
  g.run_tick();  // tick 0: no spawn and no draw
  EXPECT_TRUE(g.stars.empty());
  EXPECT_EQ(g.rng.next_u32(), untouched.next_u32());

  // run_tick works on the current number and then raises it: this call handles 1199 and leaves
  // 1200, and the next call handles 1200 and spawns.
  g.tick = 1199;
  g.run_tick();
  EXPECT_TRUE(g.stars.empty());
  EXPECT_EQ(g.tick, 1200u);
  g.run_tick();
  EXPECT_EQ(g.stars.size(), 1u);
  EXPECT_TRUE(g.outcome.is_in_progress());  // no seat owns anything, but nobody wins under Never
}

}  // namespace
}  // namespace kestavor
