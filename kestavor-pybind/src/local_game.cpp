// Python class LocalGame:
//
//   class LocalGame:
//       def __new__(num_players, seed=0, ai_seats=[], flat_terrain=False, symmetric_map=False,
//                   resource_nodes=None, star_count=None, win_condition="buildings",
//                   starting_resources=None, no_fow=False)
//
// Only the class itself lives here so far (type, docstring, text signature); its constructor,
// methods and the num_players attribute are added to kMethods / kGetters below as they are
// built.
#include "local_game.h"

#include "args.h"

namespace kestavor::py {

namespace {

constexpr const char* kDoc =
    "LocalGame(num_players, seed=0, ai_seats=..., flat_terrain=False, symmetric_map=False, "
    "resource_nodes=None, star_count=None, win_condition=\"buildings\", starting_resources=None, "
    "no_fow=False)\n"
    "--\n"
    "\n"
    "N-player (2..=8) offline RTS substrate for SDK bots \u2014 each seat gets the\n"
    "same per-seat JSON observation the live server sends.\n"
    "\n"
    "LocalGame(num_players, seed=0, ai_seats=[], flat_terrain=False,\n"
    "          symmetric_map=False, resource_nodes=None, star_count=None,\n"
    "          win_condition=\"buildings\", starting_resources=None, no_fow=False)\n"
    "\n"
    "`ai_seats` lists the seats the built-in AI drives; every other seat is driven\n"
    "from Python with `submit(seat, commands)` and then `step()`.\n"
    "`win_condition` accepts only \"buildings\" (\"units\" raises ValueError; use\n"
    "KestavorEnv for unit skirmishes).\n"
    "A seat passed in `step(folded=[...])` resigns from the battlefield: its remaining\n"
    "units and buildings are removed.\n"
    "Betting is layered on top in Python with `PyBettingState`.";

PyMethodDef kMethods[] = {
    kMethodsEnd,
};

Ref construct(PyObject* args, PyObject* kwargs) {
  constexpr Signature kSig{
      "LocalGame.__new__",
      1,
      {"num_players", "seed", "ai_seats", "flat_terrain", "symmetric_map", "resource_nodes",
       "star_count", "win_condition", "starting_resources", "no_fow"}};
  Args a = Args::match(kSig, args, kwargs);
  a.get<std::size_t>(0);
  a.get_or<std::uint64_t>(1, 0);
  // Placeholder until the game is built on this class.
  raise(PyExc_NotImplementedError, "LocalGame is not available yet");
}

}  // namespace

template <>
ClassDef& class_def<LocalGame>() {
  static ClassDef def{
      "LocalGame", kDoc,   sizeof(Instance<LocalGame>), &dealloc<LocalGame>, &call_new<construct>,
      kMethods,    nullptr};
  return def;
}

// PLACEHOLDER until LocalGame owns its Game: no object has a game yet.
const Game* local_game_game(PyObject*) { return nullptr; }

}  // namespace kestavor::py
