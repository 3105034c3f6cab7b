// The cache of static file contents: a file changed in any way is never
// served from an old copy, recently changed files are not kept, and memory
// stays within its bounds.
#include "http/FileCache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "HttpTestKit.h"

namespace zarn {
namespace {

using test::TTempDir;

// Sets both times of the file to `secondsAgo` in the past. (Its change time
// becomes now: the caches below that keep files take them at once.)
void SetModified(const std::string& path, int secondsAgo, long nanoseconds = 0) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - secondsAgo;
  times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info;
}

std::string TextOf(const std::shared_ptr<const std::string>& bytes) { return bytes ? *bytes : "<null>"; }

TEST(FileCache, ASettledFileIsReadOnceAndSharedAfterwards) {
  TTempDir dir;
  std::string path = dir.Write("a.css", "body{}");
  SetModified(path, 60);
  TFileCache cache(1000, 1000, 10, 0);
  auto first = cache.Get(path, StatOf(path));
  auto second = cache.Get(path, StatOf(path));
  EXPECT_EQ(TextOf(first), "body{}");
  EXPECT_EQ(first.get(), second.get());  // the same bytes, not read again
  EXPECT_EQ(cache.CachedFiles(), 1u);
  EXPECT_EQ(cache.CachedBytes(), 6u);
}

// Every way a file can change under the same name gives the new bytes.
TEST(FileCache, AChangedFileIsNeverServedFromTheOldCopy) {
  struct TCase {
    const char* What;
    void (*Change)(const TTempDir& dir, const std::string& path);
    const char* Expected;
  };
  const TCase cases[] = {
      {"same size, later time",
       [](const TTempDir& dir, const std::string& path) {
         dir.Write("a.css", "BODY{}");
         SetModified(path, 30);
       },
       "BODY{}"},
      {"same size, time set back to the very same second",
       [](const TTempDir& dir, const std::string& path) {
         dir.Write("a.css", "BODY{}");
         SetModified(path, 60, 5);  // only the change time and nanoseconds tell
       },
       "BODY{}"},
      {"replaced by another file with the same size and times",
       [](const TTempDir& dir, const std::string& path) {
         std::string other = dir.Write("b.css", "body[]");
         SetModified(other, 60);
         ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
       },
       "body[]"},
      {"longer",
       [](const TTempDir& dir, const std::string& path) {
         dir.Write("a.css", "body{color:red}");
         SetModified(path, 60);
       },
       "body{color:red}"},
  };
  for (const TCase& c : cases) {
    TTempDir dir;
    std::string path = dir.Write("a.css", "body{}");
    SetModified(path, 60);
    TFileCache cache(1000, 1000, 10, 0);
    ASSERT_EQ(TextOf(cache.Get(path, StatOf(path))), "body{}") << c.What;
    c.Change(dir, path);
    EXPECT_EQ(TextOf(cache.Get(path, StatOf(path))), c.Expected) << c.What;
    EXPECT_EQ(TextOf(cache.Get(path, StatOf(path))), c.Expected) << c.What;
    EXPECT_EQ(cache.CachedFiles(), 1u) << c.What;
  }
}

TEST(FileCache, AFileChangedJustNowIsServedButNotKept) {
  TTempDir dir;
  std::string path = dir.Write("a.js", "let a;");
  TFileCache cache;  // written a moment ago: not settled for the default time
  auto first = cache.Get(path, StatOf(path));
  auto second = cache.Get(path, StatOf(path));
  EXPECT_EQ(TextOf(first), "let a;");
  EXPECT_EQ(TextOf(second), "let a;");
  EXPECT_NE(first.get(), second.get());  // read each time
  EXPECT_EQ(cache.CachedFiles(), 0u);
}

// A stat that no longer describes the file (it changed between the caller's
// stat and the read) yields nothing, never the bytes of another version.
TEST(FileCache, BytesOfAnotherVersionThanTheCallersStatAreNotPassedOn) {
  TTempDir dir;
  std::string path = dir.Write("a.css", "old!");
  SetModified(path, 60);
  struct stat before = StatOf(path);
  dir.Write("a.css", "new!");
  SetModified(path, 30);
  TFileCache cache(1000, 1000, 10, 0);
  EXPECT_EQ(cache.Get(path, before), nullptr);
  EXPECT_EQ(cache.CachedFiles(), 0u);
  EXPECT_EQ(TextOf(cache.Get(path, StatOf(path))), "new!");
}

TEST(FileCache, LargeFilesAndOtherKindsAreLeftToTheCaller) {
  TTempDir dir;
  std::string big = dir.Write("big.png", std::string(101, 'x'));
  std::string folder = dir.MakeDir("sub.png");
  SetModified(big, 60);
  TFileCache cache(100, 1000, 10, 0);
  EXPECT_EQ(cache.Get(big, StatOf(big)), nullptr);
  EXPECT_EQ(cache.Get(folder, StatOf(folder)), nullptr);
  std::string gone = dir.Write("gone.png", "x");
  struct stat info = StatOf(gone);
  std::remove(gone.c_str());
  EXPECT_EQ(cache.Get(gone, info), nullptr);
  EXPECT_EQ(cache.CachedFiles(), 0u);
}

TEST(FileCache, StaysWithinItsBoundsAndDropsTheLeastRecentlyUsed) {
  TTempDir dir;
  std::string paths[5];
  for (int i = 0; i < 5; ++i) {
    paths[i] = dir.Write("f" + std::to_string(i) + ".css", std::string(40, static_cast<char>('a' + i)));
    SetModified(paths[i], 60);
  }
  TFileCache cache(100, 100, 10, 0);  // room for two files of 40 bytes
  cache.Get(paths[0], StatOf(paths[0]));
  cache.Get(paths[1], StatOf(paths[1]));
  auto kept = cache.Get(paths[0], StatOf(paths[0]));  // used again: f1 is now the oldest
  cache.Get(paths[2], StatOf(paths[2]));
  EXPECT_EQ(cache.CachedFiles(), 2u);
  EXPECT_EQ(cache.CachedBytes(), 80u);
  EXPECT_EQ(cache.Get(paths[0], StatOf(paths[0])).get(), kept.get());  // f0 stayed

  TFileCache fewFiles(100, 1000, 3, 0);
  for (const std::string& path : paths) fewFiles.Get(path, StatOf(path));
  EXPECT_EQ(fewFiles.CachedFiles(), 3u);
  EXPECT_EQ(fewFiles.CachedBytes(), 120u);
  for (int i = 0; i < 5; ++i)  // evicted or not, every file is right
    EXPECT_EQ(TextOf(fewFiles.Get(paths[i], StatOf(paths[i]))), std::string(40, static_cast<char>('a' + i)));
}

}  // namespace
}  // namespace zarn
