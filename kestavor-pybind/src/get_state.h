// KestavorEnv.get_state and map_info. get_state is one observer's view of the env's current game as
// a dict of plain values and lists of snapshot objects (snapshots.h). The NumPy-free observation
// path that goes with step_direct: own units and buildings always, other seats' units and
// buildings, stars and dropped items only where the observer's visible grid shows them, every
// resource node. Reads the Game (and the environment's seat count for the finishing ranks); changes
// nothing. Nothing handed out refers back to the game. map_info is the static map description
// (map_info.h).
//
//   get_state(player_idx=0) -> {
//       "tick": int, "player_slot": int, "resources": int, "game_over": bool,
//       "winner_slot": int,                  # -1 unless a seat won
//       "finishing_ranks": [int],            # empty while the game runs, else one per seat
//       "my_placement": int,                 # the observer's rank, or -1
//       "fow_grid": [int], "explored_grid": [int],  # pack_bits of the seat's grids
//       "my_units": [PyUnit], "my_buildings": [PyBuilding],
//       "enemy_units": [PyUnit], "enemy_buildings": [PyBuilding],
//       "visible_stars": [PyStar], "resource_nodes": [PyResourceNode],
//       "visible_items": [PyDroppedItem],
//       "items_collected": int, "world_width": 2500.0, "world_height": 2500.0,
//   }
//   map_info() -> dict   # map_info_dict of the current game's map
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "binding.h"
#include "bot_obs.h"

namespace kestavor {
struct Game;
struct Unit;
struct Building;
struct Star;
struct ResourceNode;
struct DroppedItem;
}  // namespace kestavor

namespace kestavor::py {

// The dictionary above for `seat`; `finishing_ranks` is empty while the game runs, else one
// rank per seat of the environment. A seat of 8 or more is an internal fault (the game keeps
// per-seat records for 8 seats); a seat at or beyond the seat count owns nothing and, its fog
// never computed, sees everything.
Ref state_dict(const Game& game, std::size_t seat, std::span<const std::uint8_t> finishing_ranks);

// A grid of one byte per cell packed to ceil(n / 8) ints, cell i at bit i % 8 (least
// significant first) of byte i / 8; any non-zero cell sets its bit.
Ref pack_bits(std::span<const std::uint8_t> grid);

// One snapshot object per entity, as the observer sees it.
Ref own_unit_to_py(const Unit& u);
Ref enemy_unit_to_py(const Unit& u);
Ref own_building_to_py(const Building& b);
Ref enemy_building_to_py(const Building& b);
Ref star_to_py(const Star& s);
// control: +1 when `seat` controls the node, -1 another seat, 0 nobody; contested from every
// unit of the game, fog ignored.
Ref resource_node_to_py(const ResourceNode& n, std::size_t seat, const std::vector<Unit>& units);
Ref item_to_py(const DroppedItem& item);

// The method bodies of KestavorEnv.get_state and KestavorEnv.map_info, and their docstrings.
Ref get_state(PyObject* self, PyObject* args, PyObject* kwargs);
Ref map_info(PyObject* self);
extern const char* const kGetStateDoc;
extern const char* const kMapInfoDoc;

}  // namespace kestavor::py
