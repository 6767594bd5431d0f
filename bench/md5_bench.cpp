// MD5 throughput of our digest against OpenSSL's on the same 64 MiB buffer and file.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "files/file_digest.h"
#include "files/md5.h"

// MD5_Init/Update/Final are deprecated in OpenSSL 3 but remain the plain, allocation-free
// baseline; the EVP interface adds dispatch overhead that would flatter us.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif

namespace {

// Four Google Benchmark cases hash the same pseudo-random bytes, two from memory and two from
// disk. Data() builds the bytes once, and DataFile writes them to a temporary file whose path
// FilePath() hands to the file cases. Both are obtained before a timed loop starts, so generating
// and writing the data is not measured. Throughput is the iteration count times the data size,
// which therefore has to match what one iteration hashes.
constexpr std::size_t kDataSize = 64u << 20;
// The same block size as FileDigest reads with, so both file benchmarks do the same I/O.
constexpr std::size_t kReadSize = 256 * 1024;

const std::vector<unsigned char>& Data() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> bytes(kDataSize);
    // The fixed seed gives the same bytes on every run, so results of separate runs stay
    // comparable.
    std::mt19937_64 rng(12345);
    // Each draw fills eight bytes, so kDataSize must stay a multiple of 8 or the last round would
    // write past the end; 67108864 / 8 is 8388608 draws.
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      const std::uint64_t v = rng();
      for (std::size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(v >> (8 * j));
    }
    return bytes;
  }();
  return data;
}

// One 64 MiB file for the whole run, removed at exit.
class DataFile {
 public:
  DataFile() {
    std::random_device rd;
    // Two random numbers in the name keep concurrent runs apart, which matters because the
    // destructor removes the whole directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("kro_md5_bench_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "data.bin").string();
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr || std::fwrite(Data().data(), 1, Data().size(), f) != Data().size()) {
      std::fprintf(stderr, "cannot write %s\n", path_.c_str());
      std::abort();
    }
    std::fclose(f);
  }
  ~DataFile() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

const std::string& FilePath() {
  // Built on the first call, so a run filtered to the buffer cases writes no file.
  static const DataFile file;
  return file.path();
}

void BM_Ours_Buffer(benchmark::State& state) {
  const auto& data = Data();
  char text[33];
  for (auto _ : state) {
    // The length is passed as a signed 32-bit value: 67108864 fits, but a kDataSize of 2 GiB would
    // not.
    kro::BufferDigest(data.data(), static_cast<std::int32_t>(data.size()), text);
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

void BM_OpenSsl_Buffer(benchmark::State& state) {
  const auto& data = Data();
  unsigned char digest[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    MD5(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

void BM_Ours_File(benchmark::State& state) {
  const std::string& path = FilePath();
  char text[33];
  for (auto _ : state) {
    if (!kro::FileDigest(path.c_str(), text)) {
      state.SkipWithError("FileDigest failed");
      // SkipWithError does not leave the loop by itself, hence the break.
      break;
    }
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kDataSize));
}

void BM_OpenSsl_File(benchmark::State& state) {
  const std::string& path = FilePath();
  // Allocated once outside the loop, so the timing covers opening, reading, hashing and closing
  // but not the allocation.
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadSize]);
  unsigned char digest[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      state.SkipWithError("cannot open the data file");
      break;
    }
    MD5_CTX ctx;
    MD5_Init(&ctx);
    // A zero count ends the reading: 67108864 / 262144 gives 256 full blocks, then one more call
    // that returns 0.
    std::size_t got;
    while ((got = std::fread(buffer.get(), 1, kReadSize, f)) != 0) MD5_Update(&ctx, buffer.get(), got);
    MD5_Final(digest, &ctx);
    std::fclose(f);
    benchmark::DoNotOptimize(digest);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kDataSize));
}

// Ours and OpenSSL's side by side, so that a run compares them under the same conditions.
BENCHMARK(BM_Ours_Buffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSsl_Buffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSsl_File)->Unit(benchmark::kMillisecond);

}  // namespace
