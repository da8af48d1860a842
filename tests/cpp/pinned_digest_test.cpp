// Whole scripted games folded into one 64-bit digest each and compared with constants recorded
// from a known-good build. Every tick's state checksum, a few unit fields the checksum leaves
// out, the attack-move goals kept across ticks and every seat's visible and explored grids go
// in, so any change of behaviour anywhere in the tick or the fog changes the digest. A change
// that is meant to alter results must re-record the constants (the failure prints the new one);
// a change meant to be behaviour-neutral (speed work) must leave them alone.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

#include "game.h"
#include "map.h"

namespace kestavor {
namespace {

// FNV-1a over 64-bit words; bytes are read eight at a time (with a zero-padded tail).
class Digest {
 public:
  void u64(std::uint64_t v) {
    state_ ^= v;
    state_ *= 1099511628211ull;
    state_ ^= state_ >> 29;
  }
  void f32(float v) { u64(std::bit_cast<std::uint32_t>(v)); }
  void opt_vec(const std::optional<Vec2>& v) {
    u64(v.has_value() ? 1u : 0u);
    if (v) {
      f32(v->x);
      f32(v->y);
    }
  }
  void bytes(const std::vector<std::uint8_t>& b) {
    u64(b.size());
    std::size_t i = 0;
    for (; i + 8 <= b.size(); i += 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, b.data() + i, 8);
      u64(w);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, b.data() + i, b.size() - i);
    u64(tail);
  }
  std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_ = 14695981039346656037ull;
};

struct PinnedGame {
  const char* name;
  std::uint64_t seed;
  std::size_t seats;
  Tick ticks;
  std::uint32_t skirmish_per_seat;  // 0: standard game with producers and waves
  std::uint64_t digest;
};

std::ostream& operator<<(std::ostream& os, const PinnedGame& p) { return os << p.name; }

Game start(const PinnedGame& p) {
  ScenarioConfig sc;
  if (p.skirmish_per_seat > 0) {
    sc.win_condition = WinCondition::EliminateAllUnits;
    sc.starting_units_per_player = p.skirmish_per_seat;
  }
  Game g = Game::create(p.seed, p.seats, standard_terrain_config(false, false), sc, kWorldWidth,
                        kWorldHeight);
  if (p.skirmish_per_seat == 0) {
    for (std::size_t s = 0; s < p.seats; ++s) g.economy[s].base_income = 8;
  }
  return g;
}

// Each seat's units attack-move toward the next seat's spawn point.
std::vector<PlayerCommand> wave(const Game& g) {
  std::vector<PlayerCommand> list;
  for (std::size_t seat = 0; seat < g.num_players; ++seat) {
    AttackMoveGroup group;
    group.target = spawn_position(g.map, (seat + 1) % g.num_players);
    for (const Unit& u : g.units)
      if (u.owner == seat) group.unit_ids.push_back(u.id);
    if (!group.unit_ids.empty()) list.push_back({static_cast<Seat>(seat), group});
  }
  return list;
}

void queue_script_tick(Game& g, const PinnedGame& p) {
  std::vector<PlayerCommand> list;
  if (p.skirmish_per_seat > 0) {
    if (g.tick == 0) list = wave(g);
  } else {
    if (g.tick == 0) {
      for (const Building& b : g.buildings)
        if (is_producer(b.kind)) list.push_back({b.owner, ToggleSpawn{b.id, true}});
    }
    if (g.tick > 0 && g.tick % 300 == 0) list = wave(g);
  }
  if (!list.empty()) g.queue_commands(list);
}

std::uint64_t run_digest(const PinnedGame& p) {
  Game g = start(p);
  Digest d;
  for (Tick t = 0; t < p.ticks && g.outcome.is_in_progress(); ++t) {
    queue_script_tick(g, p);
    g.run_tick();
    for (std::size_t s = 0; s < g.num_players; ++s) g.update_fow(s);
    d.u64(g.checksum());
    d.u64(g.units.size());
    for (const Unit& u : g.units) {
      d.f32(u.facing);
      d.opt_vec(u.dest);
      d.opt_vec(u.return_pos);
      d.u64(u.target_id ? 1ull + *u.target_id : 0ull);
      d.u64(u.attack_moving ? 1u : 0u);
    }
    for (const std::optional<Vec2>& goal : g.attack_move_goals) d.opt_vec(goal);
    for (std::size_t s = 0; s < g.num_players; ++s) {
      d.bytes(g.fow_grids[s]);
      d.bytes(g.explored_grids[s]);
    }
  }
  d.u64(g.tick);
  d.u64(static_cast<std::uint64_t>(g.outcome.kind));
  d.u64(g.outcome.seat);
  return d.value();
}

class PinnedDigest : public ::testing::TestWithParam<PinnedGame> {};

TEST_P(PinnedDigest, WholeGameMatchesRecordedDigest) {
  const PinnedGame& p = GetParam();
  const std::uint64_t got = run_digest(p);
  EXPECT_EQ(got, p.digest) << p.name << " digest 0x" << std::hex << got;
}

INSTANTIATE_TEST_SUITE_P(
    Games, PinnedDigest,
    ::testing::Values(PinnedGame{"Standard2", 7, 2, 3000, 0, 0x998c8702d266b5feull},
                      PinnedGame{"Standard4", 9, 4, 2400, 0, 0x1559dc5b6a99ab1bull},
                      PinnedGame{"Skirmish200", 7, 2, 3000, 200, 0x9ecb58cd4118a505ull}),
    [](const ::testing::TestParamInfo<PinnedGame>& info) { return info.param.name; });

}  // namespace
}  // namespace kestavor
