#include "file_io.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace kestavor {
namespace {

namespace fs = std::filesystem;

// A fresh scratch directory per test, a known file-creation mask, and helpers to look at
// what a write left behind.
class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestavor_file_io_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string at(const std::string& rel) const { return root_ + "/" + rel; }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static struct stat lstat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }
  static mode_t mode_of(const std::string& path) { return lstat_of(path).st_mode & 07777; }
  // Every entry below the scratch directory, recursively, with regular files' contents.
  std::set<std::string> snapshot() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      std::string line = e.path().string();
      if (e.is_regular_file()) line += "=" + read(e.path().string());
      out.insert(line);
    }
    return out;
  }

  std::string root_;
  mode_t old_umask_ = 0;
};

TEST_F(FileIo, NewFileGetsModeFromTheMask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}}) {
    ::umask(mask);
    const std::string path = at("out" + std::to_string(mask) + ".json");
    ASSERT_EQ(write_file_whole(path, "{\"a\":1}"), std::nullopt);
    EXPECT_EQ(read(path), "{\"a\":1}");
    EXPECT_EQ(mode_of(path), 0666 & ~mask);
  }
}

TEST_F(FileIo, SavingTwiceReplacesTheFile) {
  const std::string path = at("out.json");
  ASSERT_EQ(write_file_whole(path, std::string(10000, 'x')), std::nullopt);
  ASSERT_EQ(write_file_whole(path, "short"), std::nullopt);
  EXPECT_EQ(read(path), "short");
  ASSERT_EQ(write_file_whole(path, ""), std::nullopt);
  EXPECT_EQ(read(path), "");
  EXPECT_EQ(snapshot(), std::set<std::string>{path + "="});  // no temporary left behind
}

TEST_F(FileIo, CreatesEveryMissingParent) {
  ::umask(0);
  const std::string path = at("a/b/c/out.json");
  ASSERT_EQ(write_file_whole(path, "data"), std::nullopt);
  EXPECT_EQ(read(path), "data");
  for (const char* dir : {"a", "a/b", "a/b/c"}) {
    EXPECT_TRUE(fs::is_directory(at(dir))) << dir;
    EXPECT_EQ(mode_of(at(dir)), 0777u) << dir;
  }
  ::umask(022);
  ASSERT_EQ(write_file_whole(at("a/d//e/out.json"), "data"), std::nullopt);  // doubled '/'
  EXPECT_EQ(mode_of(at("a/d/e")), 0755u);
  // Existing parents, also reached through a symbolic link, are accepted as they are.
  fs::create_directory_symlink(at("a/b"), at("link"));
  ASSERT_EQ(write_file_whole(at("link/c/again.json"), "more"), std::nullopt);
  EXPECT_EQ(read(at("a/b/c/again.json")), "more");
}

TEST_F(FileIo, BareFileNameWritesIntoTheCurrentDirectory) {
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  const auto err = write_file_whole("bare.json", "[]");
  fs::current_path(cwd);
  ASSERT_EQ(err, std::nullopt);
  EXPECT_EQ(read(at("bare.json")), "[]");
}

TEST_F(FileIo, SymbolicLinkKeepsPointingAtTheNewContent) {
  put(at("real.json"), "old");
  fs::create_symlink(at("real.json"), at("link.json"));
  ASSERT_EQ(write_file_whole(at("link.json"), "new"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(at("link.json")));
  EXPECT_EQ(read(at("real.json")), "new");
  // A link to nothing yet makes its target and stays a link.
  fs::create_symlink(at("made.json"), at("dangling.json"));
  ASSERT_EQ(write_file_whole(at("dangling.json"), "made"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(at("dangling.json")));
  EXPECT_EQ(read(at("made.json")), "made");
}

TEST_F(FileIo, HardLinkedFileIsWrittenInPlaceForEveryName) {
  put(at("a.json"), "old content");
  ASSERT_EQ(::link(at("a.json").c_str(), at("b.json").c_str()), 0);
  const ino_t inode = lstat_of(at("a.json")).st_ino;
  ASSERT_EQ(write_file_whole(at("b.json"), "new"), std::nullopt);
  EXPECT_EQ(read(at("a.json")), "new");
  EXPECT_EQ(read(at("b.json")), "new");
  EXPECT_EQ(lstat_of(at("a.json")).st_ino, inode);
  EXPECT_EQ(lstat_of(at("a.json")).st_nlink, 2u);
}

// A file of one name is still replaced through a temporary (a new inode), which takes the old
// file's permission bits, set-ID bits included, instead of the mask's, and its owner and
// group (other ids only when the tests run as root).
TEST_F(FileIo, ReplacedFileKeepsModeOwnerAndGroup) {
  ::umask(077);
  const bool root = ::geteuid() == 0;
  const uid_t uid = root ? 4321 : ::geteuid();
  const gid_t gid = root ? 8765 : ::getegid();
  for (const mode_t mode :
       {mode_t{0600}, mode_t{0644}, mode_t{0751}, mode_t{04755}, mode_t{02750}}) {
    const std::string path = at("replay" + std::to_string(mode) + ".json");
    put(path, "old");
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const ino_t inode = lstat_of(path).st_ino;
    ASSERT_EQ(write_file_whole(path, "new"), std::nullopt) << std::oct << mode;
    const struct stat st = lstat_of(path);
    EXPECT_EQ(read(path), "new");
    EXPECT_NE(st.st_ino, inode) << std::oct << mode;
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
  }
  EXPECT_EQ(snapshot().size(), 5u);  // no temporary left behind
}

// Runs `body` in a child process and returns its exit status, or -1 when the child did not
// exit normally. The alarm is a safety net: a child stuck in a write that should have failed
// is killed, which fails the test instead of hanging it.
int run_in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

constexpr int kSaved = 0;
constexpr int kFailed = 1;
constexpr int kCannotDropPrivileges = 2;

int save_status(const std::string& path, const std::string& bytes) {
  return write_file_whole(path, bytes) ? kFailed : kSaved;
}

TEST_F(FileIo, FifoWithAReaderReceivesEveryByteAndStaysAFifo) {
  const std::string path = at("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opened first and without waiting, so the writer finds a reader; it reads until the save
  // has returned and the pipe is drained. More than a pipe buffer holds, so the writer must
  // wait for the reader.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string payload(1 << 20, 'f');
  std::atomic<bool> saved{false};
  std::string received;
  std::thread drain([&] {
    char buf[65536];
    for (;;) {
      pollfd p{reader, POLLIN, 0};
      ::poll(&p, 1, 20);
      const ssize_t n = ::read(reader, buf, sizeof buf);
      if (n > 0) {
        received.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 && saved.load()) {
        break;  // the writer has closed and everything is read
      }
    }
  });
  const auto err = write_file_whole(path, payload);
  saved.store(true);
  drain.join();
  ::close(reader);
  ASSERT_EQ(err, std::nullopt) << *err;
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(S_ISFIFO(lstat_of(path).st_mode));
}

TEST_F(FileIo, FifoWithoutAReaderIsAnErrorNotAWait) {
  const std::string path = at("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(run_in_child([&] { return save_status(path, "x"); }), kFailed);
  EXPECT_TRUE(S_ISFIFO(lstat_of(path).st_mode));
}

TEST_F(FileIo, SocketIsAnErrorAndStaysASocket) {
  const std::string path = at("sock");
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_TRUE(write_file_whole(path, "x").has_value());
  ::close(s);
  EXPECT_TRUE(S_ISSOCK(lstat_of(path).st_mode));
}

// The null device made anew inside the scratch directory: written to, never replaced.
TEST_F(FileIo, CharacterDeviceIsWrittenAndStaysADevice) {
  const std::string path = at("null");
  if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here";
  }
  ASSERT_EQ(write_file_whole(path, "{}"), std::nullopt);
  EXPECT_TRUE(S_ISCHR(lstat_of(path).st_mode));
  EXPECT_EQ(lstat_of(path).st_rdev, ::makedev(1, 3));
}

// A directory that refuses the temporary file or the rename: the file, when the caller may
// write it, is written in place. Permission checks pass for root whatever the mode, so the
// save runs in a child that drops to the unprivileged id 65534 when the tests run as root.
struct LockedDirCase {
  const char* name;
  mode_t dir_mode;
  std::optional<mode_t> file_mode;  // absent: no file yet
  bool saves;
  bool needs_root;  // the file must belong to someone else than the saving process
};

class FileIoLockedDirectory : public FileIo, public ::testing::WithParamInterface<LockedDirCase> {};

TEST_P(FileIoLockedDirectory, WritesInPlaceWhenTheFileAllows) {
  const LockedDirCase& c = GetParam();
  const bool root = ::geteuid() == 0;
  if (c.needs_root && !root) GTEST_SKIP() << "needs a file of another user";
  const std::string dir = at("locked");
  const std::string path = dir + "/replay.json";
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  if (c.file_mode) {
    put(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), *c.file_mode), 0);
  }
  const ino_t inode = c.file_mode ? lstat_of(path).st_ino : 0;
  ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);
  const int status = run_in_child([&] {
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return kCannotDropPrivileges;
    }
    return save_status(path, "new");
  });
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(status, c.saves ? kSaved : kFailed);
  std::set<std::string> want;
  if (c.file_mode) want.insert(path + "=" + (c.saves ? "new" : "old"));
  want.insert(dir);
  EXPECT_EQ(snapshot(), want);  // nothing else made, no temporary left behind
  if (c.file_mode) {
    EXPECT_EQ(lstat_of(path).st_ino, inode);
  }
}

void PrintTo(const LockedDirCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Cases, FileIoLockedDirectory,
    ::testing::Values(LockedDirCase{"ReadOnlyDirWritableFile", 0555, 0666, true, false},
                      LockedDirCase{"ReadOnlyDirReadOnlyFile", 0555, 0444, false, false},
                      LockedDirCase{"ReadOnlyDirNoFile", 0555, std::nullopt, false, false},
                      // Anyone may add files, but only a file's owner may replace it.
                      LockedDirCase{"StickyDirOthersFile", 01777, 0666, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each failing save returns an error, leaves existing files as they were and leaves no
// temporary file anywhere in the scratch tree.
struct FailCase {
  const char* name;
  std::string path;  // relative to the scratch directory unless absolute
};

class FileIoFails : public FileIo, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FileIoFails, ReturnsErrorAndChangesNothing) {
  put(at("file"), "i am a file");
  put(at("keep.json"), "old content");
  fs::create_directories(at("dir/inner"));
  put(at("dir/inner/x"), "x");
  const std::set<std::string> before = snapshot();

  const std::string& rel = GetParam().path;
  const std::string path = rel.empty() || rel[0] == '/' ? rel : at(rel);
  const auto err = write_file_whole(path, "new content");
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(err->empty());
  EXPECT_EQ(snapshot(), before);
}

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Cases, FileIoFails,
    ::testing::Values(
        FailCase{"EmptyPath", ""}, FailCase{"NulByte", std::string("keep\0.json", 10)},
        FailCase{"NulInDirectory", std::string("new\0dir/keep.json", 17)},
        FailCase{"TrailingSlash", "newdir/"}, FailCase{"ParentIsAFile", "file/out.json"},
        FailCase{"AncestorIsAFile", "file/a/b/out.json"}, FailCase{"TargetIsADirectory", "dir"},
        // Refused even to root: /proc takes no new files or directories.
        FailCase{"DirectoryNotWritable", "/proc/kestavor_out.json"},
        FailCase{"DirectoryNotCreatable", "/proc/kestavor_dir/out.json"}));

// A write that fails part-way (here: the file-size limit) must not touch the old file.
TEST_F(FileIo, FailedWriteKeepsTheOldFile) {
  const std::string path = at("keep.json");
  put(path, "old content");
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto err = write_file_whole(path, std::string(100000, 'y'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->find(path), std::string::npos) << *err;
  EXPECT_EQ(snapshot(), std::set<std::string>{path + "=old content"});
}

}  // namespace
}  // namespace kestavor
