// The `LocalGame` class: an offline N-seat game whose seats observe the per-seat JSON
// observation of a live match. This header holds the class's state struct, owned by value by
// each Python object; local_game.cpp holds the type, its methods and constructor.
#pragma once

#include "classes.h"
#include "game.h"

namespace kestavor::py {

// State of one LocalGame object. Still empty: the class is being built on top of this
// skeleton.
struct LocalGame {};

template <>
ClassDef& class_def<LocalGame>();

// The Game of a LocalGame object, for module functions that read it (ai_bet_action). `self`
// must be a LocalGame on which the caller holds a guard; null when there is no game.
const Game* local_game_game(PyObject* self);

}  // namespace kestavor::py
