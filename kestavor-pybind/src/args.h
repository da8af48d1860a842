// Argument matching: the positional and keyword arguments of one call against a parameter
// list, with the interpreter's own TypeError wording for a missing, duplicate or unexpected
// argument, and conversion of each argument with the "argument '{name}': " prefix.
//
//   constexpr Signature kProcessAction{"PyBettingState.process_action", 1, {"action", "amount"}};
//   Args a = Args::match(kProcessAction, args, kwargs);  // TypeError before anything else
//   Exclusive<BettingState> state(self);                 // then the access guard
//   std::string action = a.get<std::string>(0);           // then conversions in order
//   std::int32_t amount = a.get_or<std::int32_t>(1, 0);
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

#include "binding.h"
#include "classes.h"
#include "convert.h"

namespace kestavor::py {

inline constexpr std::size_t kMaxParams = 16;

// Puts "argument '{name}': " before the message of the pending TypeError or OverflowError
// (other exceptions, such as those of a conversion hook, pass unchanged).
void prefix_error(const char* name);

// The parameters of one callable, in order; the first `required` ones have no default.
struct Signature {
  const char* function;  // as error messages name it, e.g. "PyBettingState.process_action"
  std::size_t required;
  std::array<const char*, kMaxParams> names{};
  std::size_t count = 0;

  constexpr Signature(const char* fn, std::size_t req, std::initializer_list<const char*> params)
      : function(fn), required(req), count(params.size()) {
    std::size_t i = 0;
    for (const char* p : params) names[i++] = p;
  }
};

// The arguments of one call, matched to a Signature; holds a reference to each given value.
class Args {
 public:
  static Args match(const Signature& sig, PyObject* args, PyObject* kwargs);

  // True when parameter i was passed (by position or keyword); None counts as passed.
  bool given(std::size_t i) const { return static_cast<bool>(values_[i]); }
  // The object passed for parameter i (borrowed), or null when it was not passed.
  PyObject* raw(std::size_t i) const { return values_[i].get(); }
  const char* name(std::size_t i) const { return sig_->names[i]; }

  // Converts parameter i (which must be passed: a required parameter, or checked with given).
  template <class T>
  T get(std::size_t i) const {
    try {
      return from_py<T>(values_[i].get());
    } catch (const PyErrorSet&) {
      prefix_error(name(i));
      throw;
    }
  }
  // Converts parameter i, or returns `fallback` when it was not passed.
  template <class T>
  T get_or(std::size_t i, T fallback) const {
    return given(i) ? get<T>(i) : fallback;
  }
  // Takes the access guard of class T on parameter i (TypeError when it is not a T).
  template <class G>
  G guard(std::size_t i) const {
    try {
      return G(values_[i].get());
    } catch (const PyErrorSet&) {
      prefix_error(name(i));
      throw;
    }
  }

 private:
  const Signature* sig_ = nullptr;
  std::array<Ref, kMaxParams> values_{};
};

// Parameter i (which must be passed) as a list, borrowed from the call: TypeError with the
// "argument '{name}': " prefix when it is not a list.
PyObject* list_arg(const Args& a, std::size_t i);

}  // namespace kestavor::py
