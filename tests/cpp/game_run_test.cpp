// Whole games run tick by tick: determinism of the checksum log, the behaviour of a finished
// game, and the invariants every tick must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "game.h"
#include "map.h"
#include "pathfinding.h"
#include "scripted_game.h"

namespace kestavor {
namespace {

// Every producer spawning, and every few hundred ticks each seat's idle units attack-move
// toward the next seat's base.
struct Script {
  std::uint64_t seed = 11;
  std::size_t seats = 2;
  Tick ticks = 2400;
  Tick wave_every = 300;
  float wave_offset = 0.0f;  // shifts every wave target: a different command, another game
};

void queue_script_tick(Game& g, const Script& s) {
  queue_standard_script(g, s.wave_every, s.wave_offset);
}

Game start(const Script& s) {
  Game g = Game::create(s.seed, s.seats, standard_terrain_config(false, false), ScenarioConfig{},
                        2500.0f, 2500.0f);
  // Starting hematite alone pays for a handful of units; a base income keeps production going.
  for (std::size_t seat = 0; seat < s.seats; ++seat) g.economy[seat].base_income = 8;
  g.start_recording();
  return g;
}

std::vector<ChecksumEntry> run(const Script& s) {
  Game g = start(s);
  for (Tick t = 0; t < s.ticks; ++t) {
    queue_script_tick(g, s);
    g.run_tick();
    for (std::size_t seat = 0; seat < g.num_players; ++seat) g.update_fow(seat);
  }
  return g.take_checksums();
}

TEST(GameRun, SameSeedAndCommandsGiveSameChecksums) {
  const Script s;
  const std::vector<ChecksumEntry> a = run(s);
  const std::vector<ChecksumEntry> b = run(s);
  ASSERT_EQ(a.size(), s.ticks / 24);
  EXPECT_EQ(a.front().first, 24u);
  EXPECT_EQ(a, b);

  Script moved = s;
  moved.wave_offset = 40.0f;
  const std::vector<ChecksumEntry> c = run(moved);
  ASSERT_EQ(c.size(), a.size());
  // The first wave is queued at tick 300: everything before it agrees, something after not.
  EXPECT_EQ(c[0], a[0]);
  EXPECT_EQ(c[11], a[11]);
  EXPECT_NE(c, a);
}

TEST(GameRun, UnitsNeverRestOnBlockedCellsAndIdsStayUnique) {
  for (std::size_t seats : {2u, 4u}) {
    Script s;
    s.seats = seats;
    s.seed = 5 + seats;
    Game g = start(s);
    for (Tick t = 0; t < 1500; ++t) {
      queue_script_tick(g, s);
      g.run_tick();
      std::set<EntityId> ids;
      for (const Unit& u : g.units) {
        ASSERT_TRUE(ids.insert(u.id).second);
        ASSERT_TRUE(is_walkable(g.map, g.map.col_of(u.pos.x), g.map.row_of(u.pos.y)))
            << "unit " << u.id << " at tick " << g.tick;
        ASSERT_GT(u.hp, 0);
        ASSERT_LT(u.id, g.next_id);
      }
    }
    EXPECT_FALSE(g.units.empty());
  }
}

TEST(GameRun, FinishedGameChangesNothing) {
  Game g = start(Script{});
  g.outcome = GameOutcome::winner(1);
  g.queue_commands({{0, HaltUnit{1}}});
  g.queue_ai_commands({{1, ToggleSpawn{8, true}}, {1, EliminatePlayer{1}}});
  g.buffs[0].pending_hematite = 50;
  const std::uint64_t before = g.checksum();
  SeededRng rng = g.rng;
  const std::size_t frames = g.recorded_frames->size();
  g.run_tick();
  EXPECT_EQ(g.tick, 0u);
  EXPECT_EQ(g.commands.size(), 1u);
  EXPECT_EQ(g.ai_commands.size(), 2u);
  EXPECT_EQ(g.buildings.size(), 16u);
  EXPECT_FALSE(g.buildings[8].spawn_toggle);
  EXPECT_EQ(g.buffs[0].pending_hematite, 50);
  EXPECT_EQ(g.hematite[0], 200);
  EXPECT_EQ(g.outcome, GameOutcome::winner(1));
  EXPECT_EQ(g.recorded_frames->size(), frames);
  EXPECT_TRUE(g.checksums->empty());
  EXPECT_EQ(g.rng.next_u32(), rng.next_u32());
  EXPECT_EQ(g.checksum(), before);
}

TEST(GameRun, SkirmishEndsWhenOneSideIsWipedOut) {
  ScenarioConfig sc;
  sc.win_condition = WinCondition::EliminateAllUnits;
  sc.starting_units_per_player = 8;
  Game g = Game::create(3, 2, standard_terrain_config(true, false), sc, 2500.0f, 2500.0f);
  // Seat 1's squares all walk into seat 0's; seat 0 gets a head start of numbers.
  for (Unit& u : g.units)
    if (u.owner == 1 && u.id % 2 == 0) u.hp = 1;
  g.queue_commands(attack_wave(g));
  Tick t = 0;
  while (g.outcome.is_in_progress() && t < 6000) {
    g.run_tick();
    ++t;
  }
  ASSERT_FALSE(g.outcome.is_in_progress());
  EXPECT_EQ(g.outcome, GameOutcome::winner(0));
  EXPECT_TRUE(g.eliminated_at[1].has_value());
}

}  // namespace
}  // namespace kestavor
