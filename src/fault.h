// The one exception type of the game library: a broken internal invariant (an index out of
// range, a NaN where an order is needed, an empty sampling range). Nothing else in the core
// throws; the Python binding turns this into its own fault exception.
#pragma once

#include <stdexcept>
#include <string>

namespace kestavor {

class InternalFault : public std::runtime_error {
 public:
  explicit InternalFault(const std::string& what) : std::runtime_error(what) {}
};

[[noreturn]] void raise_fault(const std::string& what);

// Aborts the call with an InternalFault when `ok` is false.
inline void check_invariant(bool ok, const char* what) {
  if (!ok) raise_fault(what);
}

}  // namespace kestavor
