/*
 * Raises the exception that a failed check_invariant ends in.
 */
#include "fault.h"

namespace kestavor {

// The exception copies `what`, so a temporary may be passed.
void raise_fault(const std::string& what) { throw InternalFault(what); }

}  // namespace kestavor
