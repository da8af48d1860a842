#include "driver.h"

#include <algorithm>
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

}  // namespace

void refresh_slot_table(SlotTable& table, const std::vector<Unit>& units, std::size_t seat) {
  std::unordered_set<EntityId> living;
  for (const Unit& u : units)
    if (u.owner == seat) living.insert(u.id);
  for (EntityId& row : table.rows)
    if (row != 0 && living.count(row) == 0) row = 0;

  for (const Unit& u : units) {
    if (u.owner != seat) continue;
    if (std::find(table.rows.begin(), table.rows.end(), u.id) != table.rows.end()) continue;
    const auto free_row = std::find(table.rows.begin(), table.rows.end(), EntityId{0});
    if (free_row == table.rows.end()) continue;
    *free_row = u.id;
  }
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
