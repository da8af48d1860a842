// Reads the caller metadata of a replay: a JSON object whose values are all strings. Strict
// JSON (RFC 8259): whitespace around tokens, every string escape including \u pairs, nothing
// after the object. Anything else is not such an object.
#pragma once

#include <optional>
#include <string_view>

#include "replay.h"

namespace kestavor {

// The pairs in text order (a repeated key appears again; Replay::assemble keeps the last
// value at the first position), or nullopt when the text is not an object of strings.
std::optional<ReplayMetadata> parse_string_map_json(std::string_view text);

}  // namespace kestavor
