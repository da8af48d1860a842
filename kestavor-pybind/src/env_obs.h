// NumPy observations of KestavorEnv: one seat's fixed-shape observation, a dict of eight
// float32 arrays whose shapes never depend on the seat count or on how many entities exist, so
// one network serves two-seat games and eight-seat free-for-alls. Own units stand in the rows
// of the seat's slot table (stable from tick to tick); own buildings in building-list order
// (the order of the building action rows); other seats' visible units and buildings are banked
// by their owner's absolute seat; resource nodes and stars are shown without a fog test,
// dropped items only on cells the seat sees. Reads the env's current game, the seat's slot
// table and the series values (bankroll, last outcome, games left); changes nothing.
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
//   stars            (16, 5)     x/2500, y/2500, hp/max(max_hp, 1), tier (0, 0.5, 1), 1
//   dropped_items    (32, 5)     x/2500, y/2500, kind_id/15, rarity/3, 1
// Rows that are not filled stay zero. The observation is built for two seats on every step
// and for every seat on every tick of free-for-all self-play, so each buffer is zero-filled
// once, written in place in single passes and handed to NumPy without a copy.
//
//   KestavorEnv.get_obs(player_idx) -> dict   # any seat below num_players; shared guard
#pragma once

#include <cstddef>

#include "binding.h"
#include "env_state.h"

namespace kestavor::py {

// A new observation dict of `seat`. The env must have a game (else the internal fault "game
// not started") and the seat must be below num_players. NumPy that cannot be loaded is an
// internal fault.
Ref build_obs(const EnvState& env, std::size_t seat);

// The method body of KestavorEnv.get_obs and its docstring.
Ref get_obs(PyObject* self, PyObject* args, PyObject* kwargs);
extern const char* const kGetObsDoc;

}  // namespace kestavor::py
