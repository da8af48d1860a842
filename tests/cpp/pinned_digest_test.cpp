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
#include "scripted_game.h"
#include "simple_ai.h"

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

// How the seats are played: a fixed script (producers on, attack-move waves, base income 8)
// or the built-in AI on every seat from the first tick, driven as the Python classes drive it
// (the AI lists queued, the tick, every seat's fog).
enum class Driver { Script, Ai };

struct PinnedGame {
  const char* name;
  Driver driver;
  std::uint64_t seed;
  std::size_t seats;
  bool symmetric;
  Tick ticks;
  std::uint32_t skirmish_per_seat;  // 0: standard bases
  std::uint64_t digest;
};

std::ostream& operator<<(std::ostream& os, const PinnedGame& p) { return os << p.name; }

Game start(const PinnedGame& p) {
  ScenarioConfig sc;
  if (p.skirmish_per_seat > 0) {
    sc.win_condition = WinCondition::EliminateAllUnits;
    sc.starting_units_per_player = p.skirmish_per_seat;
  }
  Game g = Game::create(p.seed, p.seats, standard_terrain_config(false, p.symmetric), sc,
                        kWorldWidth, kWorldHeight);
  if (p.driver == Driver::Ai) {
    for (std::size_t s = 0; s < g.num_players; ++s) g.update_fow(s);
  } else if (p.skirmish_per_seat == 0) {
    for (std::size_t s = 0; s < p.seats; ++s) g.economy[s].base_income = 8;
  }
  return g;
}

void queue_script_tick(Game& g, const PinnedGame& p) {
  if (p.skirmish_per_seat == 0) {
    queue_standard_script(g);
  } else if (g.tick == 0) {
    g.queue_commands(attack_wave(g));
  }
}

// Every seat's AI decision for this tick, queued; the sizes of the lists go into the digest.
void queue_ai_tick(Game& g, std::vector<AiState>& ai, std::vector<PlayerCommand>& list, Digest& d) {
  list.clear();
  for (std::size_t s = 0; s < g.num_players; ++s) {
    const std::vector<PlayerCommand> c = simple_ai_decide(g, static_cast<Seat>(s), ai[s]);
    d.u64(c.size());
    list.insert(list.end(), c.begin(), c.end());
  }
  g.queue_ai_commands(list);
}

// One tick's state after the tick and every seat's fog update.
void fold_tick(Digest& d, const Game& g) {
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

void fold_end(Digest& d, const Game& g) {
  d.u64(g.tick);
  d.u64(static_cast<std::uint64_t>(g.outcome.kind));
  d.u64(g.outcome.seat);
}

std::uint64_t run_digest(const PinnedGame& p) {
  Game g = start(p);
  std::vector<AiState> ai(g.num_players);
  std::vector<PlayerCommand> list;
  Digest d;
  while (g.tick < p.ticks && g.outcome.is_in_progress()) {
    if (p.driver == Driver::Ai) {
      queue_ai_tick(g, ai, list, d);
    } else {
      queue_script_tick(g, p);
    }
    g.run_tick();
    for (std::size_t s = 0; s < g.num_players; ++s) g.update_fow(s);
    fold_tick(d, g);
  }
  fold_end(d, g);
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
    ::testing::Values(
        PinnedGame{"Standard2", Driver::Script, 7, 2, false, 3000, 0, 0x63b9a543ba8a15dfull},
        PinnedGame{"Standard4", Driver::Script, 9, 4, false, 2400, 0, 0xedef3b9a9dd18ebaull},
        PinnedGame{"Skirmish200", Driver::Script, 7, 2, false, 3000, 200, 0x9ecb58cd4118a505ull},
        PinnedGame{"Ai2", Driver::Ai, 1, 2, false, 20000, 0, 0xaec8cfa4d3379bb1ull},
        PinnedGame{"Ai4", Driver::Ai, 3, 4, false, 8000, 0, 0x933429da3f0ffaa1ull},
        PinnedGame{"Ai8", Driver::Ai, 5, 8, false, 5000, 0, 0x4d0d65a085009944ull},
        PinnedGame{"Ai2Symmetric", Driver::Ai, 2, 2, true, 20000, 0, 0x25c7e20f4b25a572ull},
        PinnedGame{"AiSkirmish50", Driver::Ai, 4, 2, false, 3000, 50, 0x9c3e95a5414ccb9eull},
        PinnedGame{"AiSkirmish200", Driver::Ai, 6, 2, false, 2000, 200, 0xb77bf5f9d640b3dfull},
        PinnedGame{"AiSkirmish500", Driver::Ai, 8, 2, false, 1500, 500, 0x8cbbe6320d947fc0ull}),
    [](const ::testing::TestParamInfo<PinnedGame>& info) { return info.param.name; });

}  // namespace
}  // namespace kestavor
