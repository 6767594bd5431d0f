// Project encryption: KRO_PrjEncrypt of a project of 50 programs into a fresh destination,
// beside what encrypting those files cannot do without, measured in the same run: a plain copy
// of the same files (std::filesystem::copy_file of each into a new directory) and one libsodium
// crypto_secretstream_xchacha20poly1305 pass over the same bytes (one init_push, one push per
// file), and, on its own, one key derivation (crypto_pwhash with the encryption library's
// numbers: Argon2id, 2 passes, 64 MiB, 32 bytes). Goal:
//
//   KRO_PrjEncrypt <= 1.5 x (copy + secretstream pass) + one key derivation
//
//   taskset -c 2 build-bench/bench/kro_bench --benchmark_filter='Encryption'
//
// The encryption library stretches a key text once per process and keeps the key, so a call
// costs a derivation only when its key text is new to the process. Both cases are measured:
//   - Warm: one key text for the whole benchmark, derived by a call before the timing; every
//     timed call finds its key cached.
//   - Cold: a key text never used before in every iteration, so every timed call derives its
//     key, as the first call of a process does.
//   - FirstCall: one cold call, timed once. Run alone in a fresh process
//     (--benchmark_filter='Encryption_PrjEncryptFirstCall') it is the process's first use of
//     the encryption library at all (libsodium's initialisation included); within a whole run
//     it is one more cold call.
//
// Beside it, Encrypt_File of one 2 KiB source into a new file, with its key cached, timed in
// turn with the raw file-to-file work in each iteration (Rounds): the source opened and read,
// one secretstream init_push and a FINAL push of its bytes with a key made before, the header
// and the sealed bytes written to a new file, both closed. Goal: Encrypt_File <= 1.2 x that
// (the counter `ratio`).
//
// A project here is DIR/Bench50 holding Bench50.kroprj, which lists the programs Main0.bas ...
// Main49.bas, and those 50 sources of 2 KiB of text each. Before the timing, one encryption is
// checked: 50 ".enc" files of the documented length, one of them decrypted back to its source,
// and the rewritten project file marked as encrypted with a digest for each program.
// bytes_per_second counts the contents of the project's files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "QelEncryption.h"
#include "bench_helpers.h"
#include "kro.h"

namespace {

namespace fs = std::filesystem;
using kro::bench::SourceText;

constexpr int kPrograms = 50;
constexpr std::size_t kSourceSize = 2048;

// The encryption library's key stretching (docs/qel-format.md, "The key").
constexpr unsigned long long kOpsLimit = 2;
constexpr std::size_t kMemLimit = 64u * 1024 * 1024;
constexpr int kAlgorithm = crypto_pwhash_ALG_ARGON2ID13;

// An encrypted file of n plain bytes, n below one chunk: header, the bytes, one chunk's overhead.
constexpr std::uintmax_t kEncryptedSize = 45 + kSourceSize + 17;

std::string ProjectFileText() {
  std::string text = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n  <Programs>\n";
  for (int i = 0; i < kPrograms; ++i) {
    text += "    <Program TaskType=\"0\" Name=\"Main" + std::to_string(i) + ".bas\" EncyptionCRC=\"0\"/>\n";
  }
  text += "  </Programs>\n</Project>\n";
  return text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The project, written once and removed at exit, with its files' contents in memory for the
// secretstream pass.
class Project {
 public:
  Project() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("kro_encryption_bench_" + std::to_string(rd()) + std::to_string(rd()));
    source_ = root_ / "pc" / "Bench50";
    fs::create_directories(source_);
    fs::create_directories(root_ / "out");
    add("Bench50.kroprj", ProjectFileText());
    std::mt19937_64 rng(50);
    for (int i = 0; i < kPrograms; ++i) add("Main" + std::to_string(i) + ".bas", SourceText(rng, i, kSourceSize));
  }
  ~Project() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const fs::path& source() const { return source_; }
  // A destination directory inside the run's directory; it does not exist until written.
  fs::path destination(const std::string& name) const { return root_ / "out" / name; }
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<std::string>& contents() const { return contents_; }
  std::int64_t textBytes() const { return textBytes_; }
  bool ok() const { return ok_; }

 private:
  void add(const std::string& name, const std::string& content) {
    std::ofstream out(source_ / name, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    ok_ = ok_ && out.good();
    names_.push_back(name);
    contents_.push_back(content);
    textBytes_ += static_cast<std::int64_t>(content.size());
  }

  fs::path root_;
  fs::path source_;
  std::vector<std::string> names_;     // the project file, then the sources
  std::vector<std::string> contents_;  // in the same order
  std::int64_t textBytes_ = 0;
  bool ok_ = true;
};

const Project& TheProject() {
  static const Project project;
  return project;
}

void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * TheProject().textBytes());
  state.counters["files"] = static_cast<double>(TheProject().names().size());
}

std::atomic<unsigned> keyTexts{0};

// A key text this process has never used.
std::string NewKeyText() { return "bench cold key " + std::to_string(keyTexts.fetch_add(1)); }

bool RemoveAll(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return !ec;
}

// True when `destination` holds what KRO_PrjEncrypt of the project with `key` must write.
bool EncryptedProject(const fs::path& destination, const std::string& key, std::string& why) {
  const Project& project = TheProject();
  std::error_code ec;
  for (int i = 0; i < kPrograms; ++i) {
    const fs::path encrypted = destination / ("Main" + std::to_string(i) + ".enc");
    if (fs::file_size(encrypted, ec) != kEncryptedSize || ec) {
      why = encrypted.filename().string() + " missing or not " + std::to_string(kEncryptedSize) + " bytes";
      return false;
    }
  }
  const fs::path plain = destination.parent_path() / "check.bas";
  if (Decrypt_File((destination / "Main7.enc").c_str(), plain.c_str(), key.c_str()) == 0 ||
      ReadText(plain) != project.contents()[8]) {
    why = "Main7.enc does not decrypt to Main7.bas";
    return false;
  }
  fs::remove(plain, ec);
  const std::string projectFile = ReadText(destination / (destination.filename().string() + ".kroprj"));
  char digest[112] = {};
  if (CalculateCRC((project.source() / "Main7.bas").c_str(), digest) == 0 ||
      projectFile.find("Name=\"Main7.bas\" EncyptionCRC=\"" + std::string(digest) + "\"") == std::string::npos ||
      projectFile.find("Encryption=\"1\"") == std::string::npos) {
    why = "the project file does not record the digests";
    return false;
  }
  return true;
}

// One checked encryption with `key` into `destination`, outside any timing; false (and the
// benchmark skipped) when it did not write the encrypted project.
bool CheckedEncryption(benchmark::State& state, const fs::path& destination, const std::string& key) {
  const Project& project = TheProject();
  std::string why = "cannot write the project";
  const bool ok = project.ok() && RemoveAll(destination) &&
                  KRO_PrjEncrypt(project.source().c_str(), destination.c_str(), nullptr, 0, key.c_str()) == KRO_OK &&
                  EncryptedProject(destination, key, why);
  if (!ok) state.SkipWithError(why.c_str());
  return ok;
}

// KRO_PrjEncrypt with the key cached: the call before the timing derived it.
void BM_Encryption_PrjEncryptWarm(benchmark::State& state) {
  const Project& project = TheProject();
  const fs::path destination = project.destination("Sealed");
  const std::string key = "bench warm key";
  if (!CheckedEncryption(state, destination, key)) return;
  for (auto _ : state) {
    state.PauseTiming();
    const bool removed = RemoveAll(destination);
    state.ResumeTiming();
    if (!removed || KRO_PrjEncrypt(project.source().c_str(), destination.c_str(), nullptr, 0, key.c_str()) != KRO_OK) {
      state.SkipWithError("encryption failed");
      break;
    }
  }
  RemoveAll(destination);
  Report(state);
}

// KRO_PrjEncrypt with a key text new to the process in every iteration: each call derives.
void BM_Encryption_PrjEncryptCold(benchmark::State& state) {
  const Project& project = TheProject();
  const fs::path destination = project.destination("Sealed");
  if (!CheckedEncryption(state, destination, NewKeyText())) return;
  for (auto _ : state) {
    state.PauseTiming();
    const bool removed = RemoveAll(destination);
    const std::string key = NewKeyText();
    state.ResumeTiming();
    if (!removed || KRO_PrjEncrypt(project.source().c_str(), destination.c_str(), nullptr, 0, key.c_str()) != KRO_OK) {
      state.SkipWithError("encryption failed");
      break;
    }
  }
  RemoveAll(destination);
  Report(state);
}

// One cold call, timed once; the check follows it. Alone in a fresh process this is the first
// call of the process.
void BM_Encryption_PrjEncryptFirstCall(benchmark::State& state) {
  const Project& project = TheProject();
  const fs::path destination = project.destination("First");
  if (!project.ok() || !RemoveAll(destination)) {
    state.SkipWithError("cannot write the project");
    return;
  }
  const std::string key = NewKeyText();
  for (auto _ : state) {
    if (KRO_PrjEncrypt(project.source().c_str(), destination.c_str(), nullptr, 0, key.c_str()) != KRO_OK) {
      state.SkipWithError("encryption failed");
      break;
    }
  }
  std::string why;
  if (!EncryptedProject(destination, key, why)) state.SkipWithError(why.c_str());
  RemoveAll(destination);
  Report(state);
}

// The baseline's copy: a new directory and every file of the project copied into it.
void BM_Encryption_CopyBaseline(benchmark::State& state) {
  const Project& project = TheProject();
  if (!project.ok()) {
    state.SkipWithError("cannot write the project");
    return;
  }
  const fs::path destination = project.destination("Copy");
  std::vector<fs::path> from;
  std::vector<fs::path> to;
  for (const std::string& name : project.names()) {
    from.push_back(project.source() / name);
    to.push_back(destination / name);
  }
  for (auto _ : state) {
    state.PauseTiming();
    const bool removed = RemoveAll(destination);
    state.ResumeTiming();
    std::error_code ec;
    bool ok = removed && fs::create_directory(destination, ec);
    for (std::size_t i = 0; ok && i < from.size(); ++i) ok = fs::copy_file(from[i], to[i], ec) && !ec;
    if (!ok) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  std::error_code ec;
  if (fs::file_size(to.back(), ec) != kSourceSize) state.SkipWithError("the copy is not the project");
  RemoveAll(destination);
  Report(state);
}

// The baseline's encryption: one secretstream over the same bytes, one push per file (the
// last one FINAL), with a key made before the timing.
void BM_Encryption_SecretstreamBaseline(benchmark::State& state) {
  const Project& project = TheProject();
  if (sodium_init() < 0 || !project.ok()) {
    state.SkipWithError("no libsodium or no project");
    return;
  }
  unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  crypto_secretstream_xchacha20poly1305_keygen(key);
  const std::vector<std::string>& contents = project.contents();
  std::size_t largest = 0;
  for (const std::string& content : contents) largest = std::max(largest, content.size());
  std::vector<unsigned char> sealed(largest + crypto_secretstream_xchacha20poly1305_ABYTES);
  unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
  crypto_secretstream_xchacha20poly1305_state stream;
  for (auto _ : state) {
    bool ok = crypto_secretstream_xchacha20poly1305_init_push(&stream, header, key) == 0;
    for (std::size_t i = 0; ok && i < contents.size(); ++i) {
      unsigned long long sealedBytes = 0;
      const unsigned char tag = i + 1 == contents.size() ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                         : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
      ok = crypto_secretstream_xchacha20poly1305_push(&stream, sealed.data(), &sealedBytes,
                                                      reinterpret_cast<const unsigned char*>(contents[i].data()),
                                                      contents[i].size(), nullptr, 0, tag) == 0 &&
           sealedBytes == contents[i].size() + crypto_secretstream_xchacha20poly1305_ABYTES;
      benchmark::DoNotOptimize(sealed.data());
      benchmark::ClobberMemory();
    }
    if (!ok) {
      state.SkipWithError("secretstream failed");
      break;
    }
  }
  sodium_memzero(key, sizeof key);
  Report(state);
}

// One key derivation with the encryption library's numbers and a fresh salt each time.
void BM_Encryption_KeyDerivation(benchmark::State& state) {
  if (sodium_init() < 0) {
    state.SkipWithError("no libsodium");
    return;
  }
  const std::string keyText = "bench derivation key";
  unsigned char salt[crypto_pwhash_SALTBYTES];
  unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  for (auto _ : state) {
    state.PauseTiming();
    randombytes_buf(salt, sizeof salt);
    state.ResumeTiming();
    if (crypto_pwhash(key, sizeof key, keyText.data(), keyText.size(), salt, kOpsLimit, kMemLimit, kAlgorithm) != 0) {
      state.SkipWithError("crypto_pwhash failed");
      break;
    }
    benchmark::DoNotOptimize(key);
  }
  sodium_memzero(key, sizeof key);
}

// The raw file-to-file sealing of `source` into `target`, which must not exist: false when
// any step failed.
bool RawSealFile(const std::string& source, const std::string& target, const unsigned char* key,
                 std::vector<unsigned char>& plain, std::vector<unsigned char>& sealed) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const ssize_t n = ::read(in, plain.data(), plain.size());
  bool ok = n >= 0 && ::close(in) == 0;
  crypto_secretstream_xchacha20poly1305_state stream;
  unsigned long long sealedBytes = 0;
  ok = ok && crypto_secretstream_xchacha20poly1305_init_push(&stream, sealed.data(), key) == 0 &&
       crypto_secretstream_xchacha20poly1305_push(
           &stream, sealed.data() + crypto_secretstream_xchacha20poly1305_HEADERBYTES, &sealedBytes, plain.data(),
           static_cast<unsigned long long>(n), nullptr, 0, crypto_secretstream_xchacha20poly1305_TAG_FINAL) == 0;
  if (!ok) return false;
  const std::size_t total = crypto_secretstream_xchacha20poly1305_HEADERBYTES + static_cast<std::size_t>(sealedBytes);
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ok = out >= 0 && ::write(out, sealed.data(), total) == static_cast<ssize_t>(total);
  return out >= 0 && ::close(out) == 0 && ok;
}

// Encrypt_File of one 2 KiB program source beside the raw sealing of it; both targets are
// removed between the rounds, outside any timing, so that each writes a new file.
void BM_Encryption_EncryptFile(benchmark::State& state) {
  const Project& project = TheProject();
  if (sodium_init() < 0 || !project.ok()) {
    state.SkipWithError("no libsodium or no project");
    return;
  }
  const std::string source = (project.source() / "Main7.bas").string();
  const std::string target = project.destination("Main7.enc").string();
  const std::string rawTarget = project.destination("Main7.raw").string();
  const std::string key = "bench file key";
  std::error_code ec;
  const fs::path plain = project.destination("check.bas");
  // One call before the timing derives the key, and its file must open to the source again.
  if (Encrypt_File(source.c_str(), target.c_str(), key.c_str()) == 0 || fs::file_size(target, ec) != kEncryptedSize ||
      Decrypt_File(target.c_str(), plain.c_str(), key.c_str()) == 0 || ReadText(plain) != project.contents()[8]) {
    state.SkipWithError("Encrypt_File did not seal the source");
    return;
  }
  fs::remove(plain, ec);
  unsigned char rawKey[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  crypto_secretstream_xchacha20poly1305_keygen(rawKey);
  std::vector<unsigned char> plainBuffer(64 * 1024);
  std::vector<unsigned char> sealedBuffer(64 * 1024 + 64);
  kro::bench::Rounds rounds;
  for (auto _ : state) {
    fs::remove(target, ec);
    fs::remove(rawTarget, ec);
    bool ok = true;
    rounds.time("library", [&] { ok = Encrypt_File(source.c_str(), target.c_str(), key.c_str()) != 0; });
    rounds.time("raw", [&] { ok = RawSealFile(source, rawTarget, rawKey, plainBuffer, sealedBuffer) && ok; });
    state.SetIterationTime(rounds.end("library"));
    if (!ok) {
      state.SkipWithError("sealing failed");
      break;
    }
  }
  sodium_memzero(rawKey, sizeof rawKey);
  fs::remove(target, ec);
  fs::remove(rawTarget, ec);
  rounds.report(state, true);
  state.counters["ratio"] = rounds.median("library") / rounds.median("raw");
}
BENCHMARK(BM_Encryption_EncryptFile)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

// The library and its baselines one after the other in one process. Two seconds each, so
// that the cold call and the derivation (about a tenth of a second each) count a dozen
// iterations or more.
#define KRO_ENCRYPTION_BENCH(name) \
  BENCHMARK(name)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond)
KRO_ENCRYPTION_BENCH(BM_Encryption_PrjEncryptWarm);
KRO_ENCRYPTION_BENCH(BM_Encryption_PrjEncryptCold);
KRO_ENCRYPTION_BENCH(BM_Encryption_CopyBaseline);
KRO_ENCRYPTION_BENCH(BM_Encryption_SecretstreamBaseline);
KRO_ENCRYPTION_BENCH(BM_Encryption_KeyDerivation);
BENCHMARK(BM_Encryption_PrjEncryptFirstCall)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
