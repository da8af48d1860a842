// The `PyBettingState` class: one betting hand (a BettingState held by value) with its methods
// and read-only attributes. Module functions that read a hand (ai_bet_action) take a guard on
// it through class_def<BettingState>().
#pragma once

#include "betting.h"
#include "classes.h"

namespace kestavor::py {

template <>
ClassDef& class_def<BettingState>();

}  // namespace kestavor::py
