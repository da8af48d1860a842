#include "driver.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>

#include "fault.h"

namespace kestavor {

namespace {

// Larger is better: alive and unfolded beats every elimination tick, a later elimination
// beats an earlier one, and no recorded elimination (0) comes last.
std::uint64_t finishing_key(const SeatSet& folded, const Game& game, std::size_t seat) {
  const std::optional<Tick>& eliminated = game.eliminated_at[seat];
  const std::uint64_t by_elimination = eliminated ? std::uint64_t{*eliminated} + 1 : 0;
  if (folded.count(seat) != 0) return by_elimination;
  if (game.seat_alive(seat)) return std::numeric_limits<std::uint64_t>::max();
  return by_elimination;
}

// Gives the ids, in order, the lowest rows that hold 0, until no such row is left; the rows
// filled are appended to `filled` when it is given. Rows only ever fill up here, so the lowest
// free row never moves back and one pass over the rows serves every id.
void fill_free_rows(std::vector<EntityId>& rows, const std::vector<EntityId>& ids,
                    std::vector<std::uint32_t>* filled) {
  std::size_t r = 0;
  for (const EntityId id : ids) {
    while (r < rows.size() && rows[r] != 0) ++r;
    if (r == rows.size()) return;
    rows[r] = id;
    if (filled != nullptr) filled->push_back(static_cast<std::uint32_t>(r));
  }
}

// The refresh as one merge of the seat's units with table.by_id (which must match the rows).
// Needs the seat's units in strictly ascending id order, which spawn order gives (ids only
// grow); returns false, having changed nothing, as soon as they are not.
bool refresh_by_merge(SlotTable& table, const std::vector<Unit>& units, std::size_t seat) {
  std::vector<EntityId>& rows = table.rows;
  const std::vector<std::uint32_t>& by_id = table.by_id;
  table.kept.clear();
  table.dropped.clear();
  table.unslotted.clear();
  std::size_t k = 0;
  EntityId previous = 0;
  for (const Unit& u : units) {
    if (u.owner != seat) continue;
    if (!(u.id > previous)) return false;
    previous = u.id;
    // Rows whose id lies below this unit's can no longer meet a living unit of the seat.
    while (k < by_id.size() && rows[by_id[k]] < u.id) table.dropped.push_back(by_id[k++]);
    if (k < by_id.size() && rows[by_id[k]] == u.id) {
      table.kept.push_back(by_id[k++]);
    } else {
      table.unslotted.push_back(u.id);
    }
  }
  table.dropped.insert(table.dropped.end(), by_id.begin() + static_cast<std::ptrdiff_t>(k),
                       by_id.end());
  // Nothing died and nothing was born: every row is kept, and by_id already names them in order.
  if (table.dropped.empty() && table.unslotted.empty()) return true;
  for (const std::uint32_t r : table.dropped) rows[r] = 0;

  // Kept rows and newly filled rows are each in ascending id order; merged they are by_id.
  const std::size_t kept = table.kept.size();
  fill_free_rows(rows, table.unslotted, &table.kept);
  const auto by_row_id = [&rows](std::uint32_t a, std::uint32_t b) { return rows[a] < rows[b]; };
  const auto middle = table.kept.begin() + static_cast<std::ptrdiff_t>(kept);
  table.merged.clear();
  std::merge(table.kept.begin(), middle, middle, table.kept.end(), std::back_inserter(table.merged),
             by_row_id);
  std::swap(table.by_id, table.merged);
  return true;
}

// The refresh as the rule says it, for any unit list and any rows; afterwards by_id is rebuilt
// from the rows (left empty, so that it does not match, when the rows hold an id twice).
void refresh_by_rule(SlotTable& table, const std::vector<Unit>& units, std::size_t seat) {
  std::unordered_set<EntityId> living;
  for (const Unit& u : units)
    if (u.owner == seat) living.insert(u.id);
  for (EntityId& row : table.rows)
    if (row != 0 && !living.contains(row)) row = 0;

  // A unit whose id already stands in a row keeps it; the rest queue for free rows.
  std::unordered_set<EntityId> slotted(table.rows.begin(), table.rows.end());
  table.unslotted.clear();
  for (const Unit& u : units)
    if (u.owner == seat && slotted.insert(u.id).second) table.unslotted.push_back(u.id);
  fill_free_rows(table.rows, table.unslotted, nullptr);

  table.by_id.clear();
  for (std::size_t r = 0; r < table.rows.size(); ++r)
    if (table.rows[r] != 0) table.by_id.push_back(static_cast<std::uint32_t>(r));
  std::sort(table.by_id.begin(), table.by_id.end(),
            [&](std::uint32_t a, std::uint32_t b) { return table.rows[a] < table.rows[b]; });
  if (!by_id_matches_rows(table)) table.by_id.clear();
}

}  // namespace

// Strictly ascending ids are non-zero and distinct, so with the count of occupied rows equal
// they are exactly the occupied rows.
bool by_id_matches_rows(const SlotTable& table) {
  // Empty rows counted in 32 bits (tables have far fewer than 2^32 rows), which the compiler
  // turns into one compare per four rows; a size_t count widens every lane and is three times
  // slower, on a table of hundreds of rows checked several times per step.
  std::uint32_t empty = 0;
  for (const EntityId id : table.rows) empty += id == 0 ? 1u : 0u;
  if (table.rows.size() - empty != table.by_id.size()) return false;
  EntityId previous = 0;
  for (const std::uint32_t r : table.by_id) {
    if (r >= table.rows.size() || !(table.rows[r] > previous)) return false;
    previous = table.rows[r];
  }
  return true;
}

void refresh_slot_table(SlotTable& table, const std::vector<Unit>& units, std::size_t seat) {
  if (by_id_matches_rows(table) && refresh_by_merge(table, units, seat)) return;
  refresh_by_rule(table, units, seat);
}

std::vector<std::size_t> ai_seat_list(const std::optional<std::vector<std::size_t>>& ai_seats,
                                      bool builtin_ai, std::size_t seat_count) {
  std::vector<std::size_t> seats;
  for (std::size_t k = 0; k < seat_count; ++k) {
    const bool driven = ai_seats
                            ? std::find(ai_seats->begin(), ai_seats->end(), k) != ai_seats->end()
                            : k != 0 && (seat_count > 2 || builtin_ai);
    if (driven) seats.push_back(k);
  }
  return seats;
}

std::vector<std::optional<AiState>> new_ai_states(std::size_t n,
                                                  const std::vector<std::size_t>& seats) {
  std::vector<std::optional<AiState>> states(n);
  for (std::size_t s : seats)
    if (s < n) states[s].emplace();
  return states;
}

void drive_ai_seats(Game& game, std::vector<std::optional<AiState>>& states, std::size_t n,
                    const SeatSet& skip, std::vector<PlayerCommand>& out) {
  check_invariant(states.size() >= n, "drive_ai_seats: fewer AI state entries than seats");
  for (std::size_t k = 0; k < n; ++k) {
    if (skip.count(k) != 0 || !states[k]) continue;
    std::vector<PlayerCommand> seat_commands =
        simple_ai_decide(game, static_cast<Seat>(k), *states[k]);
    out.insert(out.end(), std::make_move_iterator(seat_commands.begin()),
               std::make_move_iterator(seat_commands.end()));
  }
}

void advance_tick(Game& game, std::vector<SlotTable>& tables, std::size_t n, bool no_fow,
                  std::vector<PlayerCommand>&& external, std::vector<PlayerCommand>&& ai) {
  const std::vector<PlayerCommand> ext = std::move(external);
  const std::vector<PlayerCommand> bot = std::move(ai);
  // A finished game never applies its queues again: queuing into it would only grow them on
  // every further step of a caller that keeps stepping.
  if (game.outcome.is_in_progress()) {
    game.queue_commands(ext);
    game.queue_ai_commands(bot);
  }
  game.run_tick();
  for (std::size_t k = 0; k < n; ++k) {
    if (no_fow) {
      game.reveal_all_fow(k);
    } else {
      game.update_fow(k);
    }
  }
  check_invariant(tables.size() >= n, "advance_tick: fewer slot tables than seats");
  for (std::size_t k = 0; k < n; ++k) refresh_slot_table(tables[k], game.units, k);
}

std::vector<std::uint8_t> compute_finishing_ranks(const SeatSet& folded, const Game& game,
                                                  std::size_t count) {
  check_invariant(count <= kMaxPlayers, "compute_finishing_ranks: seat count above 8");
  std::vector<std::uint64_t> keys(count);
  for (std::size_t s = 0; s < count; ++s) keys[s] = finishing_key(folded, game, s);
  std::vector<std::uint8_t> ranks(count);
  for (std::size_t s = 0; s < count; ++s) {
    std::size_t better = 0;
    for (std::size_t j = 0; j < count; ++j)
      if (keys[j] > keys[s]) ++better;
    ranks[s] = static_cast<std::uint8_t>(std::min<std::size_t>(1 + better, 255));
  }
  return ranks;
}

}  // namespace kestavor
