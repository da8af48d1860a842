// The module functions economy_constants, game_specs and ai_bet_action, and the text form of
// a betting decision that ai_bet_action returns.
#pragma once

#include <span>
#include <string>

#include "betting.h"
#include "py_api.h"

namespace kestavor::py {

// The three functions' method rows, in registration order.
std::span<PyMethodDef> module_functions();

// "fold", "call", "allin", or "raise:{amount}" with the raise-by amount in decimal; the word
// before the colon is one that PyBettingState.process_action accepts.
inline std::string format_bet_action(const BetAction& action) {
  switch (action.kind) {
    case BetActionKind::Fold:
      return "fold";
    case BetActionKind::Call:
      return "call";
    case BetActionKind::AllIn:
      return "allin";
    case BetActionKind::Raise:
      return "raise:" + std::to_string(action.amount);
  }
  return "call";  // unreachable: every kind is listed
}

}  // namespace kestavor::py
