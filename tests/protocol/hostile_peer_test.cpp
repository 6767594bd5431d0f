// A hostile or broken controller, as one table of peers: hostile frame lengths, garbage,
// duplicate and late replies, hostile names of pushed files, and the link dropped at every byte
// of what it sends (a command's reply, the raw content of a file upload, a file pushed on data
// channel 1), each dropped with FIN and with RST. Whatever the peer does, every call returns
// with its documented code and never hangs, the link ends exactly when the channel can no
// longer be read in step, and once the host has disconnected the process holds no more
// descriptors than before.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/time.h>
#endif

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_controller.h"
#include "kro.h"
#include "link_fixture.h"
#include "test_sockets.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

// A call that has not returned by then is hung: every cut here fails a read at once.
constexpr auto kHangLimit = std::chrono::seconds(5);

const char* Name(Drop how) { return how == Drop::kFin ? "FIN" : "RST"; }

// A result code as kro.h writes it; gtest would print it in decimal, grouped by the locale.
std::string Hex(uint32_t code) {
  static const char digits[] = "0123456789abcdef";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text.push_back(digits[(code >> shift) & 15]);
  return text;
}

std::size_t OpenDescriptors() {
#if defined(_WIN32)
  // Every socket is a handle of the process.
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  return handles;
#else
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
#endif
}

// Runs `call` on a thread of its own; its code, or nothing when it has not returned within
// kHangLimit. A hung call is then freed by closing the link under it, so that the report
// names the case instead of the whole program timing out.
std::optional<uint32_t> Returns(const std::function<uint32_t()>& call) {
  std::packaged_task<uint32_t()> task(call);
  std::future<uint32_t> code = task.get_future();
  std::thread runner(std::move(task));
  const bool returned = code.wait_for(kHangLimit) == std::future_status::ready;
  if (!returned) KRO_SockDisconnect();
  runner.join();
  if (!returned) return std::nullopt;
  return code.get();
}

// Connection state 0 as a host sees it: commands are refused before anything is sent.
void ExpectLinkDown(const std::string& label) {
  char value[8];
  uint32_t length = 0;
  const uint32_t state = KRO_GetCtrInfo(setting::kConnectionState, 0, value, &length);
  EXPECT_EQ(state, KRO_E_NOT_CONNECTED) << label << ": reading the state gave " << Hex(state);
  const uint32_t next = KRO_RtCompile("main");
  EXPECT_EQ(next, KRO_E_NOT_CONNECTED) << label << ": the next command gave " << Hex(next);
}

class HostilePeer : public ::testing::Test {
 protected:
  // One whole link first, so that the descriptors the library opens once for all (its event
  // loops) are counted in the baseline rather than as a leak of the first case.
  void SetUp() override {
    {
      FakeController fake;
      ASSERT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
      ASSERT_EQ(KRO_RtCompile("main"), KRO_OK);
      ASSERT_EQ(KRO_SockDisconnect(), KRO_OK);
    }
    // The warm-up's own sockets may still be on their way out (a sanitizer's runtime slows
    // their threads): the baseline is the count once it has stopped falling.
    baseline_ = OpenDescriptors();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::size_t now = OpenDescriptors();
      if (now >= baseline_) break;
      baseline_ = now;
    }
  }
  void TearDown() override { KRO_SockDisconnect(); }

  // Runs one case against a fresh fake controller, which `script` prepares and `run` drives
  // once the library is connected to it; then disconnects. False when the table must stop:
  // a call hung, or descriptors were left open (either would make every later case slow).
  bool Case(const std::string& label, const std::function<void(FakeController&)>& script,
            const std::function<bool(FakeController&)>& run) {
    SCOPED_TRACE(label);
    bool goOn = true;
    {
      FakeController fake;
      script(fake);
      if (KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0) != KRO_OK) {
        ADD_FAILURE() << "cannot connect";
        return false;
      }
      goOn = run(fake);
      EXPECT_EQ(KRO_SockDisconnect(), KRO_OK);
    }
    // The fake controller has gone too, so every descriptor of the case should be closed.
    std::size_t open = 0;
    if (!Eventually([&] { return (open = OpenDescriptors()) <= baseline_; }, std::chrono::seconds(2))) {
      ADD_FAILURE() << open << " descriptors open after the case, " << baseline_ << " before the table";
      return false;
    }
    return goOn;
  }

  // The code of `call`, checked against `expected`; false when the call hung.
  static bool ExpectReturns(const std::function<uint32_t()>& call, uint32_t expected) {
    const std::optional<uint32_t> code = Returns(call);
    if (!code) {
      ADD_FAILURE() << "the call did not return within " << kHangLimit.count() << " s";
      return false;
    }
    EXPECT_EQ(*code, expected) << "returned " << Hex(*code) << ", expected " << Hex(expected);
    return true;
  }

  std::size_t baseline_ = 0;
};

// Connection state 1 as a host sees it: a local item answers.
bool LinkUp() {
  char value[8];
  uint32_t length = 0;
  return KRO_GetCtrInfo(setting::kConnectionState, 0, value, &length) == KRO_OK;
}

// One hostile peer: how the fake controller is scripted, what it pushes on data channel 1
// once the library is connected, the codes of the KRO_RtCompile calls then made one after the
// other, and whether the link must still be up at the end.
struct Peer {
  std::string label;
  std::function<void(FakeController&)> script;
  std::string push;  // raw bytes on data channel 1, then a settling task state
  std::vector<uint32_t> compiles;
  bool linkStays;
};

// Where a pushed absolute name would land if the library followed it.
std::string AbsoluteTarget() { return (std::filesystem::temp_directory_path() / "kro-hostile-absolute.txt").generic_string(); }

// Answers the n-th Compile (from 0) with the n-th of `raws`, as raw bytes; later ones normally.
std::function<void(FakeController&)> CompileAnswers(std::vector<std::string> raws, bool thenClose = false,
                                                   Drop how = Drop::kFin) {
  return [raws = std::move(raws), thenClose, how](FakeController& fake) {
    auto calls = std::make_shared<std::size_t>(0);
    fake.on("Compile", [raws, thenClose, how, calls](const std::string&, FakeConnection& c) {
      const std::size_t n = (*calls)++;
      c.raw(n < raws.size() ? raws[n] : FramedPayload("Compile|00000000"));
      if (thenClose && n + 1 == raws.size()) c.close(how);
    });
  };
}

std::string Pushed(const std::string& name, const std::string& content) {
  return FramedPayload("UploadFile|" + name + "|" + std::to_string(content.size())) + content;
}

TEST_F(HostilePeer, EveryPeerGetsItsCodeWithoutAHang) {
  const std::string ok = FramedPayload("Compile|00000000");
  const std::vector<Peer> peers = {
      // Lengths the controller claims: only bytes that arrive are held, and a claim the
      // stream cannot meet is a failed read that ends the link.
      {"a 2 GiB claim, then FIN", CompileAnswers({"7FFFFFFFCompile|0"}, true), "", {KRO_E_COMMUNICATION}, false},
      {"a 4 GiB claim, then RST", CompileAnswers({"FFFFFFFECompile|0"}, true, Drop::kReset), "",
       {KRO_E_COMMUNICATION}, false},
      {"a payload shorter than its claim, then FIN", CompileAnswers({"00000020Compile|00000000"}, true), "",
       {KRO_E_COMMUNICATION}, false},
      {"a header cut after four digits, then FIN", CompileAnswers({"0000"}, true), "", {KRO_E_COMMUNICATION},
       false},
      // Messages without a name: the wait fails, the channel stays in step and the link up.
      {"an empty frame", CompileAnswers({"00000000"}), "", {KRO_E_COMMUNICATION, KRO_OK}, true},
      {"a header that is no number", CompileAnswers({"zzzzzzzz"}), "", {KRO_E_COMMUNICATION, KRO_OK}, true},
      {"a nameless reply", CompileAnswers({FramedPayload("|00000000")}), "", {KRO_E_COMMUNICATION, KRO_OK}, true},
      // A wait reads one message. Garbage with a name is filed as a reply of that name and the
      // wait fails; the reply behind it answers the next wait, and from then on each wait
      // reads the answer to the command before it, as the controller's protocol has it.
      {"binary garbage before the reply", CompileAnswers({FramedPayload(std::string("\xff\0junk", 6)) + ok}), "",
       {KRO_E_COMMUNICATION, KRO_OK, KRO_OK}, true},
      {"a reply of another name before the reply",
       CompileAnswers({FramedPayload("Run|00000005") + FramedPayload("Compile|00000007")}), "",
       {KRO_E_COMMUNICATION, 0x00000007u, KRO_OK}, true},
      {"a duplicate reply",
       CompileAnswers({FramedPayload("Compile|00000005") + FramedPayload("Compile|00000005"),
                       FramedPayload("Compile|00000006")}),
       "", {0x00000005u, 0x00000005u, 0x00000006u, KRO_OK}, true},
      {"a late reply of another command", CompileAnswers({ok, FramedPayload("Run|00000000") + ok}), "",
       {KRO_OK, KRO_E_COMMUNICATION, KRO_OK, KRO_OK}, true},
      // Data channel 1: names that would leave the upload directory are dropped (their bytes
      // read, so the stream stays in step); a length the stream cannot meet ends the link.
      {"pushed files with names outside the upload directory", nullptr,
       Pushed("../climb.txt", "bad") + Pushed(AbsoluteTarget(), "bad") +
           Pushed("sub/../../climb2.txt", "bad") + Pushed(std::string("nul\0.txt", 8), "bad"),
       {KRO_OK}, true},
      {"a pushed frame claiming 2 GiB, then the end", nullptr, "7FFFFFFFTaskMessage|A|x", {KRO_E_NOT_CONNECTED},
       false},
      {"a pushed file longer than the stream", nullptr, FramedPayload("UploadFile|f.bin|1000000") + "short",
       {KRO_E_NOT_CONNECTED}, false},
  };
  for (const Peer& peer : peers) {
    TempDir dir;
    const std::string up = dir / "up";
    std::filesystem::create_directory(up);
    const bool goOn = Case(
        peer.label,
        [&](FakeController& fake) {
          fake.reply("GetKROFiles", "GetKROFiles|00000000|16|");
          if (peer.script) peer.script(fake);
        },
        [&](FakeController& fake) {
          if (!peer.push.empty()) {
            uint64_t total = 0;
            if (!ExpectReturns([&] { return KRO_GetKROFiles(up.c_str(), &total); }, KRO_OK)) return false;
            fake.pushRaw(peer.push);
            if (peer.linkStays) {
              // The listener has handled everything before this state once it shows.
              fake.push("TaskState|~settle|1|");
              char state[8];
              uint32_t length = 0;
              EXPECT_TRUE(Eventually([&] {
                return KRO_GetPrgInfo("~settle", 3, state, &length) == KRO_OK && std::string(state, length) == "1";
              })) << "the listener did not go on";
            } else {
              fake.dropData1(Drop::kFin);
              EXPECT_TRUE(Eventually([] { return !LinkUp(); })) << "the listener did not end the link";
            }
          }
          for (std::size_t i = 0; i < peer.compiles.size(); ++i) {
            SCOPED_TRACE("compile " + std::to_string(i));
            if (!ExpectReturns([] { return KRO_RtCompile("main"); }, peer.compiles[i])) return false;
          }
          EXPECT_EQ(LinkUp(), peer.linkStays);
          return true;
        });
    // Nothing a peer pushed lands outside the upload directory.
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"up"}) << peer.label;
    EXPECT_TRUE(Entries(up).empty()) << peer.label;
    EXPECT_FALSE(std::filesystem::exists(AbsoluteTarget())) << peer.label;
    if (!goOn) return;
  }
}

// A controller that reports tens of thousands of task names: each lookup goes through the
// index, and the table still keeps the order in which names first arrived, compares names
// exactly, and starts afresh when it is emptied (as after a project download). A copy, as a
// host thread takes one under the status lock, answers on its own.
TEST(HostileTaskNames, ManyNamesKeepArrivalOrderAndExactLookups) {
  constexpr int kNames = 40000;
  const auto nameOf = [](int i) { return "t" + std::to_string((i * 7919) % kNames); };  // every name once, shuffled
  StatusState status;
  for (int i = 0; i < kNames; ++i) status.findOrAddTask(nameOf(i)).messages += "m";
  for (int i = kNames - 1; i >= 0; i -= 3) status.findOrAddTask(nameOf(i)).state = std::to_string(i);
  status.findOrAddTask("T1").state = "upper";  // another name than t1
  ASSERT_EQ(status.tasks.size(), static_cast<std::size_t>(kNames) + 1);
  bool inOrder = true;
  for (int i = 0; i < kNames && inOrder; ++i) {
    const TaskRecord& task = status.tasks[static_cast<std::size_t>(i)];
    const bool stateSet = (kNames - 1 - i) % 3 == 0;
    inOrder = task.name == nameOf(i) && task.messages == "m" && task.state == (stateSet ? std::to_string(i) : "0");
    EXPECT_TRUE(inOrder) << "record " << i << " is " << task.name << " with state " << task.state;
  }
  EXPECT_EQ(status.tasks[kNames].name, "T1");

  const StatusState copy = status;
  status.tasks.clear();
  TaskRecord& again = status.findOrAddTask(nameOf(5));
  EXPECT_EQ(again.state, "0") << "an emptied table adds the name afresh";
  EXPECT_EQ(again.messages, "");
  ASSERT_EQ(status.tasks.size(), 1u);
  StatusState fromCopy = copy;
  EXPECT_EQ(fromCopy.findOrAddTask(nameOf(5)).messages, "m") << "a copy finds its own records";
  EXPECT_EQ(fromCopy.tasks.size(), static_cast<std::size_t>(kNames) + 1);
}

// The reply is written up to `cut` and the connection dropped; cut == reply.size() is the
// whole reply, so the scripted bytes are shown to be a reply the library takes.
TEST_F(HostilePeer, ReplyOnTheCommandChannelCutAtEveryByte) {
  const std::string reply = FramedPayload("Compile|00000000");
  for (const Drop how : {Drop::kFin, Drop::kReset}) {
    for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
      const std::string label = std::string(Name(how)) + " after " + std::to_string(cut) + " of " +
                                std::to_string(reply.size()) + " reply bytes";
      const bool whole = cut == reply.size();
      const bool goOn = Case(
          label,
          [&](FakeController& fake) {
            fake.on("Compile", [&](const std::string&, FakeConnection& c) {
              c.raw(reply.substr(0, cut));
              c.close(how);
            });
          },
          [&](FakeController&) {
            if (!ExpectReturns([] { return KRO_RtCompile("main"); }, whole ? KRO_OK : KRO_E_COMMUNICATION)) {
              return false;
            }
            if (!whole) ExpectLinkDown(label);
            return true;
          });
      if (!goOn) return;
    }
  }
}

// GetFileInfo answers the digest and the size as usual; the raw content is cut. The old file
// must stay as it was, with nothing beside it.
TEST_F(HostilePeer, RawFileContentCutAtEveryByte) {
  const std::string content = RandomBytes(16, 7);
  for (const Drop how : {Drop::kFin, Drop::kReset}) {
    for (std::size_t cut = 0; cut <= content.size(); ++cut) {
      const std::string label = std::string(Name(how)) + " after " + std::to_string(cut) + " of " +
                                std::to_string(content.size()) + " content bytes";
      const bool whole = cut == content.size();
      TempDir dir;
      WriteBytes(dir / "f.bin", "old");
      const bool goOn = Case(
          label,
          [&](FakeController& fake) {
            fake.on("GetFileInfo", [&](const std::string& payload, FakeConnection& c) {
              const bool digest = payload == "GetFileInfo|f.bin|0|";
              c.reply("GetFileInfo|00000000|" + (digest ? ReferenceMd5(content) : std::to_string(content.size())) +
                      "|");
            });
            fake.on("LoadFileContext", [&](const std::string&, FakeConnection& c) {
              c.raw(content.substr(0, cut));
              c.close(how);
            });
          },
          [&](FakeController&) {
            const std::string directory = dir.str();
            if (!ExpectReturns([&] { return KRO_AnyFileUpload(directory.c_str(), "f.bin"); },
                               whole ? KRO_OK : KRO_E_COMMUNICATION)) {
              return false;
            }
            if (!whole) ExpectLinkDown(label);
            return true;
          });
      EXPECT_TRUE(ReadBytes(dir / "f.bin") == (whole ? content : "old")) << label;
      EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"f.bin"}) << label;
      if (!goOn) return;
    }
  }
}

// A file pushed after KRO_GetKROFiles, its message and its bytes cut anywhere. The listener
// meets the cut and ends the link; a cut file never reaches the disk.
TEST_F(HostilePeer, PushedFileOnDataChannelOneCutAtEveryByte) {
  const std::string content = RandomBytes(16, 9);
  const std::string push = FramedPayload("UploadFile|p.bin|" + std::to_string(content.size())) + content;
  for (const Drop how : {Drop::kFin, Drop::kReset}) {
    for (std::size_t cut = 0; cut <= push.size(); ++cut) {
      const std::string label = std::string(Name(how)) + " after " + std::to_string(cut) + " of " +
                                std::to_string(push.size()) + " pushed bytes";
      const bool whole = cut == push.size();
      TempDir dir;
      const std::string up = dir / "up";
      std::filesystem::create_directory(up);
      WriteBytes(up + "/p.bin", "old");
      const bool goOn = Case(
          label, [](FakeController& fake) { fake.reply("GetKROFiles", "GetKROFiles|00000000|16|"); },
          [&](FakeController& fake) {
            uint64_t total = 0;
            if (!ExpectReturns([&] { return KRO_GetKROFiles(up.c_str(), &total); }, KRO_OK)) return false;
            fake.pushRaw(push.substr(0, cut));
            fake.dropData1(how);
            char value[8];
            uint32_t length = 0;
            EXPECT_TRUE(Eventually([&] { return KRO_GetCtrInfo(setting::kConnectionState, 0, value, &length) == KRO_E_NOT_CONNECTED; }))
                << "the listener did not end the link";
            ExpectLinkDown(label);
            return true;
          });
      // The listener ends the link only after it has stored or dropped the file.
      EXPECT_TRUE(ReadBytes(up + "/p.bin") == (whole ? content : "old")) << label;
      EXPECT_EQ(Entries(up), std::set<std::string>{"p.bin"}) << label;
      if (!goOn) return;
    }
  }
}

// The table's RST rows are resets only if the fake controller really sends one: a client of
// its own sees the end of the stream after FIN and ECONNRESET after RST, on both channels,
// and in both cases the bytes written before the drop first.
TEST(FakeControllerDrop, FinEndsTheStreamAndResetFailsTheRead) {
  const auto connectTo = [](std::uint16_t port) {
    const int fd = OpenSocket(AF_INET, SOCK_STREAM, 0);
#if defined(_WIN32)
    SetOption(fd, SOL_SOCKET, SO_RCVTIMEO, DWORD{5000});
#else
    SetOption(fd, SOL_SOCKET, SO_RCVTIMEO, timeval{5, 0});
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  };
  // Everything the peer reads until the stream ends or fails, and how it ended.
  const auto readToEnd = [](int fd, std::string& bytes) {
    char buffer[64];
    for (;;) {
      const long got = ReceiveSome(fd, buffer, sizeof buffer);
#if defined(_WIN32)
      if (got <= 0) return got == 0 ? 0 : WSAGetLastError();
#else
      if (got <= 0) return got == 0 ? 0 : errno;
#endif
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  };
  for (const Drop how : {Drop::kFin, Drop::kReset}) {
#if defined(_WIN32)
    const int expected = how == Drop::kFin ? 0 : WSAECONNRESET;
#else
    const int expected = how == Drop::kFin ? 0 : ECONNRESET;
#endif
    FakeController fake;
    fake.on("Cut", [how](const std::string&, FakeConnection& c) {
      c.raw("ab");
      c.close(how);
    });
    const int command = connectTo(static_cast<std::uint16_t>(std::stoi(fake.port())));
    const std::string frame = FramedPayload("Cut|");
    ASSERT_EQ(SendSome(command, frame.data(), frame.size()), static_cast<long>(frame.size()));
    std::string bytes;
    EXPECT_EQ(readToEnd(command, bytes), expected) << Name(how) << " on the command channel";
    EXPECT_EQ(bytes, "KROFAKE1ab") << Name(how);
    CloseSocket(command);

    const int data1 = connectTo(fake.data1Port());
    char greeting[8];
    ASSERT_EQ(::recv(data1, greeting, sizeof greeting, MSG_WAITALL), 8);  // the push goes after it
    fake.pushRaw("xy");
    fake.dropData1(how);
    bytes.clear();
    EXPECT_EQ(readToEnd(data1, bytes), expected) << Name(how) << " on data channel 1";
    EXPECT_EQ(bytes, "xy") << Name(how);
    CloseSocket(data1);
  }
}

}  // namespace
}  // namespace kro::testing
