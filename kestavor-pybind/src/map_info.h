// The static description of a game's map as Python sees it, returned by KestavorEnv.map_info()
// and LocalGame.map_info(). Reads only the Map; it never depends on the observer, and since
// terrain does not change during a match, callers fetch it once after a game starts.
//
//   map_info_dict(map) -> {
//       "world_width": float, "world_height": float, "cell_size": float,
//       "grid_width": int, "grid_height": int,
//       "terrain": [int] * (grid_width * grid_height),  # Terrain codes, row-major:
//                                                        # cell (gx, gy) at gy * grid_width + gx
//       "spawn_positions": [(x, y), ...],                # one per seat, in the map's order
//       "resource_nodes": [{"x": float, "y": float, "richness": float}, ...],  # map order
//   }
#pragma once

#include "binding.h"

namespace kestavor {
struct Map;
}

namespace kestavor::py {

// A new dict in the key order above. A terrain list shorter than grid_width * grid_height
// is an internal fault.
Ref map_info_dict(const Map& map);

}  // namespace kestavor::py
