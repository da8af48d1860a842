// Recording switches, the logs they hand out, and the 64-bit state checksum that replays are
// verified with. The checksum is FNV-1a over a fixed sequence of 64-bit little-endian values;
// the entity lists are hashed in a canonical order so that the hash is a function of the state,
// not of the order in which the lists happen to hold it.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "game.h"

namespace kestavor {
namespace {

inline constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ull;
inline constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Every value enters as eight little-endian bytes after widening to 64 bits: signed values
// sign-extended, everything else (unsigned, codes, flags, float bit patterns) zero-extended.
class Fnv1a {
 public:
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      state_ ^= (v >> (8 * i)) & 0xffu;
      state_ *= kFnvPrime;
    }
  }
  void u32(std::uint32_t v) { u64(v); }
  void i32(std::int32_t v) { u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
  void u8(std::uint8_t v) { u64(v); }
  void flag(bool v) { u64(v ? 1u : 0u); }
  void f32(float v) { u64(std::bit_cast<std::uint32_t>(v)); }
  std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_ = kFnvOffsetBasis;
};

// References to a list's records in ascending id order; the list itself is not touched.
template <typename T>
std::vector<const T*> sorted_by_id(const std::vector<T>& list) {
  std::vector<const T*> refs;
  refs.reserve(list.size());
  for (const T& e : list) refs.push_back(&e);
  std::sort(refs.begin(), refs.end(), [](const T* a, const T* b) { return a->id < b->id; });
  return refs;
}

// Projectiles have no id: they are ordered by the bit patterns of the current position, then
// remaining ticks, all as unsigned 32-bit. Equal keys are broken by damage and then by list
// position, which makes the order total and a function of the list alone (and the hash, which
// takes exactly these fields, independent of the list order).
std::vector<std::size_t> projectile_order(const std::vector<Projectile>& list) {
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto key = [&list](std::size_t i) {
    const Projectile& p = list[i];
    return std::make_tuple(std::bit_cast<std::uint32_t>(p.pos.x),
                           std::bit_cast<std::uint32_t>(p.pos.y), p.ticks_left, p.damage, i);
  };
  std::sort(order.begin(), order.end(),
            [&key](std::size_t a, std::size_t b) { return key(a) < key(b); });
  return order;
}

}  // namespace

void Game::start_recording() {
  recorded_frames.emplace();
  checksums.emplace();
}

std::vector<ChecksumEntry> Game::take_checksums() {
  std::vector<ChecksumEntry> out;
  if (checksums) std::swap(out, *checksums);
  checksums.emplace();
  return out;
}

std::vector<Frame> Game::take_frames() {
  checksums.reset();
  std::vector<Frame> out;
  if (recorded_frames) out = std::move(*recorded_frames);
  recorded_frames.reset();
  return out;
}

std::uint64_t Game::checksum() const {
  Fnv1a h;
  h.u32(tick);
  for (std::size_t s = 0; s < num_players && s < kMaxPlayers; ++s) h.i32(hematite[s]);
  for (const Unit* u : sorted_by_id(units)) {
    h.u32(u->id);
    h.u8(u->owner);
    h.u8(static_cast<std::uint8_t>(u->unit_type));
    h.i32(u->hp);
    h.f32(u->pos.x);
    h.f32(u->pos.y);
    h.u32(u->attack_cooldown);
    h.u32(u->swing_ticks);
  }
  for (const Building* b : sorted_by_id(buildings)) {
    h.u32(b->id);
    h.i32(b->hp);
    h.u32(b->spawn_progress);
    h.flag(b->spawn_toggle);
  }
  for (const Star* s : sorted_by_id(stars)) {
    h.u32(s->id);
    h.i32(s->hp);
    h.f32(s->pos.x);
    h.f32(s->pos.y);
  }
  for (std::size_t i : projectile_order(projectiles)) {
    const Projectile& p = projectiles[i];
    h.f32(p.pos.x);
    h.f32(p.pos.y);
    h.u32(p.ticks_left);
    h.i32(p.damage);
  }
  return h.value();
}

}  // namespace kestavor
