// The `KestavorEnv` class: the training environment (a series of games with NumPy
// observations, rewards and bankrolls). Its state struct is the plain C++ record EnvState
// (env_state.h), owned by value by each Python object; kestavor_env.cpp holds the type, its
// constructor and methods.
#pragma once

#include "classes.h"
#include "env_state.h"

namespace kestavor::py {

using KestavorEnv = ::kestavor::EnvState;

template <>
ClassDef& class_def<KestavorEnv>();

// The environment's current game; RuntimeError "call reset() first" before the first reset.
Game& require_game(KestavorEnv& env);
const Game& require_game(const KestavorEnv& env);

}  // namespace kestavor::py
