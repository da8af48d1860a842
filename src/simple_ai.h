// The built-in AI: plays one seat of a running Game as an external bot would. On every fourth
// tick simple_ai_decide recomputes the seat's own fog grid, builds one view of the game for the
// call (own and enemy lists, visibility, a bucket grid over the units) and runs its phases in a
// fixed order: strategy, spawn toggles and upgrades first, then retreat, groups, defence, scout,
// item pickup, mining, capture, star hunting, attack and harass launches and idle units. It
// returns the seat's commands in that order and uses no randomness.
//
// Reads: the Game's tick, seat count, unit, building, star and dropped-item lists, the seat's
// hematite and hp_mult, the runaway leader and the map. Writes: the seat's fog grids (the only
// change to the Game) and the seat's AiState. The AiState is owned by whoever drives the game;
// besides the memory that carries between calls it holds the call's scratch storage, so that a
// call on a crowded game allocates almost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "types.h"

namespace kestavor {

struct Game;
struct PlayerCommand;

// One group of units sent somewhere together.
struct AiGroup {
  std::vector<EntityId> unit_ids;  // in the order the units were picked
  Vec2 target;                     // where the group was sent; never changes
  std::uint32_t started_tick = 0;  // tick of the call that launched it
};

// An own-unit index with its squared distance to some point (pick and defence candidates).
using AiCandidate = std::pair<std::size_t, float>;

// A bucket grid over every unit of the game, rebuilt by each acting call (the game's own grids
// may describe an older unit list). Cells hold indices into Game::units, grouped by cell by a
// counting sort; within a cell in list order. Positions outside the world are filed in the
// border cells, and every query widens its rectangle by one cell, so a query never misses a
// unit that passes its distance test.
struct AiBucketGrid {
  std::vector<std::uint32_t> cell_start;  // cols * rows + 1 offsets into `indices`
  std::vector<std::uint32_t> indices;     // unit indices grouped by cell
  std::vector<std::uint32_t> unit_cells;  // rebuild scratch: cell of each unit
  std::size_t cols = 0;
  std::size_t rows = 0;
  float cell = 80.0f;  // side of a bucket in world units
};

// Classification bits of one game unit for this call (AiView::unit_class).
inline constexpr std::uint8_t kAiOwnUnit = 1;
inline constexpr std::uint8_t kAiEnemyUnit = 2;
inline constexpr std::uint8_t kAiVisibleEnemy = 4;

// One resource node of the call's node list (mining and capture).
struct AiNodeEntry {
  std::size_t node = 0;   // index in the map's resource_nodes
  float distance = 0.0f;  // from the base
  std::int32_t present = 0;
  std::int32_t wanted = 0;
};

// The view of the game that every phase of one call shares. Lists hold indices into the game's
// lists, in their list order. Rebuilt at the start of every acting call; only its storage is
// kept between calls.
struct AiView {
  std::vector<std::size_t> own_buildings;        // Game::buildings indices
  std::vector<std::size_t> own_units;            // Game::units indices; own-unit index = position
  std::vector<std::size_t> enemy_buildings;      // leader's buildings or all foreign ones
  std::vector<std::size_t> enemy_units;          // every foreign unit, seen or not
  std::vector<std::size_t> visible_enemy_units;  // enemy_units on visible cells
  std::vector<std::size_t> visible_enemy_buildings;  // enemy_buildings on visible cells
  std::vector<std::uint8_t> unit_class;              // per game unit: kAi* bits
  std::vector<std::uint32_t> own_index_of;           // per game unit: own-unit index, or ~0
  std::vector<std::uint8_t> assigned;                // per own unit: 1 when assigned this call
  Vec2 base;
  Vec2 world_centre;
  std::int32_t resources = 0;  // R: hematite at the start of the call
  float opponents = 1.0f;      // max(num_players - 1, 1)
  Seat seat = 0;
};

// Scratch storage of the call, kept only so that its allocations are reused.
struct AiScratch {
  AiView view;
  AiBucketGrid grid;
  std::vector<AiNodeEntry> nodes;                            // node list of mining and capture
  std::vector<std::pair<std::size_t, std::int32_t>> scored;  // (node-list entry, score)
  std::vector<std::pair<std::size_t, float>> stars;          // (star index, squared distance)
  std::vector<std::int32_t> counts;                          // per-building counts
  std::vector<EntityId> group_ids;  // sorted ascending: membership tests by binary search
};

// The memory of one AI-driven seat, carried from call to call.
struct AiState {
  std::vector<std::uint8_t> node_mask;           // mining scratch; contents carry nothing
  std::vector<AiCandidate> defender_candidates;  // pick scratch; contents carry nothing
  std::optional<AiGroup> attack_group;
  std::optional<AiGroup> harass_group;
  std::optional<EntityId> scout;
  std::uint32_t next_eval_tick = 0;     // read only while `primary` holds a kind
  std::optional<BuildingKind> primary;  // favoured producer kind; absent while undecided
  std::size_t scout_waypoint = 0;       // used modulo 4
  AiScratch scratch;                    // per-call storage; carries nothing
};

// The seat's commands for the coming tick. Returns an empty list at once on a tick that is not
// a multiple of 4; otherwise updates the seat's fog, then decides. A broken invariant (seat 8
// or more, no spawn positions, an empty or short visible grid, a NaN distance that has to be
// ordered) raises InternalFault; the fog update and state fields already written then stay.
std::vector<PlayerCommand> simple_ai_decide(Game& game, Seat seat, AiState& state);

}  // namespace kestavor
