// The plugin's whole listing through the simulated host, against the bare
// loop (getdents64 plus one statx per entry) and the platform layer's fill
// pass, on folders of 10,000 and 100,000 empty files (1,000,000 with
// FILELIST_BENCH_MILLION=1), plain and with netatalk Mac metadata on every
// entry, hot cache, all in one run; the summary gives each median as a ratio
// to the bare loop on the same folder.
//
// FILELIST_BENCH_LATENCY=1 adds a folder of 10,000 entries as slow as a
// network share, by injected latency (SlowFolder.h): every statx waits
// 0.2 ms or 1 ms, and no name has a d_type; the bare loop waits alike.
//
//   plugin_bench [--plugin=PATH] [--prefetch-threads=N] [--realistic=N] [benchmark options]
//
// --prefetch-threads=N sets PLATFORM_PREFETCH_THREADS for the platform layer
// (0: prefetch off); without it the platform layer chooses.
// --realistic=N measures only the realistic folder of N names
// (FolderWork.h's makeRealisticFolder, seed 1): the bare loop, the
// constructor, a script's loop (Name, ModificationDate, Item of every entry)
// and every answer of every entry.
#include "BenchHost.h"
#include "BenchSupport.h"
#include "SlowFolder.h"
#include "PluginBundle.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

host::Host* gHost = nullptr;

// The entries every listing must hold: the names less the sidecars
// beside their files, counted without the platform layer.
int64_t expectedEntries(const std::string& folder) { return bench::listedEntries(folder); }

// One listing; null value (and the reason in *why) when it fails or is short.
host::Value list(const host::Value& item, int64_t expected, std::string* why) {
  host::CallResult made = gHost->newObject("FileListKWT", {item});
  if (!made.ok()) {
    *why = made.exception ? "the constructor raised " + made.exception->className : made.error;
    return {};
  }
  host::CallResult count = gHost->getProperty(made.value, "Count");
  if (!count.ok() || count.value.asInteger() != expected) {
    *why = "Count is not the folder's " + std::to_string(expected) + " entries";
    return {};
  }
  return made.value;
}

// The folder constructor, as script code runs it: New FileListKWT(folder).
// Dropping the list (the destructor) is not timed.
void PluginConstructorBenchmark(benchmark::State& state, const std::string& folder) {
  host::Value item = gHost->makeFolderItem(folder);
  int64_t expected = expectedEntries(folder);
  int64_t total = 0;
  std::string why;
  for (auto _ : state) {
    host::Value made = list(item, expected, &why);
    if (made.isNil()) {
      state.SkipWithError(why.c_str());
      return;
    }
    state.PauseTiming();
    made = host::Value();
    state.ResumeTiming();
    total += expected;
  }
  state.SetItemsProcessed(total);
}

// The constructor, then each of `answers` for every entry.
void answerEveryEntry(benchmark::State& state, const std::string& folder,
                      std::span<const bench::Answer> answers) {
  host::Value item = gHost->makeFolderItem(folder);
  int64_t expected = expectedEntries(folder);
  int64_t total = 0;
  std::string why;
  std::vector<host::BoundMethod> bound;
  for (auto _ : state) {
    host::Value made = list(item, expected, &why);
    if (made.isNil() || !bench::askEveryEntry(*gHost, made, expected, answers, bound, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    state.PauseTiming();
    made = host::Value();
    state.ResumeTiming();
    total += expected;
  }
  state.SetItemsProcessed(total);
}

// The constructor, then Name, ModificationDate (seconds), LogicalDataLength,
// Directory and Visible of every entry.
void PluginReadBenchmark(benchmark::State& state, const std::string& folder) {
  static const bench::Answer kAnswers[] = {{"Name", false}, {"ModificationDate", false},
                                           {"LogicalDataLength", false}, {"Directory", false},
                                           {"Visible", false}};
  answerEveryEntry(state, folder, kAnswers);
}

// What a script's listing loop asks: the constructor, then Name,
// ModificationDate and Item of every entry.
void PluginScriptLoopBenchmark(benchmark::State& state, const std::string& folder) {
  answerEveryEntry(state, folder, bench::kScriptLoopAnswers);
}

// The constructor, then every one of the class's 30 indexed answers of
// every entry.
void PluginEveryAnswerBenchmark(benchmark::State& state, const std::string& folder) {
  answerEveryEntry(state, folder, bench::kEveryAnswer);
}

// The bare loop and the constructor on a folder whose statx calls wait
// delayUs each and whose names have no d_type, as
// "<family>/latency-<delay>/<entries>".
void registerWithLatency(bench::Folders& folders, int64_t entries, int64_t delayUs) {
  std::string folder = folders.get(entries, bench::Contents::kPlain);
  char label[32];
  std::snprintf(label, sizeof label, "latency-%gms", double(delayUs) / 1000);
  auto add = [&](const char* family, bench::FolderBenchmark fn) {
    std::string name = std::string(family) + "/" + label + "/" + std::to_string(entries);
    benchmark::RegisterBenchmark(name.c_str(),
                                 [fn, folder, delayUs](benchmark::State& state) {
                                   if (folder.empty()) {
                                     state.SkipWithError("the folder could not be made");
                                     return;
                                   }
                                   test_helpers::SlowFolder slow(delayUs * 1000);
                                   fn(state, folder);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  };
  add("BareLoop", [](benchmark::State& state, const std::string& f) {
    int64_t total = 0;
    for (auto _ : state) total += bench::bareLoopThroughTable(f);
    state.SetItemsProcessed(total);
  });
  add("PluginConstructor", PluginConstructorBenchmark);
}

}  // namespace

int main(int argc, char** argv) {
  std::string bundle = bench::takeOption(&argc, argv, "plugin", test_helpers::pluginBundle());
  std::string threads = bench::takeOption(&argc, argv, "prefetch-threads", "");
  const int64_t realistic = std::atoll(bench::takeOption(&argc, argv, "realistic", "0").c_str());
  if (!threads.empty()) setenv(bench::kPrefetchVariable, threads.c_str(), 1);
  const char* prefetch = std::getenv(bench::kPrefetchVariable);
  benchmark::AddCustomContext(bench::kPrefetchVariable, prefetch ? prefetch : "(unset)");
  benchmark::AddCustomContext("hardware_concurrency",
                              std::to_string(std::thread::hardware_concurrency()));

  std::unique_ptr<host::Host> h = bench::loadPlugin(bundle);
  if (!h) return 1;
  gHost = h.get();

  bench::Folders folders;
  if (!folders.ok()) return 1;
  using bench::Contents;
  if (realistic > 0) {
    bench::registerOnFolder(folders, "BareLoop", bench::BareLoopBenchmark, realistic, Contents::kRealistic);
    bench::registerOnFolder(folders, "PluginConstructor", PluginConstructorBenchmark, realistic,
                            Contents::kRealistic);
    bench::registerOnFolder(folders, "PluginScriptLoop", PluginScriptLoopBenchmark, realistic,
                            Contents::kRealistic);
    bench::registerOnFolder(folders, "PluginConstructorAndEveryAnswer", PluginEveryAnswerBenchmark,
                            realistic, Contents::kRealistic);
    return bench::runBenchmarks(argc, argv);
  }
  for (int64_t n : bench::benchmarkSizes()) {
    bench::registerOnFolder(folders, "BareLoop", bench::BareLoopBenchmark, n, Contents::kPlain);
    // The least a single thread can spend when it asks each entry for Mac
    // metadata: one attribute read more per entry.
    bench::registerOnFolder(folders, "BareLoopPlusAttribute", bench::BareLoopAttributeBenchmark, n,
                            Contents::kPlain);
    bench::registerOnFolder(folders, "PlatformFill", bench::PlatformFillBenchmark, n, Contents::kPlain);
    bench::registerOnFolder(folders, "PluginConstructor", PluginConstructorBenchmark, n, Contents::kPlain);
    bench::registerOnFolder(folders, "PluginConstructorAndRead", PluginReadBenchmark, n, Contents::kPlain);
    bench::registerOnFolder(folders, "PluginConstructorAndEveryAnswer", PluginEveryAnswerBenchmark, n,
                            Contents::kPlain);
  }
  // Every entry with Mac metadata: the bare loop, the bare loop plus one
  // attribute read per entry (the least reading metadata can cost), the
  // fill pass and the constructor.
  for (int64_t n : bench::benchmarkSizes()) {
    if (n > 100000) continue;
    bench::registerOnFolder(folders, "BareLoop", bench::BareLoopBenchmark, n, Contents::kMetadata);
    bench::registerOnFolder(folders, "BareLoopPlusAttribute", bench::BareLoopAttributeBenchmark, n,
                            Contents::kMetadata);
    bench::registerOnFolder(folders, "PlatformFill", bench::PlatformFillBenchmark, n, Contents::kMetadata);
    bench::registerOnFolder(folders, "PluginConstructor", PluginConstructorBenchmark, n,
                            Contents::kMetadata);
  }
  if (std::getenv("FILELIST_BENCH_LATENCY") != nullptr) {
    for (int64_t delayUs : {200, 1000}) registerWithLatency(folders, 10000, delayUs);
  }
  return bench::runBenchmarks(argc, argv);
}
