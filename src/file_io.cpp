#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>

namespace kestavor {
namespace {

constexpr mode_t kDirectoryMode = 0777;
constexpr mode_t kFileMode = 0666;
// Attempts at finding an unused temporary name before giving up.
constexpr int kTempAttempts = 64;
// Bytes of the target's name kept in the temporary name, so that it stays below NAME_MAX.
constexpr std::size_t kTempNameStem = 200;
// Largest single write(2) request; Linux caps one call just below 2 GiB anyway.
constexpr std::size_t kMaxWriteChunk = std::size_t{1} << 30;

std::string os_error(std::string_view what, std::string_view path, int err) {
  std::string msg(what);
  msg.append(" '").append(path).append("': ").append(std::generic_category().message(err));
  return msg;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and each missing ancestor; directories that already exist (also through a
// symbolic link) are accepted.
std::optional<std::string> create_directories(const std::string& dir) {
  if (is_directory(dir)) return std::nullopt;
  for (std::size_t end = 1; end <= dir.size(); ++end) {
    if (end < dir.size() && dir[end] != '/') continue;
    if (dir[end - 1] == '/') continue;  // a repeated separator
    const std::string prefix = dir.substr(0, end);
    if (::mkdir(prefix.c_str(), kDirectoryMode) == 0) continue;
    const int err = errno;
    if (is_directory(prefix)) continue;  // it existed, or another process just made it
    return os_error("cannot create directory", prefix, err == EEXIST ? ENOTDIR : err);
  }
  return std::nullopt;
}

// A file descriptor closed on destruction unless it was handed to close_checked.
struct UniqueFd {
  int fd = -1;

  UniqueFd() = default;
  explicit UniqueFd(int f) : fd(f) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Closes exactly once, even when close reports an error (the descriptor is gone either way).
std::optional<std::string> close_checked(UniqueFd& file, const std::string& target) {
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return os_error("cannot write file", target, errno);
  return std::nullopt;
}

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags, kFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A temporary file that is removed on destruction unless it was renamed.
struct TempFile {
  std::string path;
  UniqueFd file;
  bool renamed = false;

  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path.empty() && !renamed) ::unlink(path.c_str());
  }
};

void append_hex(std::string& out, std::uint64_t v) {
  char buf[16];
  out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v, 16).ptr - buf));
}

// Opens a new file next to the target (in directory `dir_prefix`, empty or ending in '/'); the
// name carries the thread id and a clock reading, and O_EXCL guarantees it is fresh. 0 on
// success, otherwise the errno of the failure.
int open_temp(TempFile& temp, const std::string& dir_prefix, std::string_view name) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::string candidate = dir_prefix;
    candidate.append(".").append(name.substr(0, kTempNameStem)).append(".tmp-");
    append_hex(candidate, static_cast<std::uint64_t>(::gettid()));
    candidate.push_back('-');
    append_hex(candidate, static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                              static_cast<std::uint64_t>(now.tv_nsec));
    candidate.push_back('-');
    append_hex(candidate, static_cast<std::uint64_t>(attempt));
    const int fd = open_retrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    if (fd >= 0) {
      temp.path = std::move(candidate);
      temp.file.fd = fd;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

std::optional<std::string> write_all(int fd, std::string_view bytes, const std::string& target) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left < kMaxWriteChunk ? left : kMaxWriteChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error("cannot write file", target, errno);
    }
    if (n == 0) return os_error("cannot write file", target, EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Errors that say the directory refuses a new entry (or a replacement) while the file
// itself may still be writable.
bool directory_refused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Opens what stands at `path` (following symbolic links), truncates it and writes all bytes:
// the same object keeps its inode, links, mode and owner. A failure part-way may leave it
// truncated or partial. The open does not wait: a FIFO that nobody reads fails at once
// (ENXIO) instead of blocking the caller until a reader appears; the writes then block as
// usual. `create` makes a missing file (the target of a dangling link, or a file that the
// directory refused to replace); otherwise only an existing object is opened.
std::optional<std::string> write_in_place(const std::string& path, std::string_view bytes,
                                          bool create) {
  const int flags = O_WRONLY | O_TRUNC | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  UniqueFd file(open_retrying(path.c_str(), flags));
  if (file.fd < 0) return os_error("cannot open file", path, errno);
  const int status = ::fcntl(file.fd, F_GETFL);
  if (status < 0 || ::fcntl(file.fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    return os_error("cannot write file", path, errno);
  }
  if (auto err = write_all(file.fd, bytes, path)) return err;
  return close_checked(file, path);
}

// The new file takes the old one's permission bits and, where the process may change them,
// its owner and group (failing the owner, at least the group). Ownership goes first: a
// change of owner clears the set-user-ID and set-group-ID bits that the mode then restores.
std::optional<std::string> keep_owner_and_mode(int fd, const struct stat& old,
                                               const std::string& target) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return os_error("cannot write file", target, errno);
  return std::nullopt;
}

// Writes a new file next to `target` and renames it over the target, so that a save failing
// anywhere leaves an existing file exactly as it was. `old` is the file being replaced, if
// any. When the directory refuses the new file or the rename, the bytes go in place.
std::optional<std::string> replace_via_temp(const std::string& path, const std::string& target,
                                            std::string_view bytes, const struct stat* old) {
  const std::size_t target_slash = target.rfind('/');
  const std::string dir_prefix =
      target_slash == std::string::npos ? std::string() : target.substr(0, target_slash + 1);
  const std::string_view name = std::string_view(target).substr(dir_prefix.size());

  TempFile temp;
  if (const int err = open_temp(temp, dir_prefix, name); err != 0) {
    if (directory_refused(err)) return write_in_place(path, bytes, /*create=*/old == nullptr);
    return os_error("cannot create file", path, err);
  }
  if (auto err = write_all(temp.file.fd, bytes, path)) return err;
  if (old != nullptr) {
    if (auto err = keep_owner_and_mode(temp.file.fd, *old, path)) return err;
  }
  if (auto err = close_checked(temp.file, path)) return err;
  if (::rename(temp.path.c_str(), target.c_str()) != 0) {
    const int err = errno;
    // A sticky directory lets only a file's owner replace it, although others may write it.
    if (directory_refused(err)) return write_in_place(path, bytes, /*create=*/old == nullptr);
    return os_error("cannot replace file", path, err);
  }
  temp.renamed = true;
  return std::nullopt;
}

std::optional<std::string> write_file_whole_impl(const std::string& path, std::string_view bytes) {
  if (path.empty()) return std::string("empty file path");
  if (path.find('\0') != std::string::npos) return std::string("file path contains a NUL byte");
  if (path.back() == '/') return os_error("cannot write file", path, EISDIR);

  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = create_directories(path.substr(0, slash))) return err;
  }

  // A symbolic link is followed: the bytes go to the file it names and the link stays. One
  // that names nothing (or loops) is written through, which makes its target or fails.
  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (real == nullptr) return write_in_place(path, bytes, /*create=*/true);
    target = real.get();
  }
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return os_error("cannot write file", path, errno);
    return replace_via_temp(path, target, bytes, nullptr);
  }
  if (S_ISDIR(st.st_mode)) return os_error("cannot write file", path, EISDIR);
  // A device, FIFO or socket is written as it is and never replaced by a regular file; a
  // file with several names is written in place so that every name sees the new bytes.
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return write_in_place(path, bytes, /*create=*/false);
  return replace_via_temp(path, target, bytes, &st);
}

}  // namespace

std::optional<std::string> write_file_whole(const std::string& path,
                                            std::string_view bytes) noexcept {
  try {
    return write_file_whole_impl(path, bytes);
  } catch (const std::bad_alloc&) {
    // Short enough for the string's inline storage: building it allocates nothing.
    return std::string("out of memory");
  } catch (...) {
    return std::string("internal error");
  }
}

}  // namespace kestavor
