// The machinery both Python game classes share to advance a Game: the one-tick driver
// (external then AI commands queued, one tick, every seat's fog, every seat's slot table), the
// built-in AI's turn for the seats it drives, which seats those are, the per-seat slot tables
// that pin units to action and observation rows, and the finishing order of the seats.
//
// Reads and writes only the Game and the per-seat records the caller owns (slot tables and
// AI states); touches no Python object, so it is plain C++ and tested as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "game.h"
#include "simple_ai.h"
#include "types.h"

namespace kestavor {

// One seat's unit rows: rows[r] is the id of the unit in row r, or 0 for an empty row (no
// unit ever has id 0). After every refresh each non-zero row holds a living unit of the seat,
// each unit stands in at most one row, a unit keeps its row until it dies, and when the seat
// has more units than rows the ones without a row are its most recently spawned.
struct SlotTable {
  std::vector<EntityId> rows;

  // What refresh_slot_table keeps between calls so that a refresh is one merge of the seat's
  // units (ascending ids in spawn order) with the occupied rows: the indices of the non-zero
  // rows, sorted by the id they hold. It describes `rows` only if it names every non-zero row
  // once, with strictly ascending ids; each refresh checks that before using it and otherwise
  // takes the general path, so code that writes `rows` directly needs no care.
  std::vector<std::uint32_t> by_id;
  // Buffers of one refresh, kept only to reuse their storage.
  std::vector<std::uint32_t> kept;
  std::vector<std::uint32_t> dropped;
  std::vector<std::uint32_t> merged;
  std::vector<EntityId> unslotted;

  static SlotTable empty(std::size_t row_count) {
    SlotTable t;
    t.rows.assign(row_count, 0);
    return t;
  }
};

// Whether table.by_id names every non-zero row exactly once, in strictly ascending id order
// (the form refresh_slot_table keeps it in).
bool by_id_matches_rows(const SlotTable& table);

// Seats by number; membership tests only, its iteration order never matters.
using SeatSet = std::unordered_set<std::size_t>;

// Drops the rows of units that are gone, then gives every unslotted unit of the seat, in
// spawn order, the lowest free row; units find no row once the table is full. Time linear in
// units plus rows.
void refresh_slot_table(SlotTable& table, const std::vector<Unit>& units, std::size_t seat);

// The seats the built-in AI drives in a KestavorEnv, ascending and without duplicates: the
// listed seats below seat_count when a list was given (an empty list means none), otherwise
// every seat but 0 when there are more than two seats or builtin_ai is set.
std::vector<std::size_t> ai_seat_list(const std::optional<std::vector<std::size_t>>& ai_seats,
                                      bool builtin_ai, std::size_t seat_count);

// n absent entries, then a fresh AiState for each listed seat below n.
std::vector<std::optional<AiState>> new_ai_states(std::size_t n,
                                                  const std::vector<std::size_t>& seats);

// Appends the built-in AI's commands for every seat below n, in ascending order, that has an
// AiState and is not in `skip`. Fewer than n states is an InternalFault.
void drive_ai_seats(Game& game, std::vector<std::optional<AiState>>& states, std::size_t n,
                    const SeatSet& skip, std::vector<PlayerCommand>& out);

// One tick: queue `external` then `ai` (both consumed), run the tick (nothing on a finished
// game), then fog of seats 0..n-1 (revealed when no_fow) and then their slot tables; the last
// two also on a finished game. Fewer than n tables is an InternalFault.
void advance_tick(Game& game, std::vector<SlotTable>& tables, std::size_t n, bool no_fow,
                  std::vector<PlayerCommand>&& external, std::vector<PlayerCommand>&& ai);

// Competition ranking of seats 0..count-1 (1 = best, capped at 255): seats alive under the
// win condition and not folded share rank 1, then eliminated seats by elimination tick (later
// ranks better), and a seat with no elimination tick that is folded or dead ranks last.
std::vector<std::uint8_t> compute_finishing_ranks(const SeatSet& folded, const Game& game,
                                                  std::size_t count);

}  // namespace kestavor
