#include "file_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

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
  static mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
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
}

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
