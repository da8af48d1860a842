// The observation dictionary of one seat of a KestavorEnv (the float32 tensors of
// get_obs), built from the env's current game after a step or reset has settled.
#pragma once

#include <cstddef>

#include "binding.h"
#include "env_state.h"

namespace kestavor::py {

// A new observation dict of `seat`; the env has a game.
Ref build_obs(const EnvState& env, std::size_t seat);

}  // namespace kestavor::py
