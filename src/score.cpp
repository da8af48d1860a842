// Scores and leader detection. Sums run in list order in 32-bit floats; scores and the leader
// reach observations, the betting decision and the AI, so they follow the same exact rules as
// the rest of the state.
#include "score.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fault.h"
#include "numeric.h"

namespace kestavor {
namespace {

std::uint32_t level_sum(const Building& b) {
  std::uint32_t sum = 0;
  for (std::uint32_t level : b.upgrades) sum += level;
  return sum;
}

std::size_t seat_slot(Seat owner) {
  check_invariant(owner < kMaxPlayers, "owner seat out of range");
  return owner;
}

// Per seat, from live units, live buildings and controlled nodes. Strength and scores add the
// same things in different number forms (an integer count converted once, or floats added one
// by one), so both forms are kept.
struct SeatTotals {
  std::array<std::uint32_t, kMaxPlayers> unit_count = {};
  std::array<float, kMaxPlayers> unit_points = {};  // 1.0 per unit
  std::array<std::uint32_t, kMaxPlayers> level_count = {};
  std::array<float, kMaxPlayers> level_points = {};  // each building's level sum as a float
  std::array<float, kMaxPlayers> richness = {};
};

SeatTotals seat_totals(const Game& g) {
  SeatTotals t;
  for (const Unit& u : g.units) {
    if (u.hp <= 0) continue;
    const std::size_t s = seat_slot(u.owner);
    t.unit_count[s] += 1;
    t.unit_points[s] += 1.0f;
  }
  for (const Building& b : g.buildings) {
    if (b.hp <= 0) continue;
    const std::size_t s = seat_slot(b.owner);
    const std::uint32_t levels = level_sum(b);
    t.level_count[s] += levels;
    t.level_points[s] += static_cast<float>(levels);
  }
  for (const ResourceNode& n : g.map.resource_nodes) {
    if (n.controlled_by) t.richness[seat_slot(*n.controlled_by)] += n.richness;
  }
  return t;
}

// Strength of a seat in the game from its totals.
float strength_of(const SeatTotals& t, std::size_t s) {
  const float u = static_cast<float>(t.unit_count[s]);
  const float k = static_cast<float>(t.level_count[s]);
  const float r = t.richness[s];
  return (u + 5.0f * k) + (r + r);
}

// Each seat's share of the best seat's value, times 100; all 0 when nobody has any.
std::array<float, kMaxPlayers> normalised(const std::array<float, kMaxPlayers>& v) {
  float m = 0.0f;
  for (float x : v) {
    if (x > m) m = x;
  }
  std::array<float, kMaxPlayers> out = {};
  if (!(m > 0.0f)) return out;
  for (std::size_t s = 0; s < kMaxPlayers; ++s) out[s] = v[s] / m * 100.0f;
  return out;
}

float median_of_sorted(const std::vector<float>& v) {
  const std::size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) * 0.5f;
}

}  // namespace

float seat_strength(const Game& game, std::size_t seat) {
  if (seat >= game.num_players) return 0.0f;
  return strength_of(seat_totals(game), seat);
}

std::vector<float> collect_other_seat_values(std::size_t top, std::span<const float> strengths) {
  std::vector<float> out;
  out.reserve(strengths.size());
  for (std::size_t s = 0; s < strengths.size(); ++s) {
    if (s != top) out.push_back(strengths[s]);
  }
  return out;
}

namespace {

void update_leader_from(Game& game, const SeatTotals& totals) {
  if (game.num_players <= 2) {
    game.runaway_leader.reset();
    return;
  }
  check_invariant(game.num_players <= kMaxPlayers, "seat count above the seat limit");
  std::vector<float> strengths(game.num_players);
  for (std::size_t s = 0; s < game.num_players; ++s) strengths[s] = strength_of(totals, s);

  std::size_t top = 0;
  float best = 0.0f;
  for (std::size_t s = 0; s < strengths.size(); ++s) {
    if (strengths[s] > best) {
      best = strengths[s];
      top = s;
    }
  }
  if (!(best > 0.0f)) {
    game.runaway_leader.reset();
    return;
  }

  std::vector<float> others = collect_other_seat_values(top, strengths);
  std::stable_sort(others.begin(), others.end(), [](float a, float b) {
    check_invariant(a == a && b == b, "NaN strength in the leader median");
    return a < b;
  });
  if (std::none_of(others.begin(), others.end(), [](float v) { return v > 0.0f; })) {
    game.runaway_leader.reset();
    return;
  }
  const float median = median_of_sorted(others);
  const float ratio = median > 0.0f ? best / median : std::numeric_limits<float>::infinity();

  const Seat t = static_cast<Seat>(top);
  const bool keeps = game.runaway_leader && *game.runaway_leader == t;
  const float threshold = keeps ? kLeaderKeepRatio : kLeaderSetRatio;
  if (ratio >= threshold) {
    game.runaway_leader = t;
  } else {
    game.runaway_leader.reset();
  }
}

std::array<std::uint32_t, kMaxPlayers> compute_scores_from(const Game& game,
                                                           const SeatTotals& totals) {
  std::array<float, kMaxPlayers> items = {};
  for (std::size_t s = 0; s < game.num_players; ++s) {
    items[s] = static_cast<float>(game.buffs[s].collected_items.size());
  }
  // Only seats in the game take part, including in each component's maximum.
  std::array<float, kMaxPlayers> units = {}, levels = {}, richness = {};
  for (std::size_t s = 0; s < game.num_players; ++s) {
    units[s] = totals.unit_points[s];
    levels[s] = totals.level_points[s];
    richness[s] = totals.richness[s];
  }
  const auto nu = normalised(units);
  const auto nl = normalised(levels);
  const auto nr = normalised(richness);
  const auto ni = normalised(items);

  std::array<std::uint32_t, kMaxPlayers> scores = {};
  for (std::size_t s = 0; s < game.num_players; ++s) {
    const float total = roundf(((nu[s] + nl[s]) + nr[s]) + ni[s]);
    scores[s] = total < 0.0f ? 0u : trunc_u32(total);
  }
  return scores;
}

}  // namespace

void update_leader(Game& game) {
  if (game.num_players <= 2) {
    game.runaway_leader.reset();
    return;
  }
  check_invariant(game.num_players <= kMaxPlayers, "seat count above the seat limit");
  update_leader_from(game, seat_totals(game));
}

std::array<std::uint32_t, kMaxPlayers> compute_scores(const Game& game) {
  check_invariant(game.num_players <= kMaxPlayers, "seat count above the seat limit");
  return compute_scores_from(game, seat_totals(game));
}

void update_scores_and_leader(Game& game) {
  check_invariant(game.num_players <= kMaxPlayers, "seat count above the seat limit");
  const SeatTotals totals = seat_totals(game);
  game.scores = compute_scores_from(game, totals);
  update_leader_from(game, totals);
}

}  // namespace kestavor
