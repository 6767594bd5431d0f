// The controller dropping the link at every byte of what it sends: a command's reply, the raw
// content of a file upload, and a file it pushes on data channel 1; each dropped with FIN and
// with RST. Whatever the byte, the call returns with its code, the link ends, and once the
// host has disconnected the process holds no more descriptors than before.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "fake_controller.h"
#include "kro.h"
#include "link_fixture.h"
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
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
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

class LinkDrop : public ::testing::Test {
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
    baseline_ = OpenDescriptors();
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
    if (!Eventually([&] { return (open = OpenDescriptors()) == baseline_; }, std::chrono::seconds(2))) {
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

// The reply is written up to `cut` and the connection dropped; cut == reply.size() is the
// whole reply, so the scripted bytes are shown to be a reply the library takes.
TEST_F(LinkDrop, ReplyOnTheCommandChannelCutAtEveryByte) {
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
TEST_F(LinkDrop, RawFileContentCutAtEveryByte) {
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
TEST_F(LinkDrop, PushedFileOnDataChannelOneCutAtEveryByte) {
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
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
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
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return got == 0 ? 0 : errno;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  };
  for (const Drop how : {Drop::kFin, Drop::kReset}) {
    const int expected = how == Drop::kFin ? 0 : ECONNRESET;
    FakeController fake;
    fake.on("Cut", [how](const std::string&, FakeConnection& c) {
      c.raw("ab");
      c.close(how);
    });
    const int command = connectTo(static_cast<std::uint16_t>(std::stoi(fake.port())));
    const std::string frame = FramedPayload("Cut|");
    ASSERT_EQ(::send(command, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    std::string bytes;
    EXPECT_EQ(readToEnd(command, bytes), expected) << Name(how) << " on the command channel";
    EXPECT_EQ(bytes, "KROFAKE1ab") << Name(how);
    ::close(command);

    const int data1 = connectTo(fake.data1Port());
    char greeting[8];
    ASSERT_EQ(::recv(data1, greeting, sizeof greeting, MSG_WAITALL), 8);  // the push goes after it
    fake.pushRaw("xy");
    fake.dropData1(how);
    bytes.clear();
    EXPECT_EQ(readToEnd(data1, bytes), expected) << Name(how) << " on data channel 1";
    EXPECT_EQ(bytes, "xy") << Name(how);
    ::close(data1);
  }
}

}  // namespace
}  // namespace kro::testing
