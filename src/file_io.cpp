#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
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

// A temporary file that is closed and removed on destruction unless it was renamed.
struct TempFile {
  std::string path;
  int fd = -1;
  bool renamed = false;

  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty() && !renamed) ::unlink(path.c_str());
  }
};

void append_hex(std::string& out, std::uint64_t v) {
  char buf[16];
  out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v, 16).ptr - buf));
}

// Opens a new file next to `target` (in directory `dir_prefix`, empty or ending in '/'); the
// name carries the thread id and a clock reading, and O_EXCL guarantees it is fresh.
std::optional<std::string> open_temp(TempFile& temp, const std::string& dir_prefix,
                                     std::string_view name, const std::string& target) {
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
    int fd;
    do {
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      temp.path = std::move(candidate);
      temp.fd = fd;
      return std::nullopt;
    }
    if (errno != EEXIST) return os_error("cannot create file", target, errno);
  }
  return os_error("cannot create file", target, EEXIST);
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

// Where the bytes finally go: the file a symbolic link points to when the link resolves, so
// that the rename replaces that file and leaves the link in place; otherwise `path` itself.
std::string resolve_target(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

std::optional<std::string> write_file_whole_impl(const std::string& path, std::string_view bytes) {
  if (path.empty()) return std::string("empty file path");
  if (path.find('\0') != std::string::npos) return std::string("file path contains a NUL byte");
  if (path.back() == '/') return os_error("cannot write file", path, EISDIR);

  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = create_directories(path.substr(0, slash))) return err;
  }

  const std::string target = resolve_target(path);
  const std::size_t target_slash = target.rfind('/');
  const std::string dir_prefix =
      target_slash == std::string::npos ? std::string() : target.substr(0, target_slash + 1);
  const std::string_view name = std::string_view(target).substr(dir_prefix.size());

  TempFile temp;
  if (auto err = open_temp(temp, dir_prefix, name, path)) return err;
  if (auto err = write_all(temp.fd, bytes, path)) return err;
  const int fd = temp.fd;
  temp.fd = -1;  // closed exactly once, even when close reports an error
  if (::close(fd) != 0) return os_error("cannot write file", path, errno);
  if (::rename(temp.path.c_str(), target.c_str()) != 0) {
    return os_error("cannot replace file", path, errno);
  }
  temp.renamed = true;
  return std::nullopt;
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
