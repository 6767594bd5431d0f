// Project download and upload of 10, 100 and 1000 programs against a minimal responder on
// loopback, each timed beside what a project transfer cannot do without, in the same
// iteration and in turn (Rounds): a raw loopback exchange of the same frames with the same
// responder, one MD5 pass (OpenSSL) over the same bytes, and the file system's part done with
// plain system calls, for a download every file of the project opened, read and closed, for an
// upload every file created under a temporary name in a new project directory, written,
// closed and renamed over its target, as the library replaces files. Goals: a download takes
// at most 1.5 x, an upload at most 1.15 x the sum of its baselines (the counter `ratio`), and
// both grow linearly with the project (`per_program_us`, within 10% from 10 to 1000 programs).
//
//   taskset -c 13 build-bench/bench/kro_bench --benchmark_filter='Project'
//
// A project here is DIR/NAME holding NAME.kroprj, which lists the programs Main0.bas ...,
// and for each program its source Main<i>.bas (2 KiB of text) and its companion Main<i>.xml
// (1 KiB). A download sends them all inline in one "DownProject" frame after "BackUpProject";
// an upload receives them all inline in the reply to "LoadProject", stores each file and
// checks it against its digest. The two frames carry the same name|content|digest triples, in
// the same order, so both directions move the same bytes; bytes_per_second counts the
// project's text (the contents of its files).
//
// Peak memory is measured in a run of its own, one benchmark at a time, for example
//   /usr/bin/time -v build-bench/bench/kro_bench --benchmark_filter='Project_Upload/1000/'
// Nothing but the library and the baselines holds a project frame: the responder reads a
// DownProject frame through a small buffer and sends the LoadProject reply from a file with
// sendfile. The raw send and the MD5 pass hold the frame (3 MiB at 1000 programs).
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The raw download's exchange: the two frames, already in memory, each written with one send
// and its reply read.
bool RawSend(int fd, const std::string& backUp, const std::string& down, std::string& reply) {
  return WriteAll(fd, backUp) && ReadShortReply(fd, reply) && WriteAll(fd, down) && ReadShortReply(fd, reply);
}

// The raw upload's exchange: "LoadProject|" sent, and its reply received into a reused buffer
// of the transfers' piece size.
bool RawReceive(int fd, const std::string& request, char* buffer) {
  char header[8];
  if (!WriteAll(fd, request) || !ReadAll(fd, header, 8)) return false;
  for (std::uint64_t left = kro::FrameLength(std::string_view(header, 8)); left > 0;) {
    const std::size_t n = left < kPiece ? static_cast<std::size_t>(left) : kPiece;
    if (!ReadAll(fd, buffer, n)) return false;
    left -= n;
  }
  return true;
}

void Md5Pass(std::string_view bytes) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  benchmark::DoNotOptimize(digest);
}

// The download's file system part: every file of the project opened, read whole and closed.
bool ReadFiles(const std::vector<std::string>& paths, char* buffer) {
  for (const std::string& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = 0;
    while (fd >= 0 && (got = ::read(fd, buffer, kPiece)) > 0) benchmark::DoNotOptimize(buffer);
    if (fd < 0 || got < 0 || ::close(fd) != 0) return false;
  }
  return true;
}

// The upload's file system part: a new directory, and every file created under a temporary
// name in it, written, closed and renamed over its target.
bool WriteFilesRenamed(const std::string& directory, const std::vector<std::string>& paths,
                       const std::vector<std::string>& temporaries, const std::vector<std::string>& contents) {
  bool ok = ::mkdir(directory.c_str(), 0777) == 0;
  for (std::size_t i = 0; ok && i < paths.size(); ++i) {
    const int fd = ::open(temporaries[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ok = fd >= 0 && ::write(fd, contents[i].data(), contents[i].size()) == static_cast<ssize_t>(contents[i].size());
    ok = fd >= 0 && ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporaries[i].c_str(), paths[i].c_str()) == 0;
  }
  return ok;
}

// The ratio of the library's figure to the sum of its baselines', and its cost per program.
void ReportRatio(benchmark::State& state, const Rounds& rounds, const Project& project) {
  rounds.report(state);
  const double library = rounds.median("library");
  state.counters["ratio"] = library / (rounds.median("raw") + rounds.median("md5") + rounds.median("fs"));
  state.counters["per_program_us"] = library * 1e6 / project.programs;
  Report(state, project);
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
    KRO_SockDisconnect();
    return;
  }
  if (!responder.downloadMatched(*project)) {
    state.SkipWithError("the DownProject frame is not the project's");
    KRO_SockDisconnect();
    return;
  }
  const std::string backUp = kro::Frame("BackUpProject|");
  const std::string down = DownProjectFrame(*project);
  const int fd = down.empty() ? -1 : ConnectRaw(state);
  if (fd < 0) {
    if (down.empty()) state.SkipWithError("cannot read the reply file");
    KRO_SockDisconnect();
    return;
  }
  const std::filesystem::path directory = std::filesystem::path(project->directory) / project->name;
  std::vector<std::string> paths;
  for (const std::string& name : project->files) paths.push_back((directory / name).string());
  const std::unique_ptr<char[]> buffer(new char[kPiece]);
  std::string reply;
  Rounds rounds;
  for (auto _ : state) {
    bool ok = true;
    rounds.time("library", [&] { ok = KRO_PrjDownload(project->directory.c_str(), project->name.c_str()) == KRO_OK; });
    rounds.time("raw", [&] { ok = RawSend(fd, backUp, down, reply) && ok; });
    rounds.time("md5", [&] { Md5Pass(std::string_view(down).substr(8)); });
    rounds.time("fs", [&] { ok = ReadFiles(paths, buffer.get()) && ok; });
    state.SetIterationTime(rounds.end("library"));
    if (!ok) {
      state.SkipWithError("download failed");
      break;
    }
  }
  ::close(fd);
  KRO_SockDisconnect();
  ReportRatio(state, rounds, *project);
}

// KRO_PrjUpload: "LoadProject" answered with the whole project, each file stored and checked
// against its digest, then the project file read back and the lists loaded. The project
// directories written are removed between the rounds, outside any timing, as the file
// transfers remove theirs, so every round writes new files.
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
  }
  std::filesystem::remove_all(written, ec);
  const std::string request = kro::Frame("LoadProject|");
  const int fd = state.error_occurred() ? -1 : ConnectRaw(state);
  if (fd < 0) {
    KRO_SockDisconnect();
    return;
  }
  // The baselines' bytes: the frame for the MD5 pass, every file's content for the writes.
  const std::string frame = DownProjectFrame(*project);
  const std::filesystem::path source = std::filesystem::path(project->directory) / project->name;
  const std::string target = (std::filesystem::path(directory) / (project->name + ".fs")).string();
  std::vector<std::string> contents;
  std::vector<std::string> paths;
  std::vector<std::string> temporaries;  // one name each, as the library's are
  for (const std::string& name : project->files) {
    std::ifstream in(source / name, std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    paths.push_back(target + "/" + name);
    temporaries.push_back(target + "/.kro~" + std::to_string(temporaries.size()) + ".tmp");
  }
  const std::unique_ptr<char[]> buffer(new char[kPiece]);
  Rounds rounds;
  for (auto _ : state) {
    bool ok = true;
    // Each directory removed right before it is written again, so that the library and the
    // file system's part each create files just after their own were deleted.
    std::filesystem::remove_all(written, ec);
    rounds.time("library", [&] { ok = KRO_PrjUpload(directory.c_str(), project->name.c_str()) == KRO_OK; });
    rounds.time("raw", [&] { ok = RawReceive(fd, request, buffer.get()) && ok; });
    rounds.time("md5", [&] { Md5Pass(std::string_view(frame).substr(8)); });
    std::filesystem::remove_all(target, ec);
    rounds.time("fs", [&] { ok = WriteFilesRenamed(target, paths, temporaries, contents) && ok; });
    state.SetIterationTime(rounds.end("library"));
    if (!ok) {
      state.SkipWithError("upload failed");
      break;
    }
  }
  std::filesystem::remove_all(written, ec);
  std::filesystem::remove_all(target, ec);
  ::close(fd);
  KRO_SockDisconnect();
  ReportRatio(state, rounds, *project);
}

// Programs per project; each benchmark times the library and its baselines in turn, two
// seconds each so that the largest projects still count a dozen rounds.
#define KRO_PROJECT_BENCH(name) \
  BENCHMARK(name)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond)
KRO_PROJECT_BENCH(BM_Project_Download);
KRO_PROJECT_BENCH(BM_Project_Upload);

}  // namespace
