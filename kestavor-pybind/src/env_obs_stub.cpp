// Stand-in for the observation tensors until they are built: an empty dict, so that reset
// and step can already return their tuples without touching NumPy.
#include "convert.h"
#include "env_obs.h"

namespace kestavor::py {

Ref build_obs(const EnvState&, std::size_t) { return Dict().take(); }

}  // namespace kestavor::py
