// File transfers against a minimal responder on loopback, each timed beside what a transfer
// cannot do without, in the same iteration and in turn (Rounds): one MD5 pass over the same
// number of bytes (OpenSSL) and a raw loopback transfer of the same bytes in the same
// direction, for an upload received and written to a new file renamed over its target as the
// library writes it. Each benchmark reports the medians and the ratios of the library's
// figure to max(MD5, raw) and to MD5 + raw. Goals: an upload takes at most 1.15 x max(MD5,
// raw) for 64 and 512 MiB; a download, whose digest must be known before the first byte goes,
// at most 1.2 x (MD5 + raw).
//
//   taskset -c 13 build-bench/bench/kro_bench --benchmark_filter='Transfer'
//
// The library digests on the caller's thread as the bytes arrive (it starts no thread beyond
// the listener), so an upload's receive and digest add up on any number of cores: MD5 + raw is
// its floor, and the sum is the figure that says what the library adds.
//
// Peak memory is measured in a run of its own, one benchmark at a time, for example
//   /usr/bin/time -v build-bench/bench/kro_bench --benchmark_filter='Transfer_Upload/512/'
// Nothing in these benchmarks holds a file in memory: the responder and the raw peer send
// files with sendfile and read what they receive into a small buffer, and the baselines work
// through one piece buffer.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// The work of a raw loopback transfer: a peer thread that, for each request byte, either
// sends the file (receive baseline) or takes `size` bytes and acknowledges them (send baseline).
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

// A piece of random bytes: the baselines' MD5 pass and raw send go over it again and again, as
// many bytes as the file holds, so that no baseline holds the file.
const std::vector<char>& Piece() {
  static const std::vector<char> piece = [] {
    std::vector<char> bytes(kPiece);
    std::mt19937_64 rng(7);
    for (char& b : bytes) b = static_cast<char>(rng());
    return bytes;
  }();
  return piece;
}

// One MD5 pass over `size` bytes.
void Md5Pass(std::uint64_t size) {
  MD5_CTX md5;
  MD5_Init(&md5);
  for (std::uint64_t done = 0; done < size; done += kPiece) {
    MD5_Update(&md5, Piece().data(), static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - done)));
  }
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &md5);
  benchmark::DoNotOptimize(digest);
}

// The raw upload: ask, receive the bytes piece by piece and write each to a new file, which
// is then renamed over its target. False when any step failed.
bool RawReceiveAndWrite(const RawPeer& peer, const DataFile& file, const std::string& temporary,
                        const std::string& target, char* buffer) {
  if (!WriteAll(peer.fd(), "r", 1)) return false;
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  bool ok = out >= 0;
  for (std::uint64_t left = file.size; left > 0;) {
    const std::size_t n = left < kPiece ? static_cast<std::size_t>(left) : kPiece;
    if (!ReadAll(peer.fd(), buffer, n)) return false;
    ok = ok && ::write(out, buffer, n) == static_cast<ssize_t>(n);
    left -= n;
  }
  ok = out >= 0 && ::close(out) == 0 && ok;
  return ok && ::rename(temporary.c_str(), target.c_str()) == 0;
}

// The raw download: the bytes written from memory and acknowledged.
bool RawSend(const RawPeer& peer, const DataFile& file) {
  if (!WriteAll(peer.fd(), "s", 1)) return false;
  for (std::uint64_t left = file.size; left > 0;) {
    const std::size_t n = left < kPiece ? static_cast<std::size_t>(left) : kPiece;
    if (!WriteAll(peer.fd(), Piece().data(), n)) return false;
    left -= n;
  }
  char ack;
  return ::recv(peer.fd(), &ack, 1, 0) == 1;
}

// The ratios of the library's figure to its baselines'.
void ReportRatios(benchmark::State& state, const Rounds& rounds, std::uint64_t size) {
  rounds.report(state);
  const double library = rounds.median("library");
  const double md5 = rounds.median("md5");
  const double raw = rounds.median("raw");
  state.counters["ratio_max"] = library / std::max(md5, raw);
  state.counters["ratio_sum"] = library / (md5 + raw);
  Report(state, size);
}

// KRO_FileDownload: the PC file read and digested, then sent as header and raw bytes; the
// responder takes the bytes and answers at once. Beside it the MD5 pass and the raw send.
void BM_Transfer_Download(benchmark::State& state) {
  const DataFile& file = Files().source(Mib(state));
  if (!ConnectLibrary(state)) return;
  const RawPeer peer(file, false);
  Rounds rounds;
  for (auto _ : state) {
    bool ok = true;
    rounds.time("library", [&] { ok = KRO_FileDownload(file.directory.c_str(), file.name.c_str()) == KRO_OK; });
    rounds.time("raw", [&] { ok = RawSend(peer, file) && ok; });
    rounds.time("md5", [&] { Md5Pass(file.size); });
    state.SetIterationTime(rounds.end("library"));
    if (!ok) {
      state.SkipWithError("download failed");
      break;
    }
  }
  KRO_SockDisconnect();
  ReportRatios(state, rounds, file.size);
}

// KRO_AnyFileUpload: digest and size asked, then the raw bytes received, written to the PC's
// disk and checked against the digest; beside it the MD5 pass and the raw receive and write.
// The files written are removed between the rounds, outside any timing: what freeing an old
// file costs depends on the file system (on ext4, 5 to 30 ms for 64 MiB), and replacing one
// costs that much more than writing a new one.
void BM_Transfer_Upload(benchmark::State& state) {
  const DataFile& file = Files().source(Mib(state));
  SharedResponder().serve(file);
  if (!ConnectLibrary(state)) return;
  const RawPeer peer(file, true);
  const std::string directory = Files().pcDirectory();
  const std::filesystem::path written = std::filesystem::path(directory) / file.name;
  const std::string rawTarget = (std::filesystem::path(directory) / ("raw_" + file.name)).string();
  const std::string rawTemporary = (std::filesystem::path(directory) / ".raw.tmp").string();
  const std::unique_ptr<char[]> buffer(new char[kPiece]);
  Rounds rounds;
  for (auto _ : state) {
    bool ok = true;
    rounds.time("library", [&] { ok = KRO_AnyFileUpload(directory.c_str(), file.name.c_str()) == KRO_OK; });
    rounds.time("raw", [&] { ok = RawReceiveAndWrite(peer, file, rawTemporary, rawTarget, buffer.get()) && ok; });
    rounds.time("md5", [&] { Md5Pass(file.size); });
    state.SetIterationTime(rounds.end("library"));
    std::error_code ec;
    ok = std::filesystem::file_size(written, ec) == file.size && ok;
    std::filesystem::remove(written, ec);
    std::filesystem::remove(rawTarget, ec);
    if (!ok) {
      state.SkipWithError("upload failed");
      break;
    }
  }
  KRO_SockDisconnect();
  ReportRatios(state, rounds, file.size);
}

// Sizes in MiB; each benchmark times the library and its baselines in turn, a few seconds
// each so that the largest files still count a few rounds.
BENCHMARK(BM_Transfer_Download)->Arg(1)->Arg(64)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transfer_Upload)->Arg(1)->Arg(64)->Arg(512)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace
