// Whole-file writing for replay files. The one entry point creates the parent directories
// (each new one with permission bits 0777 before the process's file-creation mask), then puts
// the bytes at the path in the way that keeps what stands there:
//   - a regular file with one name, or no file: the bytes go to a new temporary file in the
//     same directory (0666 before the mask), which takes the old file's permission bits and,
//     where the process may, its owner and group, and is renamed over it; a save that fails
//     anywhere leaves the old file exactly as it was and leaves no temporary behind;
//   - a regular file with several hard links, or a device, FIFO or socket: opened, truncated
//     and written in place, so every name sees the new bytes and nothing is replaced;
//   - a directory that refuses the temporary or the rename (no permission, read-only, a
//     sticky directory) while the file itself may be written: written in place as well.
// A symbolic link is followed: the bytes go to what it names and the link stays a link. A FIFO
// that nobody reads is an error, not a wait. A failure in place may leave that file truncated.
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
