// Whole-file writing for replay files. The one entry point creates the parent directories
// (each new one with permission bits 0777 before the process's file-creation mask), then
// writes the bytes to a new temporary file in the target's directory (0666 before the mask)
// and renames it over the target. A save that fails anywhere therefore leaves an existing
// file of the same name exactly as it was, and never leaves the temporary file behind.
//
// A target that is a symbolic link to an existing file replaces that file and keeps the link.
// Failures are returned as a message naming the path and the operating-system error; the
// function never throws (an allocation failure is reported as "out of memory").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestavor {

// std::nullopt on success, otherwise the error message. An empty path, a path holding a NUL
// byte and a path ending in '/' are errors; a bare file name writes into the current
// directory without creating anything.
std::optional<std::string> write_file_whole(const std::string& path,
                                            std::string_view bytes) noexcept;

}  // namespace kestavor
