// Reading a seat's orders from Python: lists of unit rows and building rows (KestavorEnv.step
// and submit_actions) and lists of command dictionaries (KestavorEnv.step_direct and
// LocalGame.submit). Each converter returns the whole command list or raises the first
// error (PyErrorSet with the Python exception set); nothing is queued here.
//
// Unit rows: tuples (action_type, tx_norm, ty_norm, target_slot), row r for slot row r; rows
// past the table and rows at empty slot rows are not read. Building rows: tuples
// (toggle_spawn, upgrade_type), row k for the seat's k-th building; rows past the buildings are
// not read. Dictionaries: {"type": "move" | "halt" | "attack_unit" | "attack_move" |
// "toggle_spawn" | "upgrade", ...fields}.
#pragma once

#include <string>
#include <vector>

#include "actions.h"
#include "binding.h"
#include "driver.h"

namespace kestavor::py {

std::vector<PlayerCommand> unit_actions_to_commands(PyObject* rows, const SlotTable& table,
                                                    Seat seat);
std::vector<PlayerCommand> building_actions_to_commands(PyObject* rows,
                                                        const std::vector<EntityId>& buildings,
                                                        Seat seat);
std::vector<PlayerCommand> command_dicts_to_commands(PyObject* items, Seat seat);

// The value under `key` of a command dict; ValueError "command missing '{key}'" when absent,
// the binding layer's conversion error when it does not convert.
float dict_get_f32(PyObject* dict, const char* key);
std::string dict_get_str(PyObject* dict, const char* key);
EntityId dict_get_u32(PyObject* dict, const char* key);

}  // namespace kestavor::py
