/*
 * Reads Python lists of rows or command dictionaries and passes the converted values to the plain
 * functions of actions.h. Each of the three converters checks for a list, walks it by index, holds
 * a reference to the current item while converting it, and gathers the commands in a local vector.
 * An error leaves by exception, so commands built from earlier items are dropped with that vector
 * and the caller gets all or nothing. Conversions can run Python code, which is why sizes are read
 * again on each pass and items are held by reference.
 */
#include "actions_py.h"

#include <cstdint>
#include <optional>

#include "convert.h"

namespace kestavor::py {

namespace {

// The value under `key` (a new reference, so a conversion hook cannot free it), or the
// missing-key ValueError.
Ref required_item(PyObject* dict, const char* key) {
  PyObject* item = dict_item(dict, key);
  // raise() does not return, so the borrow below sees a non-null item.
  if (item == nullptr) raise(PyExc_ValueError, std::string("command missing '") + key + "'");
  return Ref::borrow(item);
}

template <class T>
T dict_get(PyObject* dict, const char* key) {
  const Ref item = required_item(dict, key);
  return from_py<T>(item.get());
}

// A list item as a new reference (a conversion hook could shrink the list under us).
Ref item_at(PyObject* list, Py_ssize_t i) { return Ref::borrow(list_item(list, i)); }

Py_ssize_t list_size(PyObject* list) {
  const Py_ssize_t n = PyList_Size(list);
  // PyList_Size reports failure as -1 with the Python exception already set, so that exception is
  // passed on instead of a new one.
  if (n < 0) raise_pending();
  return n;
}

// All four values are converted whatever the action type, so a bad tx_norm raises even in a halt
// row. The tuple items can be used without extra references because the caller holds the tuple.
UnitActionRow read_unit_row(PyObject* row) {
  expect_tuple(row, 4);
  UnitActionRow r;
  r.action_type = from_py<std::int32_t>(tuple_item(row, 0));
  r.tx_norm = from_py<float>(tuple_item(row, 1));
  r.ty_norm = from_py<float>(tuple_item(row, 2));
  r.target_slot = from_py<std::int32_t>(tuple_item(row, 3));
  return r;
}

BuildingActionRow read_building_row(PyObject* row) {
  expect_tuple(row, 2);
  BuildingActionRow r;
  r.toggle_spawn = from_py<std::int32_t>(tuple_item(row, 0));
  r.upgrade_type = from_py<std::int32_t>(tuple_item(row, 1));
  return r;
}

// Reads just the keys its type needs; other keys in the dictionary are ignored. The order of the
// reads decides which error is raised when several fields are wrong.
PlayerCommand read_command_dict(PyObject* item, Seat seat) {
  expect_dict(item);
  const std::string type_name_text = dict_get_str(item, "type");
  const std::optional<CommandDictType> type = command_dict_type(type_name_text);
  if (!type) raise(PyExc_ValueError, "unknown command type: " + quoted(type_name_text));

  CommandDictFields f;
  switch (*type) {
    case CommandDictType::Move:
      f.unit_id = dict_get_u32(item, "unit_id");
      f.x = dict_get_f32(item, "x");
      f.y = dict_get_f32(item, "y");
      break;
    case CommandDictType::Halt:
      f.unit_id = dict_get_u32(item, "unit_id");
      break;
    case CommandDictType::AttackUnit:
      f.unit_id = dict_get_u32(item, "unit_id");
      f.target_id = dict_get_u32(item, "target_id");
      break;
    case CommandDictType::AttackMove:
      f.unit_ids = dict_get<std::vector<EntityId>>(item, "unit_ids");
      f.x = dict_get_f32(item, "x");
      f.y = dict_get_f32(item, "y");
      break;
    case CommandDictType::ToggleSpawn:
      f.building_id = dict_get_u32(item, "building_id");
      f.on = dict_get<bool>(item, "on");
      break;
    case CommandDictType::Upgrade: {
      f.building_id = dict_get_u32(item, "building_id");
      const std::string name = dict_get_str(item, "upgrade");
      const std::optional<UpgradeType> upgrade = upgrade_from_name(name);
      // Raised here because upgrade_from_name only reports that the name is unknown; the check
      // must come before the optional is dereferenced.
      if (!upgrade) raise(PyExc_ValueError, "unknown upgrade: " + quoted(name));
      f.upgrade = *upgrade;
      break;
    }
  }
  return command_from_dict(*type, std::move(f), seat);
}

}  // namespace

// These three give other files access to the dict_get template, which is local to this one.
float dict_get_f32(PyObject* dict, const char* key) { return dict_get<float>(dict, key); }
std::string dict_get_str(PyObject* dict, const char* key) {
  return dict_get<std::string>(dict, key);
}
EntityId dict_get_u32(PyObject* dict, const char* key) { return dict_get<EntityId>(dict, key); }

std::vector<PlayerCommand> unit_actions_to_commands(PyObject* rows, const SlotTable& table,
                                                    Seat seat) {
  expect_list(rows);
  UnitRowCommands builder(seat);
  // The size is asked for on every pass because a conversion hook may shrink or extend the list
  // during the loop.
  for (Py_ssize_t r = 0; r < list_size(rows); ++r) {
    const std::size_t slot = static_cast<std::size_t>(r);
    if (slot >= table.rows.size()) break;
    const EntityId id = table.rows[slot];
    // An id of 0 marks an empty slot. The test comes before the row is fetched, so a malformed row
    // at an empty slot raises nothing.
    if (id == 0) continue;
    const Ref row = item_at(rows, r);
    builder.add(id, read_unit_row(row.get()));
  }
  return builder.finish();
}

std::vector<PlayerCommand> building_actions_to_commands(PyObject* rows,
                                                        const std::vector<EntityId>& buildings,
                                                        Seat seat) {
  expect_list(rows);
  std::vector<PlayerCommand> out;
  for (Py_ssize_t k = 0; k < list_size(rows); ++k) {
    const std::size_t index = static_cast<std::size_t>(k);
    // Stops before touching the row, so surplus rows may hold anything. With two buildings and
    // five rows, rows 2 to 4 are not looked at.
    if (index >= buildings.size()) break;
    const Ref row = item_at(rows, k);
    append_building_row_commands(buildings[index], read_building_row(row.get()), seat, out);
  }
  return out;
}

// Unlike the row converters, this has no table to bound it: each item must be a valid dictionary,
// and the commands keep the order of the list.
std::vector<PlayerCommand> command_dicts_to_commands(PyObject* items, Seat seat) {
  expect_list(items);
  std::vector<PlayerCommand> out;
  for (Py_ssize_t i = 0; i < list_size(items); ++i) {
    const Ref item = item_at(items, i);
    out.push_back(read_command_dict(item.get(), seat));
  }
  return out;
}

}  // namespace kestavor::py
