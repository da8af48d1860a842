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
//   d.set(kA, value_a).set(kB, value_b);                 // insertion order is the caller's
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
    for (std::size_t i = 0; i < N; ++i) keys_[i] = made[i].release();
  }
  PyObject* operator[](std::size_t i) const { return keys_[i]; }

 private:
  // Owned references that are never released: a key set is a function-local static, and
  // dropping its strings from a C++ destructor at process exit would touch objects of an
  // interpreter that has already been finalised (the type objects are kept the same way).
  std::array<PyObject*, N> keys_{};
};

// A new dict filled from one key set.
template <std::size_t N>
class KeyedDict {
 public:
  explicit KeyedDict(const DictKeys<N>& keys) : keys_(keys), dict_(check(PyDict_New())) {}

  KeyedDict& set(std::size_t key, const Ref& value) {
    check_status(PyDict_SetItem(dict_.get(), keys_[key], value.get()));
    return *this;
  }
  template <class T>
  KeyedDict& set(std::size_t key, const T& value) {
    return set(key, to_py(value));
  }
  Ref take() { return std::move(dict_); }

 private:
  const DictKeys<N>& keys_;
  Ref dict_;
};

}  // namespace kestavor::py
