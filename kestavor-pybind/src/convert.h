// Conversions between Python objects and C++ values.
//
// Python to C++: `from_py<T>(obj)` for
//   - integers of every fixed width (and std::size_t): anything with __index__ (int, bool, NumPy
//     integers); TypeError for other types, OverflowError when the value is outside T;
//   - float (32-bit) and double: any real number (float, int, objects with __float__);
//   - bool: only a Python bool or a NumPy bool (an int is refused);
//   - std::string: only a str;
//   - std::vector<T>: any sequence (list, tuple, ...), but never a str;
//   - std::optional<T>: None or a T;
//   - PyObject*: the object itself, borrowed.
// Errors set a Python exception and throw PyErrorSet; `Args` (args.h) puts the
// "argument '{name}': " prefix in front. The shape checks `expect_list`, `expect_tuple` and
// `expect_dict` refuse other types with "'{type}' object cannot be converted to 'PyList'" etc.
//
// C++ to Python: `to_py(value)` returns a new reference for integers, floats (a 32-bit float is
// widened exactly), bool, strings, optionals (None), vectors and arrays (a new list), and
// `make_tuple`, `Dict` build tuples and dictionaries in the given order.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "binding.h"

namespace kestavor::py {

// ---- Python to C++ -------------------------------------------------------------------------

template <class T>
struct FromPy;  // specialised below; use from_py<T>

template <class T>
T from_py(PyObject* obj) {
  return FromPy<T>::convert(obj);
}

// Raises TypeError "'{type}' object cannot be converted to '{target}'".
[[noreturn]] void raise_cannot_convert(PyObject* obj, std::string_view target);

// The integer value of `obj` through __index__, range-checked against [min, max].
std::int64_t int_in_range(PyObject* obj, std::int64_t min, std::int64_t max,
                          std::string_view type_desc);
std::uint64_t uint64_of(PyObject* obj);

template <std::integral T>
requires(!std::same_as<T, bool>) struct FromPy<T> {
  static T convert(PyObject* obj) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) {
      return static_cast<T>(uint64_of(obj));
    } else {
      static_assert(sizeof(T) <= 4 || std::is_signed_v<T>);
      constexpr bool kSigned = std::is_signed_v<T>;
      constexpr const char* kDesc =
          sizeof(T) == 1   ? (kSigned ? "a signed 8-bit" : "an unsigned 8-bit")
          : sizeof(T) == 2 ? (kSigned ? "a signed 16-bit" : "an unsigned 16-bit")
          : sizeof(T) == 4 ? (kSigned ? "a signed 32-bit" : "an unsigned 32-bit")
                           : "a signed 64-bit";
      return static_cast<T>(
          int_in_range(obj, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                       static_cast<std::int64_t>(std::numeric_limits<T>::max()), kDesc));
    }
  }
};

template <>
struct FromPy<double> {
  static double convert(PyObject* obj);
};
// Narrowed from the double that Python holds: rounded to nearest, beyond the float range to an
// infinity, NaN kept.
template <>
struct FromPy<float> {
  static float convert(PyObject* obj);
};
template <>
struct FromPy<bool> {
  static bool convert(PyObject* obj);
};
template <>
struct FromPy<std::string> {
  static std::string convert(PyObject* obj);
};
template <>
struct FromPy<PyObject*> {
  static PyObject* convert(PyObject* obj) { return obj; }
};

template <class T>
struct FromPy<std::optional<T>> {
  static std::optional<T> convert(PyObject* obj) {
    if (obj == Py_None) return std::nullopt;
    return from_py<T>(obj);
  }
};

// Items reserved up front for a converted sequence; longer ones grow as they are read.
inline constexpr Py_ssize_t kSequenceReserveLimit = 4096;

// Checks that `obj` is a sequence but not a str; returns its length.
Py_ssize_t sequence_length(PyObject* obj);

template <class T>
struct FromPy<std::vector<T>> {
  static std::vector<T> convert(PyObject* obj) {
    const Py_ssize_t n = sequence_length(obj);
    std::vector<T> out;
    // The length is the object's own claim (__len__ of any sequence): reserve only up to a
    // bound, so a claim beyond memory fails at its first missing item with the sequence's
    // error instead of in the allocator.
    out.reserve(static_cast<std::size_t>(std::min(n, kSequenceReserveLimit)));
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref item = check(PySequence_GetItem(obj, i));
      out.push_back(from_py<T>(item.get()));
    }
    return out;
  }
};

// Shape checks for the Python containers that some arguments must be.
void expect_list(PyObject* obj);  // a list (or subclass)
void expect_dict(PyObject* obj);  // a dict (or subclass)
// A tuple of exactly `size` items: TypeError naming 'PyTuple', or
// "expected tuple of length {size}, but got tuple of length {n}".
void expect_tuple(PyObject* obj, Py_ssize_t size);

// Borrowed item of a list/tuple checked by the functions above.
inline PyObject* list_item(PyObject* list, Py_ssize_t i) {
  PyObject* item = PyList_GetItem(list, i);
  if (item == nullptr) raise_pending();
  return item;
}
inline PyObject* tuple_item(PyObject* tuple, Py_ssize_t i) {
  PyObject* item = PyTuple_GetItem(tuple, i);
  if (item == nullptr) raise_pending();
  return item;
}
// Borrowed value under a str key of a dict, or null when the key is absent.
PyObject* dict_item(PyObject* dict, const char* key);

// ---- C++ to Python -------------------------------------------------------------------------

template <std::integral T>
Ref to_py(T value) {
  if constexpr (std::same_as<T, bool>) {
    return Ref::borrow(value ? Py_True : Py_False);
  } else if constexpr (std::is_signed_v<T>) {
    return check(PyLong_FromLongLong(static_cast<long long>(value)));
  } else {
    return check(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)));
  }
}
inline Ref to_py(double value) { return check(PyFloat_FromDouble(value)); }
inline Ref to_py(float value) { return to_py(static_cast<double>(value)); }
Ref to_py(std::string_view text);
inline Ref to_py(const std::string& text) { return to_py(std::string_view(text)); }
inline Ref to_py(const char* text) { return to_py(std::string_view(text)); }
inline Ref to_py(std::nullopt_t) { return Ref::borrow(Py_None); }
inline Ref to_py(Ref ref) { return ref; }
inline Ref none() { return Ref::borrow(Py_None); }

template <class T>
Ref to_py(const std::optional<T>& value) {
  return value ? to_py(*value) : none();
}

// A new list of `n` items, item i = to_py(get(i)).
template <class Get>
Ref make_list(std::size_t n, Get&& get) {
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(n)));
  for (std::size_t i = 0; i < n; ++i) {
    Ref item = to_py(get(i));
    // PyList_SetItem steals the item, also on failure.
    check_status(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release()));
  }
  return list;
}
template <class T>
Ref to_py(const std::vector<T>& values) {
  return make_list(values.size(), [&](std::size_t i) { return values[i]; });
}
template <class T, std::size_t N>
Ref to_py(const std::array<T, N>& values) {
  return make_list(N, [&](std::size_t i) { return values[i]; });
}

template <class... T>
Ref make_tuple(const T&... values) {
  Ref items[] = {to_py(values)...};
  Ref tuple = check(PyTuple_New(static_cast<Py_ssize_t>(sizeof...(T))));
  for (std::size_t i = 0; i < sizeof...(T); ++i) {
    check_status(PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), items[i].release()));
  }
  return tuple;
}

// A new dict filled in insertion order: Dict d; d.set("key", value); return d.take();
class Dict {
 public:
  Dict() : dict_(check(PyDict_New())) {}
  template <class T>
  Dict& set(const char* key, const T& value) {
    Ref v = to_py(value);
    check_status(PyDict_SetItemString(dict_.get(), key, v.get()));
    return *this;
  }
  Ref take() { return std::move(dict_); }

 private:
  Ref dict_;
};
inline Ref to_py(Dict& d) { return d.take(); }
inline Ref to_py(Dict&& d) { return d.take(); }

}  // namespace kestavor::py
