// The `KestavorEnv` class: the training environment (a series of games with NumPy
// observations, rewards and bankrolls). This header holds the class's state struct, owned by
// value by each Python object; kestavor_env.cpp holds the type, its methods and constructor.
#pragma once

#include "classes.h"

namespace kestavor::py {

// State of one KestavorEnv object (the environment record). Still empty: the environment is
// being built on top of this class skeleton.
struct KestavorEnv {};

template <>
ClassDef& class_def<KestavorEnv>();

}  // namespace kestavor::py
