// Fixed sets of dict keys as interned str objects, for the dicts that every step returns (the
// observation and the step info). A key set is made once, on first use, and kept for the life
// of the process like the type objects (the module lives in one interpreter only); it is never
// changed afterwards. Filling a dict from it creates no string and hashes no key: the keys
// carry their hash, whereas a C-string key is decoded, hashed and looked up in the interpreter's
// table of interned strings on every insert.
//
//   enum Key : std::size_t { kA, kB, kKeyCount };
//   static const DictKeys<kKeyCount> kKeys({"a", "b"});  // function-local, built on first use
//   KeyedDict d(kKeys);
//   d.set(kA, value_a).set(kB, value_b);                 // every key once; order is the set's
//   return d.take();
#pragma once

#include <array>
#include <cstddef>

#include "binding.h"
#include "convert.h"

namespace kestavor::py {

template <std::size_t N>
class DictKeys {
 public:
  explicit DictKeys(const std::array<const char*, N>& names) {
    std::array<Ref, N> made;
    for (std::size_t i = 0; i < N; ++i) made[i] = check(PyUnicode_InternFromString(names[i]));
    Ref layout = check(PyDict_New());
    for (std::size_t i = 0; i < N; ++i)
      check_status(PyDict_SetItem(layout.get(), made[i].get(), Py_None));
    for (std::size_t i = 0; i < N; ++i) keys_[i] = made[i].release();
    layout_ = layout.release();
  }
  PyObject* operator[](std::size_t i) const { return keys_[i]; }
  // A dict of every key, in order, each mapped to None; never handed out, only copied.
  PyObject* layout() const { return layout_; }

 private:
  // Owned references that are never released: a key set is a function-local static, and
  // dropping its strings from a C++ destructor at process exit would touch objects of an
  // interpreter that has already been finalised (the type objects are kept the same way).
  std::array<PyObject*, N> keys_{};
  PyObject* layout_ = nullptr;
};

// A new dict filled from one key set, every key set exactly once. It starts as a copy of the key
// set's layout, a table already of its final size and order, so that filling it replaces values
// instead of inserting keys and growing the table on the way.
template <std::size_t N>
class KeyedDict {
 public:
  explicit KeyedDict(const DictKeys<N>& keys)
      : keys_(keys), dict_(check(PyDict_Copy(keys.layout()))) {}

  KeyedDict& set(std::size_t key, const Ref& value) {
    check_invariant(key < N && !set_[key], "dict key out of range or set twice");
    check_status(PyDict_SetItem(dict_.get(), keys_[key], value.get()));
    set_[key] = true;
    return *this;
  }
  template <class T>
  KeyedDict& set(std::size_t key, const T& value) {
    return set(key, to_py(value));
  }
  Ref take() {
    for (bool done : set_) check_invariant(done, "dict key left unset");
    return std::move(dict_);
  }

 private:
  const DictKeys<N>& keys_;
  Ref dict_;
  std::array<bool, N> set_{};
};

}  // namespace kestavor::py
