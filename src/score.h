// The seats' standing, evaluated at the end of every tick: scores from 0 to 400 on four equally
// weighted components (live units, upgrade levels, controlled richness, collected items), and
// the runaway leader of a game of three or more seats, with a higher threshold to become leader
// (1.5 times the median of the others) than to stay leader (1.15). Reads units, buildings,
// resource-node control and collected items; writes nothing but scores and runaway_leader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "game.h"

namespace kestavor {

inline constexpr float kLeaderSetRatio = 1.5f;
inline constexpr float kLeaderKeepRatio = 1.15f;

// (live units + 5 * upgrade levels) + (richness + richness); 0 for a seat outside the game.
float seat_strength(const Game& game, std::size_t seat);

// Sets or clears runaway_leader from the current strengths.
void update_leader(Game& game);

// Eight scores; seats at or above num_players get 0.
std::array<std::uint32_t, kMaxPlayers> compute_scores(const Game& game);

// scores = compute_scores, then update_leader, from one pass over the units, buildings and
// nodes (the end of every tick).
void update_scores_and_leader(Game& game);

// The strengths of every seat except top, in seat order; `strengths` holds one value per seat
// in the game.
std::vector<float> collect_other_seat_values(std::size_t top, std::span<const float> strengths);

}  // namespace kestavor
