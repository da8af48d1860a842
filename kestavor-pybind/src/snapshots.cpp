// Python snapshot classes (no constructor, read-only attributes, shared guard on every read):
//
//   class PyUnit:         id, x, y, unit_type, hp, max_hp, has_target, attack_moving,
//                         attack_cooldown, stance, owner, facing, target_id, dest_x, dest_y
//   class PyBuilding:     id, x, y, kind, hp, max_hp, spawn_toggle, spawn_progress,
//                         upgrades (a new list on every read), is_own, owner
//   class PyStar:         id, x, y, hp, max_hp, tier, is_aggroed
//   class PyResourceNode: x, y, richness, control, owner_player_id, contested
//   class PyDroppedItem:  id, x, y, description
#include "snapshots.h"

namespace kestavor::py {

namespace {

// Attribute table for PyUnit. The member pointer is a template argument, so each entry gets its
// own getter function and needs no closure data to tell fields apart. CPython's getset descriptors
// refer back to the entries they are made from, so the table has static storage and must not
// become a local. New entries go before kGettersEnd, which marks where the table stops; anything
// after it would not be seen.
PyGetSetDef kUnitGetters[] = {
    getter_def("id", &read_field<&UnitSnapshot::id>),
    getter_def("x", &read_field<&UnitSnapshot::x>),
    getter_def("y", &read_field<&UnitSnapshot::y>),
    getter_def("unit_type", &read_field<&UnitSnapshot::unit_type>),
    getter_def("hp", &read_field<&UnitSnapshot::hp>),
    getter_def("max_hp", &read_field<&UnitSnapshot::max_hp>),
    getter_def("has_target", &read_field<&UnitSnapshot::has_target>),
    getter_def("attack_moving", &read_field<&UnitSnapshot::attack_moving>),
    getter_def("attack_cooldown", &read_field<&UnitSnapshot::attack_cooldown>),
    getter_def("stance", &read_field<&UnitSnapshot::stance>),
    getter_def("owner", &read_field<&UnitSnapshot::owner>),
    getter_def("facing", &read_field<&UnitSnapshot::facing>),
    getter_def("target_id", &read_field<&UnitSnapshot::target_id>),
    getter_def("dest_x", &read_field<&UnitSnapshot::dest_x>),
    getter_def("dest_y", &read_field<&UnitSnapshot::dest_y>),
    kGettersEnd,
};

// The entry for upgrades differs from the scalar ones: it hands Python a list made for that read,
// so changing the list does not change the snapshot. Code that reads several levels should fetch
// the list once and index it.
PyGetSetDef kBuildingGetters[] = {
    getter_def("id", &read_field<&BuildingSnapshot::id>),
    getter_def("x", &read_field<&BuildingSnapshot::x>),
    getter_def("y", &read_field<&BuildingSnapshot::y>),
    getter_def("kind", &read_field<&BuildingSnapshot::kind>),
    getter_def("hp", &read_field<&BuildingSnapshot::hp>),
    getter_def("max_hp", &read_field<&BuildingSnapshot::max_hp>),
    getter_def("spawn_toggle", &read_field<&BuildingSnapshot::spawn_toggle>),
    getter_def("spawn_progress", &read_field<&BuildingSnapshot::spawn_progress>),
    getter_def("upgrades", &read_field<&BuildingSnapshot::upgrades>),
    getter_def("is_own", &read_field<&BuildingSnapshot::is_own>),
    getter_def("owner", &read_field<&BuildingSnapshot::owner>),
    kGettersEnd,
};

// The strings are the names Python code uses, while the member pointers are checked by the
// compiler. Renaming a C++ field therefore breaks the build here, but changing a string breaks
// scripts without any compile error.
PyGetSetDef kStarGetters[] = {
    getter_def("id", &read_field<&StarSnapshot::id>),
    getter_def("x", &read_field<&StarSnapshot::x>),
    getter_def("y", &read_field<&StarSnapshot::y>),
    getter_def("hp", &read_field<&StarSnapshot::hp>),
    getter_def("max_hp", &read_field<&StarSnapshot::max_hp>),
    getter_def("tier", &read_field<&StarSnapshot::tier>),
    getter_def("is_aggroed", &read_field<&StarSnapshot::is_aggroed>),
    kGettersEnd,
};

// Unlike the other four tables this one has no id entry, so Python code has to tell nodes apart by
// something else, such as x and y.
PyGetSetDef kResourceNodeGetters[] = {
    getter_def("x", &read_field<&ResourceNodeSnapshot::x>),
    getter_def("y", &read_field<&ResourceNodeSnapshot::y>),
    getter_def("richness", &read_field<&ResourceNodeSnapshot::richness>),
    getter_def("control", &read_field<&ResourceNodeSnapshot::control>),
    getter_def("owner_player_id", &read_field<&ResourceNodeSnapshot::owner_player_id>),
    getter_def("contested", &read_field<&ResourceNodeSnapshot::contested>),
    kGettersEnd,
};

// The description is the sole entry here besides the id and position.
PyGetSetDef kDroppedItemGetters[] = {
    getter_def("id", &read_field<&DroppedItemSnapshot::id>),
    getter_def("x", &read_field<&DroppedItemSnapshot::x>),
    getter_def("y", &read_field<&DroppedItemSnapshot::y>),
    getter_def("description", &read_field<&DroppedItemSnapshot::description>),
    kGettersEnd,
};

}  // namespace

// The specialisation that module_init selects by type when it registers the class; the name in the
// definition also becomes the module attribute and the __all__ entry.
template <>
ClassDef& class_def<UnitSnapshot>() {
  // Function-local static: built on the first call and the same object afterwards, so the
  // reference stays valid for the callers that build or look up the type. It is not const, since
  // add_class takes a mutable ClassDef. The size is that of the whole Instance wrapper, not of the
  // bare snapshot, and dealloc must be instantiated for the same type.
  static ClassDef def{"PyUnit",
                      "A unit visible to the requesting player.\n"
                      "Own units are always included; enemy units are FOW-filtered.",
                      sizeof(Instance<UnitSnapshot>),
                      &dealloc<UnitSnapshot>,
                      nullptr,
                      nullptr,
                      kUnitGetters};
  return def;
}

template <>
ClassDef& class_def<BuildingSnapshot>() {
  // The snapshot type appears in the size, the dealloc and the getter table, and all three have to
  // agree. The compiler would accept a size or table copied from another class, and the getters
  // would then read the wrong layout.
  static ClassDef def{"PyBuilding",
                      "A building visible to the requesting player.\n"
                      "Own buildings are always included; enemy buildings are FOW-filtered.",
                      sizeof(Instance<BuildingSnapshot>),
                      &dealloc<BuildingSnapshot>,
                      nullptr,
                      nullptr,
                      kBuildingGetters};
  return def;
}

template <>
ClassDef& class_def<StarSnapshot>() {
  // The text after the name is the class's docstring, which Python users see through help().
  static ClassDef def{"PyStar",
                      "A neutral star/PVE enemy visible to the requesting player (FOW-filtered).",
                      sizeof(Instance<StarSnapshot>),
                      &dealloc<StarSnapshot>,
                      nullptr,
                      nullptr,
                      kStarGetters};
  return def;
}

template <>
ClassDef& class_def<ResourceNodeSnapshot>() {
  // Visibility is only described here; nothing in this definition filters nodes, so the docstring
  // has to follow whatever code creates the snapshots.
  static ClassDef def{"PyResourceNode",
                      "A resource node. Always visible (nodes appear on everyone's minimap).",
                      sizeof(Instance<ResourceNodeSnapshot>),
                      &dealloc<ResourceNodeSnapshot>,
                      nullptr,
                      nullptr,
                      kResourceNodeGetters};
  return def;
}

template <>
ClassDef& class_def<DroppedItemSnapshot>() {
  // A further snapshot class needs the same three pieces, a getter table, a specialisation like
  // this one and an add_class call in module_init; without that call it would not become a module
  // attribute.
  static ClassDef def{"PyDroppedItem",
                      "A dropped item lying on the ground, FOW-filtered.",
                      sizeof(Instance<DroppedItemSnapshot>),
                      &dealloc<DroppedItemSnapshot>,
                      nullptr,
                      nullptr,
                      kDroppedItemGetters};
  return def;
}

}  // namespace kestavor::py
