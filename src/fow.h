// Fog of war: per seat, the grid of cells visible now (within the vision of its units and
// buildings, blocked by Mountain) and the grid of cells ever seen. Computed outside the tick.
// Grids are one byte per map cell, row-major; an empty grid means everything is visible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "types.h"

namespace kestavor {

// A 40 x 40 world square that contributes one vision source.
struct VisionBucketKey {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const VisionBucketKey&, const VisionBucketKey&) = default;
};

struct VisionBucketKeyHash {
  std::size_t operator()(const VisionBucketKey& k) const noexcept {
    const std::uint64_t packed =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.x)) << 32) |
        static_cast<std::uint32_t>(k.y);
    return std::hash<std::uint64_t>{}(packed);
  }
};

struct VisionSource {
  Vec2 pos;
  float radius = 0.0f;
};

// Scratch of the visibility computation; cleared at its start, kept to reuse its storage. The
// result does not depend on the order in which the buckets are revealed.
using VisionBuckets = std::unordered_map<VisionBucketKey, VisionSource, VisionBucketKeyHash>;

}  // namespace kestavor
