// File transfers of 1 MiB and 64 MiB against a minimal responder on loopback, beside what a
// transfer cannot do without: one MD5 pass over the same bytes (OpenSSL) and a raw loopback
// transfer of the same bytes in the same direction. Goal: each transfer takes at most
// 1.2 x (MD5 + raw transfer).
//
//   taskset -c 2 build/bench/kro_bench --benchmark_filter='Transfer'
//
// Pinned to one core like the other benchmarks, the responder's work and the baselines'
// share that core with the library's. Given a few cores (taskset -c 2-5) the responder runs
// beside the library, as a real controller would on its own machine; the raw receive then
// gets faster than any upload can, since an upload's digest and file write stay on the
// caller's thread.
//
// Peak memory is measured in a run of its own, one benchmark at a time, for example
//   /usr/bin/time -v build/bench/kro_bench --benchmark_filter='Transfer_Upload/64/'
// Nothing in these benchmarks holds a file in memory but the library itself (and the raw
// send baseline and the MD5 pass, which the memory runs leave out): the responder sends
// files with sendfile and reads what it receives into a small buffer.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench_helpers.h"
#include "kro.h"
#include "wire/frame.h"
#include "wire/fields.h"
#include "wire/hex.h"
#include "loopback.h"

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // OpenSSL's plain MD5 calls
#endif

namespace {

using namespace kro::bench;

constexpr std::size_t kPiece = 256 * 1024;

// One random file per size, written once in pieces and removed at exit, with its digest.
struct DataFile {
  std::string directory;
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::string digest;
};

class DataFiles {
 public:
  DataFiles() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("kro_transfer_bench_" + std::to_string(rd()));
    std::filesystem::create_directories(root_ / "pc");
    std::filesystem::create_directories(root_ / "controller");
  }
  ~DataFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The file of `mib` MiB as the controller holds it.
  const DataFile& source(int mib) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = files_.find(mib);
    if (found != files_.end()) return found->second;
    DataFile file;
    file.directory = (root_ / "controller").string();
    file.name = "data" + std::to_string(mib) + ".bin";
    file.path = (root_ / "controller" / file.name).string();
    file.size = static_cast<std::uint64_t>(mib) << 20;
    std::FILE* out = std::fopen(file.path.c_str(), "wb");
    std::mt19937_64 rng(static_cast<std::uint64_t>(mib));
    std::vector<std::uint64_t> piece(kPiece / 8);
    MD5_CTX md5;
    MD5_Init(&md5);
    for (std::uint64_t done = 0; done < file.size; done += kPiece) {
      for (auto& word : piece) word = rng();
      std::fwrite(piece.data(), 1, kPiece, out);
      MD5_Update(&md5, piece.data(), kPiece);
    }
    std::fclose(out);
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_Final(digest, &md5);
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : digest) {
      file.digest.push_back(digits[b >> 4]);
      file.digest.push_back(digits[b & 15]);
    }
    return files_.emplace(mib, std::move(file)).first->second;
  }

  // The PC's directory, into which uploads are written.
  std::string pcDirectory() const { return (root_ / "pc").string(); }

 private:
  std::filesystem::path root_;
  std::mutex mutex_;
  std::map<int, DataFile> files_;
};

DataFiles& Files() {
  static DataFiles files;
  return files;
}

// The controller's side, reduced to what a connect and the two transfers ask of it.
class Responder {
 public:
  Responder() : controller_([this](int fd, const std::string& payload) { return answer(fd, payload); }) {}
  std::string port() const { return controller_.port(); }

  // The file that GetFileInfo describes and LoadFileContext sends.
  void serve(const DataFile& file) {
    std::lock_guard<std::mutex> hold(mutex_);
    served_ = &file;
  }

 private:
  bool answer(int fd, const std::string& payload) {
    const auto fields = kro::SplitKeepEmpty(payload, '|');
    const std::string_view name = fields[0];
    const DataFile* file;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      file = served_;
    }
    if (name == "GetVeskInfo") return WriteAll(fd, controller_.settingReply(payload));
    if (name == "GetFileInfo" && file != nullptr && fields.size() > 2) {
      const std::string value = fields[2] == "0" ? file->digest : std::to_string(file->size);
      return WriteAll(fd, kro::Frame("GetFileInfo|00000000|" + value + "|"));
    }
    if (name == "LoadFileContext" && file != nullptr) return SendWholeFile(fd, file->path, file->size);
    if (name == "DownFile" && fields.size() > 2) {
      if (!Drain(fd, kro::ParseHex(fields[2]))) return false;
      return WriteAll(fd, kro::Frame("DownFile|00000000"));
    }
    return WriteAll(fd, kro::Frame(std::string(name) + "|00000000"));
  }

  std::mutex mutex_;
  const DataFile* served_ = nullptr;
  MiniController controller_;  // last: its threads call answer() as soon as it is built
};

Responder& SharedResponder() {
  static Responder responder;
  return responder;
}

int Mib(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void Report(benchmark::State& state, std::uint64_t size) { ReportBytesAndPeakMemory(state, size); }

bool ConnectLibrary(benchmark::State& state) {
  if (KRO_SockConnect("127.0.0.1", SharedResponder().port().c_str(), 0) == KRO_OK) return true;
  state.SkipWithError("connect failed");
  return false;
}

// KRO_FileDownload: the PC file read and digested, then sent as header and raw bytes; the
// responder takes the bytes and answers at once.
void BM_Transfer_Download(benchmark::State& state) {
  const DataFile& file = Files().source(Mib(state));
  if (!ConnectLibrary(state)) return;
  for (auto _ : state) {
    if (KRO_FileDownload(file.directory.c_str(), file.name.c_str()) != KRO_OK) {
      state.SkipWithError("download failed");
      break;
    }
  }
  KRO_SockDisconnect();
  Report(state, file.size);
}

// KRO_AnyFileUpload: digest and size asked, then the raw bytes received, written to the PC's
// disk and checked against the digest. The previous iteration's file is removed outside the
// timing: what freeing an old file costs depends on the file system (on ext4, 5 to 30 ms for
// 64 MiB), and replacing one costs that much more than writing a new one.
void BM_Transfer_Upload(benchmark::State& state) {
  const DataFile& file = Files().source(Mib(state));
  SharedResponder().serve(file);
  if (!ConnectLibrary(state)) return;
  const std::string directory = Files().pcDirectory();
  const std::filesystem::path written = std::filesystem::path(directory) / file.name;
  for (auto _ : state) {
    if (KRO_AnyFileUpload(directory.c_str(), file.name.c_str()) != KRO_OK) {
      state.SkipWithError("upload failed");
      break;
    }
    state.PauseTiming();
    std::filesystem::remove(written);
    state.ResumeTiming();
  }
  KRO_SockDisconnect();
  Report(state, file.size);
}

// The baselines start from the bytes in memory; false (and the benchmark skipped) when the
// data file cannot be read.
bool LoadWhole(benchmark::State& state, const DataFile& file, std::string& bytes) {
  bytes.assign(file.size, '\0');
  std::FILE* in = std::fopen(file.path.c_str(), "rb");
  const bool read = in != nullptr && std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
  if (in != nullptr) std::fclose(in);
  if (!read) state.SkipWithError("cannot read the data file");
  return read;
}

// One MD5 pass over the bytes, in memory.
void BM_Transfer_Md5Baseline(benchmark::State& state) {
  const DataFile& file = Files().source(Mib(state));
  std::string bytes;
  if (!LoadWhole(state, file, bytes)) return;
  unsigned char digest[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    MD5(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    benchmark::DoNotOptimize(digest);
    benchmark::ClobberMemory();
  }
  Report(state, file.size);
}

// A loopback connection with a peer thread that, for each request byte, either sends the
// file (receive baseline) or takes `size` bytes and acknowledges them (send baseline).
class RawPeer {
 public:
  RawPeer(const DataFile& file, bool peerSends) {
    std::uint16_t port = 0;
    const int listener = Listen(port);
    peer_ = std::thread([this, listener, &file, peerSends] {
      const int fd = ::accept(listener, nullptr, nullptr);
      ::close(listener);
      char request;
      while (::recv(fd, &request, 1, 0) == 1) {
        const bool ok = peerSends ? SendWholeFile(fd, file.path, file.size) : Drain(fd, file.size) && WriteAll(fd, "k", 1);
        if (!ok) break;
      }
      ::close(fd);
    });
    fd_ = ConnectTo(port);
  }
  ~RawPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    peer_.join();
    ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::thread peer_;
};

// The raw upload: ask, then receive the bytes into a reused buffer of the library's piece size.
void BM_Transfer_RawReceive(benchmark::State& state) {
  const DataFile& file = Files().source(Mib(state));
  RawPeer peer(file, true);
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (auto _ : state) {
    if (!WriteAll(peer.fd(), "r", 1)) break;
    std::uint64_t left = file.size;
    while (left > 0) {
      const std::size_t n = left < kPiece ? static_cast<std::size_t>(left) : kPiece;
      if (!ReadAll(peer.fd(), buffer.get(), n)) {
        state.SkipWithError("raw receive failed");
        return;
      }
      left -= n;
    }
    benchmark::DoNotOptimize(buffer.get());
  }
  Report(state, file.size);
}

// The raw download: the bytes, already in memory, written with one send and acknowledged.
void BM_Transfer_RawSend(benchmark::State& state) {
  const DataFile& file = Files().source(Mib(state));
  std::string bytes;
  if (!LoadWhole(state, file, bytes)) return;
  RawPeer peer(file, false);
  for (auto _ : state) {
    char ack;
    if (!WriteAll(peer.fd(), "s", 1) || !WriteAll(peer.fd(), bytes) || ::recv(peer.fd(), &ack, 1, 0) != 1) {
      state.SkipWithError("raw send failed");
      break;
    }
  }
  Report(state, file.size);
}

// Sizes in MiB; the transfers and their baselines run in one process, one after the other.
#define KRO_TRANSFER_BENCH(name) BENCHMARK(name)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond)
KRO_TRANSFER_BENCH(BM_Transfer_Download);
KRO_TRANSFER_BENCH(BM_Transfer_RawSend);
KRO_TRANSFER_BENCH(BM_Transfer_Upload);
KRO_TRANSFER_BENCH(BM_Transfer_RawReceive);
KRO_TRANSFER_BENCH(BM_Transfer_Md5Baseline);

}  // namespace
