// Measures, in one run, what the file layer costs against the plain operation it wraps:
// a 16 MiB package entry through CPackageFileReader against a plain read of the same bytes,
// Crc32 against memcpy of the same buffer, and UncompressBuffer's throughput; then prints ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "framework/core/compression.h"
#include "framework/core/random.h"
#include "framework/io/file_reader.h"
#include "framework/io/package_table.h"
#include "tools/pkgtool/package_builder.h"

namespace {

// An entry is 16,777,216 bytes and a chunk 262,144, so one full pass over the entry takes 64 reads
// when each fills its chunk.
constexpr std::size_t kEntrySize = 16u << 20;
constexpr std::uint32_t kChunk = 256u << 10;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds per iteration of each benchmark's last run, printed as ratios when the program ends.
struct Ratios {
  std::map<std::string, double> seconds;
  // Google Benchmark may call a benchmark function several times while it settles on an iteration
  // count. Each call overwrites the entry under its name, so the last call's time stands.
  void Record(const char* name, double start, benchmark::State& state) {
    if (state.iterations() > 0) seconds[name] = (Now() - start) / static_cast<double>(state.iterations());
  }
  // Gives 0 when either time is absent or the divisor is not positive. The destructor prints a
  // ratio only above 0, so a benchmark left out by a filter drops its line instead of dividing by
  // nothing.
  double Of(const char* a, const char* b) const {
    auto x = seconds.find(a), y = seconds.find(b);
    return x == seconds.end() || y == seconds.end() || y->second <= 0 ? 0 : x->second / y->second;
  }
  ~Ratios() {
    if (seconds.empty()) return;
    std::printf("\n");
    if (double r = Of("package", "plain"); r > 0)
      std::printf("%-34s %6.2f x  (%s the 2x budget)\n", "package read / plain read", r, r <= 2.0 ? "within" : "OVER");
    if (double r = Of("crc", "memcpy"); r > 0) std::printf("%-34s %6.2f x\n", "Crc32 / memcpy", r);
    // The benchmark's output is 1,000,000 bytes, one decimal megabyte, so the reciprocal of the
    // seconds is already MB/s: 0.004 s per call prints 250. Changing the output size means
    // changing this formula too.
    if (auto u = seconds.find("uncompress"); u != seconds.end())
      std::printf("%-34s %6.0f MB/s of output\n", "UncompressBuffer", 1.0 / u->second);
  }
};
// A global, so its destructor prints after main has returned, when all the benchmarks that ran
// have recorded their times.
Ratios ratios;

// Input shared by all five benchmarks: the same bytes as a plain file, as a package entry and in
// memory (buffer), plus one compressed block. The benchmarks write into copy; buffer must stay
// unchanged because the package read is compared with it.
struct Fixture {
  std::filesystem::path dir;
  std::string plainFile, packageFile;
  std::vector<unsigned char> buffer, copy;
  std::vector<unsigned char> packed;
  std::uint32_t packedSize = 0;
  PackageTable table;

  Fixture() {
    char pattern[] = "/tmp/orv-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
    MersenneTwister g;
    // The fixed seed gives the same bytes on each run, so timings from different runs cover the
    // same data.
    g.Seed(7);
    std::string bytes(kEntrySize, '\0');
    for (auto& c : bytes) c = static_cast<char>(g.Next());
    plainFile = (dir / "plain.bin").string();
    packageFile = (dir / "bench.dat").string();
    WriteBytes(plainFile, bytes);
    PackageBuilder builder;
    builder.Add("data/big.bin", bytes);
    std::string error;
    // Without a package there is nothing to compare, so a failed write or load ends the program
    // here.
    if (!builder.Write(packageFile, &error) || !table.LoadPackage(packageFile.c_str())) std::abort();
    buffer.assign(bytes.begin(), bytes.end());
    copy.resize(kEntrySize);

    // Table-like data: compressible, close to the decompression limit.
    std::string table_text;
    while (table_text.size() < 1000000) table_text += "row" + std::to_string(g.Next() % 1000) + ",1.5,name\n";
    // The loop stops at or just past 1,000,000 characters, in the middle of a row. Trimming gives
    // the exact size that BM_UncompressBuffer checks and the MB/s figure assumes.
    table_text.resize(1000000);
    packed.resize(kUncompressCapacity);
    packedSize = CompressBuffer(table_text.data(), static_cast<std::uint32_t>(table_text.size()), packed.data(),
                                static_cast<std::uint32_t>(packed.size()));
  }
  ~Fixture() { Cleanup(); }
  // The error_code overload reports failure without throwing, which matters because the destructor
  // calls this. Clearing dir makes a second call do nothing.
  void Cleanup() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    dir.clear();
  }
};

// Built on the first call. The benchmarks call it before taking their start time, so generating
// and packing the data is not measured.
Fixture& F() {
  static Fixture fixture;
  return fixture;
}

// Reads chunk by chunk into out, which must hold kEntrySize bytes. A successful read of 0 bytes
// also ends the loop, otherwise a file that is too short would keep it running forever; the size
// check then reports it.
void ReadAll(CFileReader& reader, benchmark::State& state, std::vector<unsigned char>& out) {
  std::size_t done = 0;
  while (done < kEntrySize && reader.Read(out.data() + done, kChunk) && reader.GetBytesRead() > 0)
    done += reader.GetBytesRead();
  if (done != kEntrySize) state.SkipWithError("short read");
}

void BM_PlainRead(benchmark::State& state) {
  Fixture& f = F();
  const double start = Now();
  for (auto _ : state) {
    // Opening is inside the timed loop here as it is in the package benchmark, so both times cover
    // open plus read.
    CFileReader reader;
    if (!reader.Open(f.plainFile.c_str())) state.SkipWithError("open");
    ReadAll(reader, state, f.copy);
    benchmark::DoNotOptimize(f.copy.data());
  }
  ratios.Record("plain", start, state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntrySize);
}

void BM_PackageRead(benchmark::State& state) {
  Fixture& f = F();
  const double start = Now();
  for (auto _ : state) {
    std::uint32_t size, offset;
    HANDLE h = f.table.OpenEntry("data/big.bin", &size, &offset);
    if (!h) state.SkipWithError("open");
    CPackageFileReader reader(h, size, offset);
    ReadAll(reader, state, f.copy);
    benchmark::DoNotOptimize(f.copy.data());
  }
  // Each pass overwrites copy, so this compares the bytes left by the last pass with the original.
  if (std::memcmp(f.copy.data(), f.buffer.data(), kEntrySize) != 0) state.SkipWithError("package bytes differ");
  ratios.Record("package", start, state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntrySize);
}

void BM_Memcpy(benchmark::State& state) {
  Fixture& f = F();
  const double start = Now();
  for (auto _ : state) {
    std::memcpy(f.copy.data(), f.buffer.data(), kEntrySize);
    // Makes the compiler treat the copied bytes as observed, so it cannot drop a memcpy whose
    // result is not otherwise used.
    benchmark::ClobberMemory();
  }
  ratios.Record("memcpy", start, state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntrySize);
}

void BM_Crc32(benchmark::State& state) {
  Fixture& f = F();
  const double start = Now();
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(static_cast<std::uint32_t>(kEntrySize), f.buffer.data()));
  ratios.Record("crc", start, state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntrySize);
}

void BM_UncompressBuffer(benchmark::State& state) {
  Fixture& f = F();
  std::vector<unsigned char> out(kUncompressCapacity);
  std::uint32_t produced = 0;
  const double start = Now();
  for (auto _ : state) {
    produced = UncompressBuffer(f.packed.data(), f.packedSize, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  // Checks the size from the last call only; the contents are not compared.
  if (produced != 1000000) state.SkipWithError("uncompress");
  ratios.Record("uncompress", start, state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * produced);
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UncompressBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
