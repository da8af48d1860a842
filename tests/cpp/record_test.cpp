// The state checksum (checked against a hash computed here from the listed values) and the
// recording switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "game.h"
#include "map.h"

namespace kestavor {
namespace {

// FNV-1a 64 over 64-bit little-endian words, written out independently of the game code.
std::uint64_t fnv_words(const std::vector<std::uint64_t>& words) {
  // Starting from FNV-1a's 64-bit offset basis means an empty word list returns that basis
  // unchanged.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint64_t w : words) {
    for (int i = 0; i < 8; ++i) {
      // Shifting takes the lowest byte first whatever the host's byte order, and the product wraps
      // modulo 2^64. Zero bytes count too: the word 24 feeds 0x18 and then seven zeros, and each
      // of those still multiplies h.
      h = (h ^ ((w >> (8 * i)) & 0xff)) * 0x100000001b3ull;
    }
  }
  return h;
}

// The 32-bit pattern is zero-extended, so a negative float keeps its sign in bit 31 and the upper
// half of the word stays clear: -1.0f gives 0xbf800000.
std::uint64_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// The hash reads hematite for the first num_players seats, so the 77 has no word in the expected
// list and three words remain.
TEST(Checksum, EmptyTwoSeatStateHashesTickAndHematite) {
  Game g;
  g.num_players = 2;
  g.tick = 24;
  g.hematite = {200, 200, 77, 0, 0, 0, 0, 0};  // seat 2 is outside the game
  EXPECT_EQ(g.checksum(), fnv_words({24, 200, 200}));
  // The literal catches the game code and fnv_words changing in the same way, which the comparison
  // above would let through.
  EXPECT_EQ(g.checksum(), 0xa42d8f277556f21dull);
}

// One unit, building, star and projectile with every hashed field set, plus fields the hash
// must ignore.
Game hand_built() {
  Game g;
  // Three seats give three hematite words: -5, 300 and 0.
  g.num_players = 3;
  g.tick = 48;
  g.hematite = {-5, 300, 0, 0, 0, 0, 0, 0};
  Unit u;
  u.id = 20;
  u.owner = 2;
  u.unit_type = UnitType::Triangle;
  // A negative value shows how signed fields are widened: -1 must reach the hash as 64 one bits.
  u.hp = -1;
  u.pos = {12.5f, -3.25f};
  u.attack_cooldown = 7;
  u.swing_ticks = 3;
  u.dest = Vec2{1.0f, 1.0f};  // not hashed
  u.facing = 2.0f;            // not hashed
  g.units.push_back(u);
  Building b;
  b.id = 4;
  b.hp = 1500;
  b.spawn_progress = 11;
  // The flag takes a whole word of its own, 1 for true.
  b.spawn_toggle = true;
  b.upgrades = {1, 2, 3, 0, 0, 0};  // not hashed
  g.buildings.push_back(b);
  Star s;
  s.id = 16;
  s.hp = 750;
  s.pos = {1000.0f, 2000.0f};
  s.home = {5.0f, 5.0f};  // not hashed
  g.stars.push_back(s);
  Projectile p;
  p.pos = {3.0f, 4.0f};
  p.prev_pos = {9.0f, 9.0f};  // not hashed
  p.ticks_left = 5;
  p.damage = -2;
  g.projectiles.push_back(p);
  g.scores = {9, 9, 9, 0, 0, 0, 0, 0};  // not hashed
  return g;
}

TEST(Checksum, HandBuiltStateFeedsTheListedValues) {
  const Game g = hand_built();
  // The order is tick, hematite by seat, units, buildings, stars, projectiles, with no list sizes
  // or separators between them: 1 + 3 + 8 + 4 + 4 + 4 = 24 words. FNV depends on order, so moving,
  // adding or dropping a hashed field breaks this test and the list has to follow.
  const std::vector<std::uint64_t> expected = {48,
                                               0xfffffffffffffffbull,  // hematite -5, sign-extended
                                               300, 0,
                                               // unit
                                               20, 2, 2, 0xffffffffffffffffull, bits(12.5f),
                                               bits(-3.25f), 7, 3,
                                               // building
                                               4, 1500, 11, 1,
                                               // star
                                               16, 750, bits(1000.0f), bits(2000.0f),
                                               // projectile
                                               bits(3.0f), bits(4.0f), 5, 0xfffffffffffffffeull};
  EXPECT_EQ(g.checksum(), fnv_words(expected));
}

// Each probe starts from a fresh hand_built() state, so a difference from base comes from that one
// edit and not from an earlier one.
TEST(Checksum, AnyHashedChangeMovesTheHash) {
  const std::uint64_t base = hand_built().checksum();
  Game g = hand_built();
  g.units[0].hp += 1;
  EXPECT_NE(g.checksum(), base);
  g = hand_built();
  g.projectiles[0].damage = 0;
  EXPECT_NE(g.checksum(), base);
  g = hand_built();
  g.buildings[0].spawn_toggle = false;
  EXPECT_NE(g.checksum(), base);
  g = hand_built();
  // Three edits outside the hash are made together; equality shows that none of them contributes a
  // word.
  g.units[0].target_id = 3;  // not hashed
  g.outcome = GameOutcome::draw();
  g.dropped_items.push_back(DroppedItem{});
  EXPECT_EQ(g.checksum(), base);
}

// Owner, type, cooldown and swing ticks keep their defaults, which ListOrderDoesNotMatter writes
// out as zero words.
Unit simple_unit(EntityId id, float x) {
  Unit u;
  u.id = id;
  u.hp = 100;
  u.pos = {x, 0.0f};
  return u;
}

Projectile simple_projectile(float x, float y, std::uint32_t ticks, std::int32_t damage) {
  Projectile p;
  p.pos = {x, y};
  p.ticks_left = ticks;
  p.damage = damage;
  return p;
}

TEST(Checksum, ListOrderDoesNotMatter) {
  Game a;
  // The ids are out of order and each unit has its own x, so a hash that followed list order would
  // give different words.
  a.units = {simple_unit(30, 1.0f), simple_unit(17, 2.0f), simple_unit(22, 3.0f)};
  Building b1, b2;
  b1.id = 9;
  b2.id = 2;
  a.buildings = {b1, b2};
  Star s1, s2;
  s1.id = 40;
  s2.id = 41;
  a.stars = {s1, s2};
  // Keys differ in x, in y, in ticks, and two agree on all keys and differ in damage; a
  // negative x has a larger bit pattern than any positive one.
  a.projectiles = {simple_projectile(5.0f, 1.0f, 3, 10), simple_projectile(-1.0f, 0.0f, 3, 10),
                   simple_projectile(5.0f, 0.5f, 3, 10), simple_projectile(5.0f, 1.0f, 2, 10),
                   simple_projectile(5.0f, 1.0f, 3, 4),  simple_projectile(5.0f, 1.0f, 3, 10)};
  // b holds the same entities as a and is then shuffled list by list; the two checksums can agree
  // only if hashing imposes its own order.
  Game b = a;
  std::reverse(b.units.begin(), b.units.end());
  std::reverse(b.buildings.begin(), b.buildings.end());
  std::reverse(b.stars.begin(), b.stars.end());
  // Rotating by two and later reversing gives two different projectile orders to compare with a.
  std::rotate(b.projectiles.begin(), b.projectiles.begin() + 2, b.projectiles.end());
  EXPECT_EQ(a.checksum(), b.checksum());
  std::reverse(b.projectiles.begin(), b.projectiles.end());
  EXPECT_EQ(a.checksum(), b.checksum());
  // The stored lists are not reordered by hashing.
  EXPECT_EQ(b.units[0].id, 22u);

  // Projectiles in key order: (5,0.5,3), (5,1,2), (5,1,3,4), (5,1,3,10) x2, (-1,0,3).
  std::vector<std::uint64_t> words = {0, 0, 0};  // tick, hematite of seats 0 and 1
  // Units are fed by ascending id, eight words each: id, owner, type, hp, x, y, cooldown, swing
  // ticks.
  for (EntityId id : {17u, 22u, 30u}) {
    const float x = id == 17 ? 2.0f : id == 22 ? 3.0f : 1.0f;
    for (std::uint64_t w :
         {std::uint64_t{id}, std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{100}, bits(x),
          bits(0.0f), std::uint64_t{0}, std::uint64_t{0}}) {
      words.push_back(w);
    }
  }
  for (EntityId id : {2u, 9u}) {
    for (std::uint64_t w :
         {std::uint64_t{id}, std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{0}}) {
      words.push_back(w);
    }
  }
  for (EntityId id : {40u, 41u}) {
    for (std::uint64_t w : {std::uint64_t{id}, std::uint64_t{0}, bits(0.0f), bits(0.0f)}) {
      words.push_back(w);
    }
  }
  // Projectiles have no id here, so they sort by the bit patterns of x and y, then ticks, then
  // damage. 5.0f is 0x40a00000 and -1.0f is 0xbf800000, which puts the negative x last. The two
  // identical entries may swap freely because they feed the same words.
  const Projectile in_order[] = {
      simple_projectile(5.0f, 0.5f, 3, 10), simple_projectile(5.0f, 1.0f, 2, 10),
      simple_projectile(5.0f, 1.0f, 3, 4),  simple_projectile(5.0f, 1.0f, 3, 10),
      simple_projectile(5.0f, 1.0f, 3, 10), simple_projectile(-1.0f, 0.0f, 3, 10)};
  for (const Projectile& p : in_order) {
    words.push_back(bits(p.pos.x));
    words.push_back(bits(p.pos.y));
    words.push_back(p.ticks_left);
    // A negative damage becomes its 64-bit two's complement, as the -2 in hand_built does.
    words.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(p.damage)));
  }
  EXPECT_EQ(a.checksum(), fnv_words(words));
}

// ----------------------------------------------------------------------------------------------
// Recording switches

TEST(Recording, StartsOffAndStartRecordingEmptiesBothLogs) {
  Game g;
  EXPECT_FALSE(g.recorded_frames.has_value());
  EXPECT_FALSE(g.checksums.has_value());
  g.start_recording();
  // Both logs get an entry by hand so that the second start_recording has something to clear.
  g.checksums->push_back({24, 1});
  g.recorded_frames->push_back(Frame{3, {}});
  g.start_recording();
  ASSERT_TRUE(g.recorded_frames.has_value());
  ASSERT_TRUE(g.checksums.has_value());
  EXPECT_TRUE(g.recorded_frames->empty());
  EXPECT_TRUE(g.checksums->empty());
}

TEST(Recording, TakeChecksumsKeepsLogging) {
  Game g;
  // Taking from a game that is not recording yields an empty list instead of failing.
  EXPECT_TRUE(g.take_checksums().empty());
  EXPECT_TRUE(g.checksums.has_value());  // present and empty afterwards, even from absent
  g.start_recording();
  g.checksums->push_back({24, 1});
  g.checksums->push_back({48, 2});
  g.recorded_frames->push_back(Frame{3, {}});
  const std::vector<ChecksumEntry> taken = g.take_checksums();
  EXPECT_EQ(taken, (std::vector<ChecksumEntry>{{24, 1}, {48, 2}}));
  ASSERT_TRUE(g.checksums.has_value());
  EXPECT_TRUE(g.checksums->empty());
  // Taking the checksums leaves the frame log untouched.
  EXPECT_EQ(g.recorded_frames->size(), 1u);
}

TEST(Recording, TakeFramesStopsRecording) {
  Game never;
  // Unlike take_checksums, take_frames on a game that is not recording does not create a log.
  EXPECT_TRUE(never.take_frames().empty());
  EXPECT_FALSE(never.checksums.has_value());

  Game g;
  g.start_recording();
  g.tick = 9;
  // queue_commands does the recording itself: the batch becomes one frame stamped with the current
  // tick, 9, without a tick being run.
  g.queue_commands({{0, HaltUnit{1}}});
  g.checksums->push_back({24, 1});
  const std::vector<Frame> frames = g.take_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].tick, 9u);
  EXPECT_FALSE(g.recorded_frames.has_value());
  EXPECT_FALSE(g.checksums.has_value());
  // Queuing after the take must not bring the frame log back.
  g.queue_commands({{0, HaltUnit{1}}});
  EXPECT_FALSE(g.recorded_frames.has_value());
}

// ----------------------------------------------------------------------------------------------
// The checksum log over real ticks

// A small skirmish that never ends: four Squares per seat standing at their spawn points.
Game skirmish(std::uint64_t seed) {
  ScenarioConfig sc;
  sc.win_condition = WinCondition::Never;
  sc.starting_units_per_player = 4;
  return Game::create(seed, 2, standard_terrain_config(true, false), sc, 2500.0f, 2500.0f);
}

// n counts calls, not ticks gained: once the outcome is decided run_tick leaves the tick where it
// is, as FinishedGameLogsNoMore relies on.
void run_ticks(Game& g, Tick n) {
  for (Tick t = 0; t < n; ++t) g.run_tick();
}

TEST(ChecksumLog, OneEntryEvery24TicksCoveringTheStateAfterTheIncrement) {
  Game g = skirmish(3);
  g.start_recording();
  // The game starts at tick 0, so 23 calls stop one short of the first entry.
  run_ticks(g, 23);
  EXPECT_TRUE(g.checksums->empty());
  run_ticks(g, 1);
  ASSERT_EQ(g.checksums->size(), 1u);
  // g.checksum() is computed now, after the tick has advanced to 24, so equality fixes both the
  // stamp and the moment of hashing.
  EXPECT_EQ((*g.checksums)[0], (ChecksumEntry{24, g.checksum()}));
  run_ticks(g, 23);  // tick 47
  EXPECT_EQ(g.checksums->size(), 1u);
  run_ticks(g, 1);
  ASSERT_EQ(g.checksums->size(), 2u);
  EXPECT_EQ((*g.checksums)[1], (ChecksumEntry{48, g.checksum()}));
}

TEST(ChecksumLog, SameSeedsAgreeAndAChangedHpMovesEveryLaterHash) {
  Game a = skirmish(8);
  Game b = skirmish(8);
  a.start_recording();
  b.start_recording();
  // The id comes from a but serves b as well, since equal seeds create the same units.
  const std::vector<PlayerCommand> orders = {{0, MoveUnit{a.units[0].id, {1250.0f, 1250.0f}}}};
  a.queue_commands(orders);
  b.queue_commands(orders);
  run_ticks(a, 24);
  run_ticks(b, 24);
  ASSERT_FALSE(b.units.empty());
  // The edit comes after the entry of tick 24 was logged, so entry 0 still agrees, while those of
  // ticks 48, 72, 96 and 120 must differ in hash but not in tick.
  b.units.back().hp -= 1;
  run_ticks(a, 96);
  run_ticks(b, 96);
  const std::vector<ChecksumEntry> la = a.take_checksums();
  const std::vector<ChecksumEntry> lb = b.take_checksums();
  ASSERT_EQ(la.size(), 5u);
  ASSERT_EQ(lb.size(), 5u);
  EXPECT_EQ(la[0], lb[0]);
  for (std::size_t i = 1; i < la.size(); ++i) {
    EXPECT_EQ(la[i].first, lb[i].first);
    EXPECT_NE(la[i].second, lb[i].second) << "entry " << i;
  }

  // An unbroken run of 120 ticks must give the same log as 24 + 96, so how the calls are split has
  // no effect.
  Game c = skirmish(8);
  c.start_recording();
  c.queue_commands(orders);
  run_ticks(c, 120);
  EXPECT_EQ(c.take_checksums(), la);
}

TEST(ChecksumLog, TakeChecksumsKeepsLoggingAndTakeFramesStopsIt) {
  Game g = skirmish(4);
  g.start_recording();
  // Thirty ticks pass one multiple of 24, hence one entry.
  run_ticks(g, 30);
  EXPECT_EQ(g.take_checksums().size(), 1u);
  run_ticks(g, 20);  // tick 50: the entry of tick 48 is logged after the take
  const std::vector<ChecksumEntry> later = g.take_checksums();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].first, 48u);

  // No command was queued, so there are no frames to return, yet the call still switches both logs
  // off.
  EXPECT_TRUE(g.take_frames().empty());
  run_ticks(g, 48);
  EXPECT_FALSE(g.checksums.has_value());
  EXPECT_FALSE(g.recorded_frames.has_value());

  Game never = skirmish(4);
  EXPECT_TRUE(never.take_frames().empty());
  run_ticks(never, 48);
  EXPECT_FALSE(never.checksums.has_value());
}

TEST(ChecksumLog, FinishedGameLogsNoMore) {
  Game g = skirmish(4);
  g.start_recording();
  run_ticks(g, 24);
  // The outcome is set by hand because this scenario does not end by itself; the 48 calls that
  // follow then change neither the tick nor the log.
  g.outcome = GameOutcome::draw();
  run_ticks(g, 48);
  EXPECT_EQ(g.tick, 24u);
  EXPECT_EQ(g.checksums->size(), 1u);
  g.queue_commands({{0, HaltUnit{1}}});  // queuing still records, stamped with the last tick
  ASSERT_EQ(g.recorded_frames->size(), 1u);
  EXPECT_EQ((*g.recorded_frames)[0].tick, 24u);
}

}  // namespace
}  // namespace kestavor
