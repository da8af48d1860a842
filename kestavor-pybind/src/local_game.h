// The `LocalGame` class: an offline game of two to eight seats in which each seat is played
// either by the built-in AI or by Python code sending command dictionaries, and observed
// through the same per-seat BotGameObs JSON that a live match server sends to bots. Around its
// one Game (owned from construction to destruction, never recording) it keeps the seats' slot
// tables and AI states, the commands submitted since the last step, and each seat's item
// mulligan: its own generator and its hand of dealt items.
//
// The state struct and its operations are plain C++ and touch no Python object; local_game.cpp
// holds the Python type, which converts arguments, takes the access guard and calls these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "classes.h"
#include "driver.h"
#include "game.h"
#include "map.h"
#include "rng.h"
#include "simple_ai.h"
#include "star.h"
#include "types.h"

namespace kestavor::py {

inline constexpr std::size_t kLocalGameSlotRows = 512;
inline constexpr std::size_t kMulliganHandSize = 5;
// Seat k's mulligan generator is seeded with seed + k * this (wrapping), so every seat's hand
// depends only on the seed and on that seat's own draws.
inline constexpr std::uint64_t kMulliganSeedStride = 0x11111111ULL;

// The constructor's arguments once converted and checked.
struct LocalGameOptions {
  std::size_t num_players = 2;  // as given; clamped to 2..8 by create
  std::uint64_t seed = 0;
  std::vector<std::size_t> ai_seats;
  bool flat_terrain = false;
  bool symmetric_map = false;
  std::optional<std::size_t> resource_nodes;
  std::optional<std::uint32_t> star_count;
  std::optional<std::int32_t> starting_resources;
  bool no_fow = false;
};

// State of one LocalGame object.
struct LocalGame {
  Game game;
  std::vector<SlotTable> slot_tables;             // one per seat, 512 rows each
  std::vector<std::optional<AiState>> ai_states;  // present for the AI-driven seats
  std::vector<PlayerCommand> pending;             // submitted since the last step, in order
  std::vector<SeededRng> seat_rngs;               // each seat's mulligan generator
  std::vector<std::vector<Item>> hands;           // empty until the first deal
  std::size_t num_players = 2;                    // 2..8
  bool no_fow = false;

  // The game at tick 0 with every seat's fog computed (or revealed), no pending commands and
  // empty hands.
  static LocalGame create(const LocalGameOptions& options);

  // One tick: the pending commands, then an EliminatePlayer for every folded seat below the
  // seat count that still owns a unit or a building; the AI plays its seats that did not fold.
  // Returns the outcome after the tick (a finished game does not advance).
  GameOutcome step(const SeatSet& folded);

  // The seat's BotGameObs as compact JSON. A seat of 8 or more is an internal fault.
  std::string observe(std::size_t seat) const;

  // The seat's visible grid, row by row, or all ones when it was never computed. A seat of 8
  // or more is an internal fault.
  std::vector<std::uint8_t> fow(std::size_t seat) const;

  // True when the seat is not alive under the game's win condition (every seat of 8 or more).
  bool is_defeated(std::size_t seat) const;

  std::vector<std::uint8_t> finishing_ranks(const SeatSet& folded) const;

  // Five fresh items per seat, in seat order, from the seat's own generator; replaces hands.
  void mulligan_deal();
  // Rerolls the hand positions in the given order (a repeated index again, an index past the
  // hand skipped without a draw). A seat at or beyond the seat count changes nothing; returns
  // whether the seat plays.
  bool mulligan_reroll(std::size_t seat, const std::vector<std::size_t>& indices);
  // Applies every hand to its seat's buffs, item by item; the hands stay, so a second call
  // applies them again.
  void mulligan_apply();
};

// The map generation settings of a LocalGame.
TerrainConfig local_game_terrain_config(const LocalGameOptions& options);

// The winner's seat, or -1 while the game runs and after a draw.
std::int32_t outcome_winner_slot(const GameOutcome& outcome);

// The item dictionary {kind_id, unit_type, value_f, value_i, rarity}: the payload fields the
// item's kind does not carry hold 255, 0.0 and 0.
Ref item_to_dict(const Item& item);
// One list per seat, each a list of item dictionaries in hand order.
Ref hands_to_list(const std::vector<std::vector<Item>>& hands);

template <>
ClassDef& class_def<LocalGame>();

// The Game of a LocalGame object, for module functions that read it (ai_bet_action). `self`
// must be a LocalGame on which the caller holds a guard.
const Game* local_game_game(PyObject* self);

}  // namespace kestavor::py
