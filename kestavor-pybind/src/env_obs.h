// NumPy observations of KestavorEnv: one seat's fixed-shape observation, a dict of eight
// float32 arrays whose shapes never depend on the seat count or on how many entities exist.
// Own units stand in the rows of the seat's slot table (stable from tick to tick); own
// buildings in building-list order (the order of the building action rows); other seats'
// visible units and buildings are banked by their owner's absolute seat; resource nodes and
// stars are shown without a fog test, dropped items only on cells the seat sees. Reads the
// Game and the environment's series values; changes nothing.
//
// "Observation schema (0.8.0, owner-banked)", M = max_units (16 to 4096):
//   own_units        (M, 7)      x/2500, y/2500, unit_type/3, hp/max(max_hp, 1), has_target,
//                                attack_moving, 1 (present)
//   own_buildings    (8, 13)     x/2500, y/2500, kind*0.25, hp/max(max_hp, 1), spawn_toggle,
//                                min(spawn_progress/120, 1), 1, upgrades[0..6]/5
//   enemy_units      (8, M, 7)   bank b = seat b's visible units; columns 4, 5 stay 0
//   enemy_buildings  (8, 8, 13)  bank b = seat b's visible buildings; 4, 5, 7-12 stay 0
//   globals          (11,)       resources/2000, tick/7200, bankroll/1000,
//                                games remaining/max(num_games, 1), won_last, lost_last,
//                                items_collected, seat/7, num_players*0.125,
//                                enemy units without a bank row, enemy buildings without one
//   resource_nodes   (32, 5)     x/2500, y/2500, richness*0.5, control (+1 own, -1 other,
//                                0 neutral), controlling seat or -1 (also in unused rows)
//   stars            (16, 5)     x/2500, y/2500, hp/max(max_hp, 1), tier*0.5, 1
//   dropped_items    (32, 5)     x/2500, y/2500, kind_id/15, rarity/3, 1
// Rows that are not filled stay zero. The buffers are zero-filled once, written in place in
// single passes and handed to NumPy without a copy: the observation is built for two seats on
// every step, and for every seat on every tick of free-for-all self-play.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "binding.h"
#include "types.h"

namespace kestavor {
struct Game;
}

namespace kestavor::py {

inline constexpr std::size_t kObsUnitCols = 7;
inline constexpr std::size_t kObsBuildingCols = 13;
inline constexpr std::size_t kObsBuildingRows = 8;  // MAX_BUILDINGS
inline constexpr std::size_t kObsBanks = 8;         // MAX_PLAYERS
inline constexpr std::size_t kObsGlobals = 11;
inline constexpr std::size_t kObsNodeRows = 32;  // MAX_RESOURCE_NODES
inline constexpr std::size_t kObsStarRows = 16;  // MAX_STARS
inline constexpr std::size_t kObsItemRows = 32;  // MAX_DROPPED_ITEMS
inline constexpr std::size_t kObsRowCols = 5;    // node, star and item rows

// What the observation reads besides the Game: the seat's slot table and the series values.
struct ObsSeat {
  std::size_t seat = 0;
  std::span<const EntityId> slots;  // max_units rows, 0 = empty
  std::int32_t bankroll = 0;
  bool won_last = false;
  bool lost_last = false;
  std::size_t num_games = 0;
  std::size_t games_done = 0;
  std::size_t num_players = 0;
};

// The observation dict of one seat; the caller guarantees seat < num_players. NumPy that
// cannot be loaded is an internal fault.
Ref observation_dict(const Game& game, const ObsSeat& in);

}  // namespace kestavor::py
