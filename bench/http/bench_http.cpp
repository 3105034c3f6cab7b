// The per-request cost of serving a 10 KB static file, without the network:
// finding its bytes (from the cache, or opened and read as before the cache)
// and writing the whole reply to a local socket.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/FileCache.h"
#include "http/HttpFacility.h"

namespace {

using namespace zarn;

// A 10 KB style sheet in a temporary directory, removed at the end.
class TBenchFile {
 public:
  TBenchFile() {
    char pattern[] = "/tmp/zarn-bench-http-XXXXXX";
    Dir = mkdtemp(pattern);
    Name = Dir + "/bench10k.css";
    std::string text = "/* zarn bench */\n";
    while (text.size() < 10240) text += "a{}";
    text.resize(10240);
    FILE* file = std::fopen(Name.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  ~TBenchFile() {
    std::remove(Name.c_str());
    rmdir(Dir.c_str());
  }
  std::string Dir, Name;
};

void BM_StaticFileFromCache(benchmark::State& state) {
  TBenchFile file;
  TFileCache cache(TFileCache::kDefaultMaxFileBytes, TFileCache::kDefaultMaxTotalBytes, TFileCache::kDefaultMaxFiles,
                   0);
  for (auto _ : state) {
    struct stat info {};
    stat(file.Name.c_str(), &info);
    benchmark::DoNotOptimize(cache.Get(file.Name, info));
  }
}
BENCHMARK(BM_StaticFileFromCache);

// What every request did before the cache: stat, open, fstat, read, close.
void BM_StaticFileFromDisk(benchmark::State& state) {
  TBenchFile file;
  std::string bytes(10240, '\0');
  for (auto _ : state) {
    struct stat info {};
    stat(file.Name.c_str(), &info);
    int fd = open(file.Name.c_str(), O_RDONLY | O_CLOEXEC);
    fstat(fd, &info);
    benchmark::DoNotOptimize(read(fd, bytes.data(), bytes.size()));
    close(fd);
  }
}
BENCHMARK(BM_StaticFileFromDisk);

// Head and cached content written with one gathered send; the other end of
// the socket pair is drained after each reply.
void BM_StaticReplyToSocket(benchmark::State& state) {
  TBenchFile file;
  TFileCache cache(TFileCache::kDefaultMaxFileBytes, TFileCache::kDefaultMaxTotalBytes, TFileCache::kDefaultMaxFiles,
                   0);
  struct stat info {};
  stat(file.Name.c_str(), &info);
  auto bytes = cache.Get(file.Name, info);
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) std::abort();
  std::string sink(64 * 1024, '\0');
  for (auto _ : state) {
    {
      THttpConnection connection(sockets[0], "127.0.0.1");
      THttpReply reply(connection, false, "ZARN SCADA HTTP-gate");
      reply.SetContentType("text/css; charset=UTF-8");
      reply.SetHeader("Cache-Control", "max-age=28800, public, must-revalidate");
      reply.SetContentBytes(bytes);
      reply.WriteContent();
    }
    std::size_t got = 0;
    while (got < 10240) got += static_cast<std::size_t>(read(sockets[1], sink.data(), sink.size()));
  }
  close(sockets[0]);
  close(sockets[1]);
}
BENCHMARK(BM_StaticReplyToSocket);

}  // namespace
