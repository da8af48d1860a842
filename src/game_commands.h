// Helpers of command application that other modules share: the unit index and the slot grid
// of a group order.
// Game::queue_commands, queue_ai_commands and apply_commands themselves are members of Game
// (game.h); they write orders into unit and building records, spend or refund hematite and
// remove an eliminated seat's entities, and nothing else.
#pragma once

#include <cstddef>
#include <vector>

#include "types.h"

namespace kestavor {

struct Game;

// Refills game.unit_index from scratch (each unit's id maps to its index in units; a later unit
// wins on a repeated id) and has commands find units through it.
void rebuild_unit_index(Game& game);
// Prepares how commands find units by id: while the ids strictly increase along units (checked
// here), by binary search over units, leaving unit_index empty; otherwise rebuild_unit_index.
// The tick calls it before applying commands, on ticks that have some; a seat leaving the game
// calls it again, since its units leave the list.
void prepare_unit_lookup(Game& game);

// The centred grid of a group of n units, spacing 20: cols = ceil(sqrt(n)), rows =
// ceil(n / cols), filled row by row.
struct FormationGrid {
  std::size_t cols = 0;
  float half_x = 0.0f;  // (cols - 1) * 0.5
  float half_y = 0.0f;  // (rows - 1) * 0.5

  static FormationGrid of(std::size_t n);
  // Offset of slot i (0-based) from the group's centre.
  Vec2 slot(std::size_t i) const;
};

// All n slot offsets of a group order, in slot order; empty for n = 0.
std::vector<Vec2> formation_offsets(std::size_t n);

}  // namespace kestavor
