// Counts the calls to the global operator new of the benchmark binary (every C++ heap
// allocation: containers, strings, nodes of hash maps). The counter replaces the global
// allocation functions of this binary only; the library and the tests keep the standard ones.
// Benchmarks read it before and after the work they measure and report the difference.
#pragma once

#include <cstdint>

namespace kestavor {

// Calls to the global operator new (all forms) since the program started.
std::uint64_t allocation_count();

}  // namespace kestavor
