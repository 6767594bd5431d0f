// Project download and upload of 10, 100 and 1000 programs against a minimal responder on
// loopback, beside what a project transfer cannot do without, measured in the same run: a raw
// loopback exchange of the same frames with the same responder, and one MD5 pass (OpenSSL)
// over the same bytes. Goals: each transfer takes at most 2 x (raw exchange + MD5); the time
// grows linearly with the project; peak memory at most 2 x the project's text + 16 MiB.
//
//   taskset -c 2 build-bench/bench/kro_bench --benchmark_filter='Project'
//
// A project here is DIR/NAME holding NAME.kroprj, which lists the programs Main0.bas ...,
// and for each program its source Main<i>.bas (2 KiB of text) and its companion Main<i>.xml
// (1 KiB). A download sends them all inline in one "DownProject" frame after "BackUpProject";
// an upload receives them all inline in the reply to "LoadProject", stores each file and
// checks it against its digest. The two frames carry the same name|content|digest triples, in
// the same order, so both directions move the same bytes; bytes_per_second counts the
// project's text (the contents of its files). Beside them, for the profile's sake, what the
// file system alone costs each direction (the Fs benchmarks, which no goal is set against).
//
// Peak memory is measured in a run of its own, one benchmark at a time, for example
//   /usr/bin/time -v build-bench/bench/kro_bench --benchmark_filter='Project_Upload/1000/'
// Nothing in the library's benchmarks holds a project frame but the library itself: the
// responder reads a DownProject frame through a small buffer and sends the LoadProject reply
// from a file with sendfile. The raw baselines and the MD5 pass hold the frame, and the memory
// runs leave them out.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench_helpers.h"
#include "kro.h"
#include "wire/frame.h"
#include "wire/hex.h"
#include "loopback.h"

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // OpenSSL's plain MD5 calls
#endif

namespace {

using namespace kro::bench;

constexpr std::size_t kSourceSize = 2048;
constexpr std::size_t kCompanionSize = 1024;
constexpr std::size_t kPiece = 256 * 1024;
// Frames longer than this reach the responder with only their head read.
constexpr std::size_t kHeadSize = 4096;

constexpr std::string_view kDownWord = "DownProject";
constexpr std::string_view kLoadReplyHead = "LoadProject|00000000";

std::string HexDigest(const unsigned char (&digest)[MD5_DIGEST_LENGTH]) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : digest) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

std::string Md5Text(std::string_view bytes) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return HexDigest(digest);
}

// `text` cut or padded with spaces to `size` bytes, ending in a line break.
void FitLines(std::string& text, std::size_t size) {
  text.resize(size - 1, ' ');
  text.push_back('\n');
}

// A program source of exactly `size` bytes: lines of motion commands, never a "|".
std::string SourceText(std::mt19937_64& rng, int program, std::size_t size) {
  std::string text = "' Main" + std::to_string(program) + ".bas\n";
  std::uniform_int_distribution<int> pick(0, 6);
  std::uniform_int_distribution<int> number(0, 9999);
  while (text.size() < size) {
    const std::string a = std::to_string(number(rng));
    const std::string b = std::to_string(number(rng));
    switch (pick(rng)) {
      case 0: text += "BASE(" + a + ")\n"; break;
      case 1: text += "MOVE(" + a + "," + b + ")\n"; break;
      case 2: text += "SPEED = " + a + "\n"; break;
      case 3: text += "DELAY " + a + "\n"; break;
      case 4: text += "IF IN(" + a + ") = ON THEN OP(" + b + ", ON)\n"; break;
      case 5: text += "WAIT IDLE\n"; break;
      default: text += "v" + a + " = v" + b + " + 1\n"; break;
    }
  }
  FitLines(text, size);
  return text;
}

// A program's companion of exactly `size` bytes: a small XML document of variables.
std::string CompanionText(std::mt19937_64& rng, int program, std::size_t size) {
  std::string text = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Program Name=\"Main" + std::to_string(program) +
                     ".bas\">\n";
  const std::string tail = "</Program>\n";
  std::uniform_int_distribution<int> number(0, 9999);
  for (;;) {
    const std::string line = "  <Var Name=\"v" + std::to_string(number(rng)) + "\" Type=\"FLOAT\" Value=\"" +
                             std::to_string(number(rng)) + "\"/>\n";
    if (text.size() + line.size() + tail.size() > size) break;
    text += line;
  }
  text.append(size - text.size() - tail.size(), ' ');
  text += tail;
  return text;
}

std::string ProjectFileText(int programs) {
  std::string text = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n  <Programs>\n";
  for (int i = 0; i < programs; ++i) {
    text += "    <Program TaskType=\"0\" Name=\"Main" + std::to_string(i) + ".bas\" EncyptionCRC=\"0\"/>\n";
  }
  text += "  </Programs>\n</Project>\n";
  return text;
}

// One project per size, written once and removed at exit, with what the benchmarks compare
// the library's frames against.
struct Project {
  int programs = 0;
  std::string directory;         // DIR, which holds NAME
  std::string name;              // NAME
  std::vector<std::string> files;  // NAME.kroprj, then each source and its companion
  std::uint64_t textBytes = 0;   // the contents of all those files
  std::uint64_t triplesSize = 0; // the name|content|digest triples, each with the "|" before it
  std::string downDigest;        // MD5 of the DownProject payload: "DownProject" and the triples
  std::string replyPath;         // the LoadProject reply frame, header included
  std::uint64_t replySize = 0;

  std::uint64_t downPayloadSize() const { return kDownWord.size() + triplesSize; }
};

bool WriteText(const std::filesystem::path& path, std::string_view text) {
  std::FILE* out = std::fopen(path.string().c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && written;
}

class Projects {
 public:
  Projects() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("kro_project_bench_" + std::to_string(rd()));
    std::filesystem::create_directories(root_ / "pc");
    std::filesystem::create_directories(root_ / "replies");
    std::filesystem::create_directories(root_ / "uploads");
  }
  ~Projects() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The project of `programs` programs on the PC, or null when it could not be written.
  const Project* source(int programs) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = projects_.find(programs);
    if (found != projects_.end()) return &found->second;
    Project project;
    if (!make(programs, project)) return nullptr;
    return &projects_.emplace(programs, std::move(project)).first->second;
  }

  // The PC's directory into which uploads write their project directory.
  std::string uploadDirectory() const { return (root_ / "uploads").string(); }

 private:
  // Writes the project's files and, beside them, the LoadProject reply that carries them; the
  // DownProject payload is digested as it is formed. Nothing holds more than one file.
  bool make(int programs, Project& project) {
    project.programs = programs;
    project.name = "Bench" + std::to_string(programs);
    project.directory = (root_ / "pc").string();
    const std::filesystem::path projectDirectory = root_ / "pc" / project.name;
    std::filesystem::create_directories(projectDirectory);
    project.replyPath = (root_ / "replies" / (project.name + ".frame")).string();
    std::FILE* reply = std::fopen(project.replyPath.c_str(), "wb");
    if (reply == nullptr) return false;
    bool ok = std::fwrite("00000000", 1, 8, reply) == 8 &&
              std::fwrite(kLoadReplyHead.data(), 1, kLoadReplyHead.size(), reply) == kLoadReplyHead.size();
    MD5_CTX down;
    MD5_Init(&down);
    MD5_Update(&down, kDownWord.data(), kDownWord.size());
    const auto add = [&](const std::string& name, const std::string& content) {
      ok = ok && WriteText(projectDirectory / name, content);
      const std::string triple = "|" + name + "|" + content + "|" + Md5Text(content);
      ok = ok && std::fwrite(triple.data(), 1, triple.size(), reply) == triple.size();
      MD5_Update(&down, triple.data(), triple.size());
      project.triplesSize += triple.size();
      project.textBytes += content.size();
      project.files.push_back(name);
    };
    add(project.name + ".kroprj", ProjectFileText(programs));
    std::mt19937_64 rng(static_cast<std::uint64_t>(programs));
    for (int i = 0; i < programs; ++i) {
      add("Main" + std::to_string(i) + ".bas", SourceText(rng, i, kSourceSize));
      add("Main" + std::to_string(i) + ".xml", CompanionText(rng, i, kCompanionSize));
    }
    const std::string header = kro::ToHex8(static_cast<std::uint32_t>(kLoadReplyHead.size() + project.triplesSize));
    ok = ok && std::fseek(reply, 0, SEEK_SET) == 0 && std::fwrite(header.data(), 1, 8, reply) == 8;
    ok = std::fclose(reply) == 0 && ok;
    project.replySize = 8 + kLoadReplyHead.size() + project.triplesSize;
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_Final(digest, &down);
    project.downDigest = HexDigest(digest);
    return ok;
  }

  std::filesystem::path root_;
  std::mutex mutex_;
  std::map<int, Project> projects_;
};

Projects& AllProjects() {
  static Projects projects;
  return projects;
}

// The DownProject frame the library should send for `project`, formed from the LoadProject
// reply that carries the same triples; empty when the reply file cannot be read.
std::string DownProjectFrame(const Project& project) {
  std::string frame(8 + project.downPayloadSize(), '\0');
  kro::ToHex8(static_cast<std::uint32_t>(project.downPayloadSize()), frame.data());
  frame.replace(8, kDownWord.size(), kDownWord);
  std::FILE* in = std::fopen(project.replyPath.c_str(), "rb");
  const bool read = in != nullptr && std::fseek(in, static_cast<long>(8 + kLoadReplyHead.size()), SEEK_SET) == 0 &&
                    std::fread(frame.data() + 8 + kDownWord.size(), 1, project.triplesSize, in) == project.triplesSize;
  if (in != nullptr) std::fclose(in);
  if (!read) frame.clear();
  return frame;
}

// The controller's side, reduced to what a connect and the two project commands ask of it:
// every DownProject frame read through a small buffer and answered with a zero code, the
// LoadProject reply of the project being served sent from its file, every other command
// answered with a zero code at once.
class Responder {
 public:
  Responder()
      : controller_([this](int fd, const std::string& payload) { return answer(fd, payload); },
                    [this](int fd, const std::string& head, std::uint64_t rest) { return answerLong(fd, head, rest); },
                    kHeadSize) {}

  std::string port() const { return controller_.port(); }
  std::uint16_t commandPort() const { return controller_.commandPort(); }

  void serve(const Project& project) {
    std::lock_guard<std::mutex> hold(mutex_);
    served_ = &project;
  }

  // The next DownProject frame is digested as it is read, outside any timing.
  void checkNextDownload() {
    std::lock_guard<std::mutex> hold(mutex_);
    checking_ = true;
    checkedSize_ = 0;
    checkedDigest_.clear();
    MD5_Init(&check_);
  }
  // True when the frame checked was the DownProject payload of `project`, byte for byte.
  bool downloadMatched(const Project& project) {
    std::lock_guard<std::mutex> hold(mutex_);
    return !checking_ && checkedSize_ == project.downPayloadSize() && checkedDigest_ == project.downDigest;
  }

 private:
  static std::string_view WordOf(std::string_view payload) { return payload.substr(0, payload.find('|')); }

  bool answer(int fd, const std::string& payload) {
    const std::string_view word = WordOf(payload);
    if (word == "GetVeskInfo") return WriteAll(fd, controller_.settingReply(payload));
    if (word == "LoadProject") {
      const Project* project;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        project = served_;
      }
      if (project != nullptr) return SendWholeFile(fd, project->replyPath, project->replySize);
    }
    if (word == kDownWord) see(payload.data(), payload.size(), true);
    return WriteAll(fd, kro::Frame(std::string(word) + "|00000000"));
  }

  bool answerLong(int fd, const std::string& head, std::uint64_t rest) {
    const std::string_view word = WordOf(head);
    const bool down = word == kDownWord;
    if (down) see(head.data(), head.size(), false);
    const bool drained = Drain(fd, rest, [&](const char* bytes, std::size_t n) {
      if (down) see(bytes, n, false);
    });
    if (down) see(nullptr, 0, true);
    return drained && WriteAll(fd, kro::Frame(std::string(word) + "|00000000"));
  }

  // A piece of a DownProject frame; the last call closes the check.
  void see(const char* bytes, std::size_t n, bool last) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!checking_) return;
    MD5_Update(&check_, bytes, n);
    checkedSize_ += n;
    if (!last) return;
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_Final(digest, &check_);
    checkedDigest_ = HexDigest(digest);
    checking_ = false;
  }

  std::mutex mutex_;
  const Project* served_ = nullptr;
  bool checking_ = false;
  MD5_CTX check_{};
  std::uint64_t checkedSize_ = 0;
  std::string checkedDigest_;
  MiniController controller_;  // last: its threads call answer() as soon as it is built
};

Responder& SharedResponder() {
  static Responder responder;
  return responder;
}

const Project* ProjectOf(benchmark::State& state) {
  const Project* project = AllProjects().source(static_cast<int>(state.range(0)));
  if (project == nullptr) state.SkipWithError("cannot write the project");
  return project;
}

void Report(benchmark::State& state, const Project& project) {
  ReportBytesAndPeakMemory(state, project.textBytes);
  state.counters["text_MiB"] = static_cast<double>(project.textBytes) / (1 << 20);
}

bool ConnectLibrary(benchmark::State& state) {
  if (KRO_SockConnect("127.0.0.1", SharedResponder().port().c_str(), 0) == KRO_OK) return true;
  state.SkipWithError("connect failed");
  return false;
}

// KRO_PrjDownload: the project file checked and its lists loaded, every file read and
// digested into the DownProject text, then "BackUpProject" and "DownProject" exchanged. One
// download before the timing has its frame digested by the responder, so the figures are
// those of a download that sent exactly the project.
void BM_Project_Download(benchmark::State& state) {
  const Project* project = ProjectOf(state);
  if (project == nullptr || !ConnectLibrary(state)) return;
  Responder& responder = SharedResponder();
  responder.checkNextDownload();
  if (KRO_PrjDownload(project->directory.c_str(), project->name.c_str()) != KRO_OK) {
    state.SkipWithError("download failed");
  } else if (!responder.downloadMatched(*project)) {
    state.SkipWithError("the DownProject frame is not the project's");
  } else {
    for (auto _ : state) {
      if (KRO_PrjDownload(project->directory.c_str(), project->name.c_str()) != KRO_OK) {
        state.SkipWithError("download failed");
        break;
      }
    }
  }
  KRO_SockDisconnect();
  Report(state, *project);
}

// A plain blocking socket on the responder's command port, past its greeting; -1 on failure.
int ConnectRaw(benchmark::State& state) {
  const int fd = ConnectTo(SharedResponder().commandPort());
  char greeting[8];
  if (fd >= 0 && ReadAll(fd, greeting, 8)) return fd;
  if (fd >= 0) ::close(fd);
  state.SkipWithError("raw connect failed");
  return -1;
}

// A short reply frame, read whole.
bool ReadShortReply(int fd, std::string& payload) {
  char header[8];
  if (!ReadAll(fd, header, 8)) return false;
  const std::uint32_t length = kro::FrameLength(std::string_view(header, 8));
  payload.resize(kro::IsEmptyFrameLength(length) ? 0 : length);
  return ReadAll(fd, payload.data(), payload.size());
}

// The raw download: the same two frames, already in memory, each written with one send to
// the same responder and its reply read.
void BM_Project_RawSend(benchmark::State& state) {
  const Project* project = ProjectOf(state);
  if (project == nullptr) return;
  const std::string backUp = kro::Frame("BackUpProject|");
  const std::string down = DownProjectFrame(*project);
  if (down.empty()) {
    state.SkipWithError("cannot read the reply file");
    return;
  }
  const int fd = ConnectRaw(state);
  if (fd < 0) return;
  std::string reply;
  for (auto _ : state) {
    if (!WriteAll(fd, backUp) || !ReadShortReply(fd, reply) || !WriteAll(fd, down) || !ReadShortReply(fd, reply)) {
      state.SkipWithError("raw send failed");
      break;
    }
  }
  ::close(fd);
  Report(state, *project);
}

// KRO_PrjUpload: "LoadProject" answered with the whole project, each file stored beside its
// target and renamed over it once it matches its digest, then the project file read back and
// the lists loaded. The project directory the previous iteration wrote is removed outside the
// timing, as the file transfers remove theirs, so every iteration writes new files.
void BM_Project_Upload(benchmark::State& state) {
  const Project* project = ProjectOf(state);
  if (project == nullptr) return;
  SharedResponder().serve(*project);
  if (!ConnectLibrary(state)) return;
  const std::string directory = AllProjects().uploadDirectory();
  const std::filesystem::path written = std::filesystem::path(directory) / project->name;
  std::error_code ec;
  // One upload before the timing, its files counted: the figures are those of an upload that
  // wrote the whole project (each file already checked against its digest by the library).
  if (KRO_PrjUpload(directory.c_str(), project->name.c_str()) != KRO_OK) {
    state.SkipWithError("upload failed");
  } else if (static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(written, ec),
                                                     std::filesystem::directory_iterator())) != project->files.size()) {
    state.SkipWithError("the upload did not write the whole project");
  } else {
    for (auto _ : state) {
      state.PauseTiming();
      std::filesystem::remove_all(written, ec);
      state.ResumeTiming();
      if (KRO_PrjUpload(directory.c_str(), project->name.c_str()) != KRO_OK) {
        state.SkipWithError("upload failed");
        break;
      }
    }
  }
  std::filesystem::remove_all(written, ec);
  KRO_SockDisconnect();
  Report(state, *project);
}

// The raw upload: "LoadProject|" sent to the same responder, and its reply received into a
// reused buffer of the transfers' piece size.
void BM_Project_RawReceive(benchmark::State& state) {
  const Project* project = ProjectOf(state);
  if (project == nullptr) return;
  SharedResponder().serve(*project);
  const std::string request = kro::Frame("LoadProject|");
  const int fd = ConnectRaw(state);
  if (fd < 0) return;
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (auto _ : state) {
    char header[8];
    if (!WriteAll(fd, request) || !ReadAll(fd, header, 8)) {
      state.SkipWithError("raw receive failed");
      break;
    }
    std::uint64_t left = kro::FrameLength(std::string_view(header, 8));
    while (left > 0) {
      const std::size_t n = left < kPiece ? static_cast<std::size_t>(left) : kPiece;
      if (!ReadAll(fd, buffer.get(), n)) {
        state.SkipWithError("raw receive failed");
        ::close(fd);
        return;
      }
      left -= n;
    }
    benchmark::DoNotOptimize(buffer.get());
  }
  ::close(fd);
  Report(state, *project);
}

// One MD5 pass over the DownProject payload, in memory: the triples and the command word.
void BM_Project_Md5Baseline(benchmark::State& state) {
  const Project* project = ProjectOf(state);
  if (project == nullptr) return;
  const std::string frame = DownProjectFrame(*project);
  if (frame.empty()) {
    state.SkipWithError("cannot read the reply file");
    return;
  }
  const std::string_view payload = std::string_view(frame).substr(8);
  unsigned char digest[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    MD5(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest);
    benchmark::DoNotOptimize(digest);
    benchmark::ClobberMemory();
  }
  Report(state, *project);
}

// What the file system alone asks of the two directions, for the profile's sake (no goal is
// set against these): every file of the project opened, read whole and closed, as a download
// must; and every file created, written and closed in a new project directory, as an upload
// must, either in place or, as the library does, under a temporary name renamed over the
// target. Plain system calls, the contents already in memory for the writes.
void BM_Project_FsRead(benchmark::State& state) {
  const Project* project = ProjectOf(state);
  if (project == nullptr) return;
  const std::filesystem::path directory = std::filesystem::path(project->directory) / project->name;
  std::vector<std::string> paths;
  for (const std::string& name : project->files) paths.push_back((directory / name).string());
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (auto _ : state) {
    for (const std::string& path : paths) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      ssize_t got = 0;
      while (fd >= 0 && (got = ::read(fd, buffer.get(), kPiece)) > 0) benchmark::DoNotOptimize(buffer.get());
      if (fd < 0 || got < 0 || ::close(fd) != 0) {
        state.SkipWithError("cannot read a project file");
        return;
      }
    }
  }
  Report(state, *project);
}

void FsWrite(benchmark::State& state, bool renamed) {
  const Project* project = ProjectOf(state);
  if (project == nullptr) return;
  const std::filesystem::path source = std::filesystem::path(project->directory) / project->name;
  std::vector<std::string> contents;
  for (const std::string& name : project->files) {
    std::FILE* in = std::fopen((source / name).string().c_str(), "rb");
    std::string content(static_cast<std::size_t>(std::filesystem::file_size(source / name)), '\0');
    const bool read = in != nullptr && std::fread(content.data(), 1, content.size(), in) == content.size();
    if (in != nullptr) std::fclose(in);
    if (!read) {
      state.SkipWithError("cannot read a project file");
      return;
    }
    contents.push_back(std::move(content));
  }
  const std::filesystem::path target = std::filesystem::path(AllProjects().uploadDirectory()) / (project->name + ".fs");
  std::vector<std::string> paths;
  std::vector<std::string> temporaries;  // one name each, as the library's are
  for (const std::string& name : project->files) {
    paths.push_back((target / name).string());
    temporaries.push_back((target / (".kro~" + std::to_string(temporaries.size()) + ".tmp")).string());
  }
  std::error_code ec;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(target, ec);
    state.ResumeTiming();
    bool ok = ::mkdir(target.string().c_str(), 0777) == 0;
    for (std::size_t i = 0; ok && i < paths.size(); ++i) {
      const char* path = renamed ? temporaries[i].c_str() : paths[i].c_str();
      const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
      ok = fd >= 0 && ::write(fd, contents[i].data(), contents[i].size()) == static_cast<ssize_t>(contents[i].size());
      ok = fd >= 0 && ::close(fd) == 0 && ok;
      if (ok && renamed) ok = ::rename(temporaries[i].c_str(), paths[i].c_str()) == 0;
    }
    if (!ok) {
      state.SkipWithError("cannot write a project file");
      break;
    }
  }
  std::filesystem::remove_all(target, ec);
  Report(state, *project);
}

void BM_Project_FsWrite(benchmark::State& state) { FsWrite(state, false); }
void BM_Project_FsWriteRenamed(benchmark::State& state) { FsWrite(state, true); }

// Programs per project; the transfers and their baselines run in one process, one after the
// other. A second of timing each, so that the largest uploads still count several iterations.
#define KRO_PROJECT_BENCH(name) \
  BENCHMARK(name)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond)
KRO_PROJECT_BENCH(BM_Project_Download);
KRO_PROJECT_BENCH(BM_Project_RawSend);
KRO_PROJECT_BENCH(BM_Project_Upload);
KRO_PROJECT_BENCH(BM_Project_RawReceive);
KRO_PROJECT_BENCH(BM_Project_Md5Baseline);
KRO_PROJECT_BENCH(BM_Project_FsRead);
KRO_PROJECT_BENCH(BM_Project_FsWrite);
KRO_PROJECT_BENCH(BM_Project_FsWriteRenamed);

}  // namespace
