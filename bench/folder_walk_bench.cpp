// What start-up pays to walk the data folder of a long-used client before it is used
// (base/folder_contents.h): WebKit's cache and storage, and this computer's runtime with
// its node_modules tree. The folder is built once under the temporary folder, with the page
// cache warm as on a second start; the figure per run is the whole walk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/folder_contents.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

// `files` files spread as an installed package tree lies: packages with a few folders
// each (lib, dist, src, types), a nested node_modules here and there.
void make_node_modules(const fs::path& root, int files) {
  int made = 0;
  for (int package = 0; made < files; ++package) {
    const fs::path base = package % 7 == 0 ? root / ("pkg" + std::to_string(package - 1)) /
                                                 "node_modules" / ("pkg" + std::to_string(package))
                                           : root / ("pkg" + std::to_string(package));
    for (const char* folder : {"lib", "dist", "src", "types"})
      fs::create_directories(base / folder);
    write_file(base / "package.json", 400);
    write_file(base / "README.md", 2000);
    ++made;
    for (int i = 0; i < 8 && made < files; ++i, made += 3) {
      write_file(base / "lib" / (std::to_string(i) + ".js"), 800);
      write_file(base / "dist" / (std::to_string(i) + ".js"), 800);
      write_file(base / "types" / (std::to_string(i) + ".d.ts"), 300);
    }
  }
}

// WebKit's folders of a client used for a long time: a disk cache of many small records in
// hashed sub-folders, and the storage of a few origins.
void make_webkit(const fs::path& data, const fs::path& cache, int records) {
  for (int i = 0; i < records; ++i) {
    const fs::path folder = cache / "webkit" / "WebKitCache" / "Version 16" / "Records" /
                            ("origin" + std::to_string(i % 40)) / "Resource";
    fs::create_directories(folder);
    write_file(folder / ("record" + std::to_string(i)), 1500);
  }
  for (int origin = 0; origin < 6; ++origin) {
    const fs::path storage = data / "webkit" / "storage" / ("origin" + std::to_string(origin));
    fs::create_directories(storage / "IndexedDB");
    write_file(storage / "IndexedDB" / "IndexedDB.sqlite3", 40000);
    write_file(storage / "IndexedDB" / "IndexedDB.sqlite3-wal", 4000);
    write_file(storage / "LocalStorage.sqlite3", 8000);
  }
  write_file(data / "webkit" / "cookies.sqlite", 20000);
}

class DataFolder {
 public:
  explicit DataFolder(int node_modules_files) {
    std::string pattern = (fs::temp_directory_path() / "norv-bench-walk-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    const fs::path data = root_ / "com.quorimtal.norv";
    fs::create_directories(data / "this-computer" / "runtime" / "node_modules");
    make_webkit(data, data, 4000);
    make_node_modules(data / "this-computer" / "runtime" / "node_modules", node_modules_files);
    write_file(data / "this-computer" / "norv.sqlite", 200000);
    fd_ = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    shown_ = data;
  }
  ~DataFolder() {
    ::close(fd_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

  int fd() const { return fd_; }
  const fs::path& shown() const { return shown_; }

 private:
  fs::path root_;
  fs::path shown_;
  int fd_ = -1;
};

void BM_WalkDataFolder(benchmark::State& state) {
  DataFolder folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto refused = first_entry_not_the_users(folder.fd(), folder.shown(), ::geteuid());
    if (refused) state.SkipWithError(("refused " + refused->string()).c_str());
    benchmark::DoNotOptimize(refused);
  }
  state.counters["node_modules_files"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_WalkDataFolder)->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norv

BENCHMARK_MAIN();
