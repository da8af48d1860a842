/*
 * Checks the star behaviour functions by calling them directly on a hand-built world, not through
 * whole ticks. A test fills StarWorld, rebuilds the unit grid, runs leash, move, melee, volley or
 * pulse, and reads the outcome from the game's star, unit and projectile lists. The functions
 * share the star's aggressor and cooldown fields, which some tests set by hand to start in
 * mid-cycle. The grid is a snapshot of unit positions, so it has to be rebuilt after units are
 * placed or moved.
 */
#include "star.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "combat.h"
#include "entity.h"
#include "fault.h"
#include "game.h"
#include "map.h"

namespace kestavor {
namespace {

// A flat two-seat map with nothing on it; stars and units are placed by each test.
struct StarWorld {
  Game g;
  StarWorld() {
    Map map = generate_map(3, 2, standard_terrain_config(true, false), 2500.0f, 2500.0f);
    g = Game::from_map(std::move(map), 3);
    g.buildings.clear();
    g.stars.clear();
  }
  // The returned reference points into g.stars and can dangle once another star is added, so use
  // it before the next add_star call.
  Star& add_star(StarTier tier, Vec2 pos, std::optional<Seat> aggressor) {
    g.stars.push_back(make_star(pos, tier, 100 + static_cast<EntityId>(g.stars.size())));
    g.stars.back().aggressor = aggressor;
    return g.stars.back();
  }
  void add_unit(Seat owner, Vec2 pos) {
    Unit u;
    u.id = 500 + static_cast<EntityId>(g.units.size());
    u.owner = owner;
    u.pos = pos;
    u.hp = 100;
    g.units.push_back(u);
  }
  void regrid() { g.unit_grid_moved.rebuild_units(g.units); }
  void set_terrain(Vec2 p, Terrain t) {
    g.map.terrain[g.map.index(g.map.col_of(p.x), g.map.row_of(p.y))] = t;
  }
};

TEST(StarLeash, ReleasesWhenAggressorLeavesHome) {
  StarWorld w;
  w.add_star(StarTier::Weak, {1000.0f, 1000.0f}, 1);
  w.add_unit(1, {1201.0f, 1000.0f});  // 201 from home
  w.add_unit(0, {1010.0f, 1000.0f});  // another seat, near: irrelevant
  w.regrid();
  star_leash(w.g.stars, w.g.units, w.g.unit_grid_moved);
  EXPECT_FALSE(w.g.stars[0].aggressor);

  w.g.stars[0].aggressor = 1;
  w.g.units[0].pos = {1200.0f, 1000.0f};  // exactly 200
  w.regrid();
  star_leash(w.g.stars, w.g.units, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].aggressor, std::optional<Seat>(1));
}

TEST(StarLeash, ReleasedStarWalksHomeInTheSameTick) {
  StarWorld w;
  Star& s = w.add_star(StarTier::Weak, {1000.0f, 1000.0f}, 1);
  // The star stands 30 from home, so the unit at y 1201 is 171 from the star but 201 from home.
  // The leash measures from home and lets go; the move that follows then steps back from 1030 to
  // 1029.
  s.pos = {1000.0f, 1030.0f};
  w.add_unit(1, {1000.0f, 1201.0f});  // 201 from home
  w.add_unit(0, {1000.0f, 1040.0f});  // another seat, next to the star
  w.regrid();
  star_leash(w.g.stars, w.g.units, w.g.unit_grid_moved);
  star_move(w.g.stars, w.g.units, w.g.map, w.g.unit_grid_moved);
  EXPECT_FALSE(w.g.stars[0].aggressor);
  EXPECT_EQ(w.g.stars[0].pos, (Vec2{1000.0f, 1029.0f}));
}

TEST(StarMove, ChasesOneUnitPerTickThenStopsInReach) {
  StarWorld w;
  w.add_star(StarTier::Weak, {1000.0f, 1000.0f}, 0);
  w.add_unit(0, {1060.0f, 1000.0f});
  w.regrid();
  star_move(w.g.stars, w.g.units, w.g.map, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].pos, (Vec2{1001.0f, 1000.0f}));
  // Facing is atan2f(dx, -dy): a step along +x gives atan2f(1, -0), a quarter turn.
  EXPECT_EQ(w.g.stars[0].facing, atan2f(1.0f, -0.0f));
  // Nine steps bring the star from 1000 to 1009, 51 from the unit; the other twelve of the 21
  // calls leave it there.
  for (int i = 0; i < 20; ++i) star_move(w.g.stars, w.g.units, w.g.map, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].pos, (Vec2{1009.0f, 1000.0f}));  // 51 from the unit: stays
}

TEST(StarMove, ReturnsHomeAndNeverStepsIntoMountain) {
  StarWorld w;
  Star& s = w.add_star(StarTier::Weak, {1000.0f, 1000.0f}, std::nullopt);
  s.pos = {1000.0f, 1003.0f};
  s.facing = 0.5f;
  w.regrid();
  star_move(w.g.stars, w.g.units, w.g.map, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].pos, (Vec2{1000.0f, 1002.0f}));
  EXPECT_EQ(w.g.stars[0].facing, 0.5f);  // walking home keeps facing
  star_move(w.g.stars, w.g.units, w.g.map, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].pos, (Vec2{1000.0f, 1002.0f}));  // within 2 of home: stays

  // Cells are 20 units wide, so the step from y 1020.5 to 1019.5 crosses an edge into the mountain
  // cell and is dropped whole. The star waits in place and tries again on the next call.
  w.g.stars[0].pos = {1000.0f, 1020.5f};
  w.set_terrain({1000.0f, 1019.5f}, Terrain::Mountain);
  star_move(w.g.stars, w.g.units, w.g.map, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].pos, (Vec2{1000.0f, 1020.5f}));
  star_move(w.g.stars, w.g.units, w.g.map, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].pos, (Vec2{1000.0f, 1020.5f}));
  w.set_terrain({1000.0f, 1019.5f}, Terrain::Ground);  // the way clears: it steps again
  star_move(w.g.stars, w.g.units, w.g.map, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].pos, (Vec2{1000.0f, 1019.5f}));
}

TEST(StarMove, ChaseStepIntoMountainIsSkippedWithFacing) {
  StarWorld w;
  Star& s = w.add_star(StarTier::Weak, {1000.0f, 1000.0f}, 0);
  s.pos = {1000.0f, 999.5f};  // the step to y 1000.5 crosses into the next row of cells
  s.facing = 0.25f;
  w.add_unit(0, {1000.0f, 1100.0f});
  w.set_terrain({1000.0f, 1000.5f}, Terrain::Mountain);
  w.regrid();
  star_move(w.g.stars, w.g.units, w.g.map, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].pos, (Vec2{1000.0f, 999.5f}));
  EXPECT_EQ(w.g.stars[0].facing, 0.25f);
}

TEST(StarMove, NaNChaseDistanceIsAFault) {
  StarWorld w;
  Star& s = w.add_star(StarTier::Weak, {1000.0f, 1000.0f}, 0);
  // NaN makes ordering comparisons false, so a plain range test could quietly pick a branch; the
  // move has to throw instead. The grid is built from units alone and never sees this NaN.
  s.pos = {std::nanf(""), 1000.0f};
  w.add_unit(0, {1000.0f, 1100.0f});
  w.regrid();
  EXPECT_THROW(star_move(w.g.stars, w.g.units, w.g.map, w.g.unit_grid_moved), InternalFault);
}

// Expected health loss from one weak strike by ground height. Flat ground costs 15, a star on a
// hill raises it to 18, a unit on a hill lowers it to 11, and with both on hills it is 15 again.
struct MeleeCase {
  bool star_on_hill;
  bool unit_on_hill;
  std::int32_t loss;
};

class StarMeleeHill : public ::testing::TestWithParam<MeleeCase> {};

TEST_P(StarMeleeHill, WeakStarStrike) {
  StarWorld w;
  const Vec2 home{1010.0f, 1010.0f};
  const Vec2 target{1050.0f, 1010.0f};
  if (GetParam().star_on_hill) w.set_terrain(home, Terrain::Hill);
  if (GetParam().unit_on_hill) w.set_terrain(target, Terrain::Hill);
  w.add_star(StarTier::Weak, home, 0);
  w.add_unit(0, target);
  w.regrid();
  star_melee(w.g.stars, w.g.units, 77, w.g.map, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.units[0].hp, 100 - GetParam().loss);
  EXPECT_EQ(w.g.units[0].last_hit_tick, 77);
  EXPECT_EQ(w.g.stars[0].melee_cooldown, 18);
  star_melee(w.g.stars, w.g.units, 78, w.g.map, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.units[0].hp, 100 - GetParam().loss);
  EXPECT_EQ(w.g.stars[0].melee_cooldown, 17);
}

INSTANTIATE_TEST_SUITE_P(Hills, StarMeleeHill,
                         ::testing::Values(MeleeCase{false, false, 15}, MeleeCase{true, false, 18},
                                           MeleeCase{false, true, 11}, MeleeCase{true, true, 15}));

TEST(StarMelee, StrongSplashHitsEverySeatButNotTheTargetTwice) {
  StarWorld w;
  w.add_star(StarTier::Strong, {1000.0f, 1000.0f}, 1);
  w.add_unit(0, {1030.0f, 1000.0f});  // never attacked the star
  w.add_unit(1, {1020.0f, 1000.0f});  // nearest of the aggressor: the target
  w.add_unit(1, {1000.0f, 1051.0f});  // exactly at reach
  w.add_unit(0, {1000.0f, 1052.0f});  // out of reach
  w.regrid();
  // Reach is 51 and includes the limit. The target loses 40 and takes no splash on top, which
  // would leave 40 instead of 60. The others within reach of the star lose 20, whichever seat owns
  // them.
  star_melee(w.g.stars, w.g.units, 5, w.g.map, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.units[0].hp, 80);
  EXPECT_EQ(w.g.units[1].hp, 60);
  EXPECT_EQ(w.g.units[2].hp, 80);
  EXPECT_EQ(w.g.units[3].hp, 100);
}

TEST(StarVolley, FanByTier) {
  for (StarTier tier : {StarTier::Medium, StarTier::Strong}) {
    StarWorld w;
    w.add_star(tier, {1000.0f, 1000.0f}, 0);
    w.add_unit(0, {1000.0f, 1100.0f});
    w.regrid();
    star_volley(w.g.stars, w.g.units, w.g.projectiles, w.g.map, w.g.unit_grid_moved);
    const std::size_t n = tier == StarTier::Medium ? 2 : 3;
    ASSERT_EQ(w.g.projectiles.size(), n);
    const Vec2 u{0.0f, 1.0f};
    const float half = static_cast<float>(n - 1) * 0.5f;
    for (std::size_t j = 0; j < n; ++j) {
      const Projectile& p = w.g.projectiles[j];
      // The offsets centre the fan: with two shots half is 0.5, giving -0.075 and 0.075; with
      // three it is 1, giving -0.15, 0 and 0.15. The literal angles further down check the same
      // velocities without this formula.
      const Vec2 d = rotate(u, (static_cast<float>(j) - half) * 0.15f);
      EXPECT_EQ(p.vel, (Vec2{6.6675f * d.x, 6.6675f * d.y}));
      EXPECT_EQ(p.damage, tier == StarTier::Medium ? 18 : 30);
      EXPECT_EQ(p.ticks_left, 15u);  // ceil(100 / 6.6675)
      EXPECT_EQ(p.arc_height, 30.0f);
      EXPECT_TRUE(p.splash);
      EXPECT_FALSE(p.is_player);
      EXPECT_EQ(p.splash_radius, 25.0f);
    }
    EXPECT_EQ(w.g.stars[0].ranged_cooldown, 24);
    EXPECT_EQ(w.g.stars[0].facing, atan2f(0.0f, -100.0f));
    const std::vector<float> angles = tier == StarTier::Medium
                                          ? std::vector<float>{-0.075f, 0.075f}
                                          : std::vector<float>{-0.15f, 0.0f, 0.15f};
    for (std::size_t j = 0; j < n; ++j) {
      const Vec2 d = rotate(u, angles[j]);
      EXPECT_EQ(w.g.projectiles[j].vel, (Vec2{6.6675f * d.x, 6.6675f * d.y})) << j;
    }
  }
}

TEST(StarVolley, NoShotWhenStandingOnTargetOrWeak) {
  StarWorld w;
  w.add_star(StarTier::Strong, {1000.0f, 1000.0f}, 0);
  w.add_star(StarTier::Weak, {1000.0f, 1000.0f}, 0);
  w.add_unit(0, {1000.0f, 1000.005f});
  w.regrid();
  // The unit is 0.005 from the strong star, too close to give a direction, so no shot is made and
  // the cooldown stays 0. The weak star adds nothing either, being a tier without a volley.
  star_volley(w.g.stars, w.g.units, w.g.projectiles, w.g.map, w.g.unit_grid_moved);
  EXPECT_TRUE(w.g.projectiles.empty());
  EXPECT_EQ(w.g.stars[0].ranged_cooldown, 0);
}

TEST(StarTiming, MeleeEvery19AndVolleyEvery25Ticks) {
  StarWorld w;
  w.add_star(StarTier::Strong, {1000.0f, 1000.0f}, 0);
  w.add_unit(0, {1000.0f, 1040.0f});
  w.g.units[0].hp = 1000000;
  w.regrid();
  std::vector<Tick> strikes;
  std::vector<Tick> volleys;
  for (Tick k = 0; k < 60; ++k) {
    const std::int32_t hp = w.g.units[0].hp;
    const std::size_t shots = w.g.projectiles.size();
    star_melee(w.g.stars, w.g.units, k, w.g.map, w.g.unit_grid_moved);
    star_volley(w.g.stars, w.g.units, w.g.projectiles, w.g.map, w.g.unit_grid_moved);
    if (w.g.units[0].hp != hp) strikes.push_back(k);
    if (w.g.projectiles.size() != shots) volleys.push_back(k);
  }
  // A strike at tick 0 stores 18, ticks 1 to 18 count it down to 0, and tick 19 strikes again.
  // Volleys store 24 and so repeat after 25.
  EXPECT_EQ(strikes, (std::vector<Tick>{0, 19, 38, 57}));
  EXPECT_EQ(volleys, (std::vector<Tick>{0, 25, 50}));
}

TEST(StarTiming, PulsePeriodByTier) {
  struct Case {
    StarTier tier;
    std::vector<Tick> pulses;
  };
  for (const Case& c :
       {Case{StarTier::Medium, {149, 599, 1049}}, Case{StarTier::Strong, {119, 479, 839, 1199}}}) {
    StarWorld w;
    // Zeroing the starting cooldown lets charging begin at once. Medium then pulses on the 150th
    // call, tick 149, and repeats after 300 calls of cooldown plus 150 of charge, 450 apart.
    // Strong needs 240 plus 120, so its pulses are 360 apart.
    w.add_star(c.tier, {1000.0f, 1000.0f}, 0).pulse_cooldown = 0;
    w.add_unit(0, {1000.0f, 1010.0f});
    w.g.units[0].hp = 1000000;
    w.regrid();
    std::vector<Tick> pulses;
    for (Tick k = 0; k < 1200; ++k) {
      const std::int32_t hp = w.g.units[0].hp;
      star_pulse(w.g.stars, w.g.units, k, w.g.unit_grid_moved);
      if (w.g.units[0].hp != hp) pulses.push_back(k);
    }
    EXPECT_EQ(pulses, c.pulses) << static_cast<int>(c.tier);
  }
}

TEST(StarPulse, StrongPulsesAfter119TicksAndLosesChargeWhenReleased) {
  StarWorld w;
  Star& s = w.add_star(StarTier::Strong, {1000.0f, 1000.0f}, 0);
  s.pulse_cooldown = 0;
  w.add_unit(0, {1000.0f, 1120.0f});  // at the radius
  w.add_unit(1, {1000.0f, 1121.0f});  // just outside
  w.regrid();
  const Tick t = 1000;
  for (Tick k = 0; k < 119; ++k) {
    star_pulse(w.g.stars, w.g.units, t + k, w.g.unit_grid_moved);
    ASSERT_EQ(w.g.units[0].hp, 100) << k;
  }
  EXPECT_EQ(w.g.stars[0].pulse_charge, 119u);
  star_pulse(w.g.stars, w.g.units, t + 119, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.units[0].hp, 30);
  EXPECT_EQ(w.g.units[0].last_hit_tick, static_cast<std::int32_t>(t + 119));
  EXPECT_EQ(w.g.units[1].hp, 100);
  EXPECT_EQ(w.g.stars[0].pulse_charge, 0u);
  EXPECT_EQ(w.g.stars[0].pulse_cooldown, 240);

  w.g.stars[0].pulse_cooldown = 0;
  // Charge counts calls, not tick numbers, so repeating t works. A hundred calls stay short of the
  // 120 that fire.
  for (int k = 0; k < 100; ++k) star_pulse(w.g.stars, w.g.units, t, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].pulse_charge, 100u);
  // Losing the aggressor wipes the stored charge, so when it returns the count restarts at 1 and
  // does not go on to 101.
  w.g.stars[0].aggressor.reset();
  star_pulse(w.g.stars, w.g.units, t, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].pulse_charge, 0u);
  w.g.stars[0].aggressor = 0;
  star_pulse(w.g.stars, w.g.units, t, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].pulse_charge, 1u);
}

TEST(StarPulse, FreshMediumWaitsItsCooldownFirst) {
  StarWorld w;
  w.add_star(StarTier::Medium, {1000.0f, 1000.0f}, 0);
  w.regrid();
  // Three hundred calls use up the starting cooldown without adding charge; the next one begins
  // it. There are no units here, so charging does not wait for somebody in range.
  for (int k = 0; k < 300; ++k) star_pulse(w.g.stars, w.g.units, 0, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].pulse_cooldown, 0);
  EXPECT_EQ(w.g.stars[0].pulse_charge, 0u);
  star_pulse(w.g.stars, w.g.units, 0, w.g.unit_grid_moved);
  EXPECT_EQ(w.g.stars[0].pulse_charge, 1u);
}

}  // namespace
}  // namespace kestavor
