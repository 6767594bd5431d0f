// Files the controller pushes on data channel 1 after KRO_GetKROFiles: where they land, how
// they are counted, and which names are refused without stopping the listener.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <mutex>
#include <string>
#include <vector>

#include "kro.h"
#include "api/process_link.h"
#include "comma_locale.h"
#include "link_fixture.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

std::string ControllerStatus() { return StatusNow().controllerStatus; }

class PushedFiles : public LinkTest {
 protected:
  void SetUp() override { Connect(fake); }

  // Asks for the controller's files into `directory`.
  void Request(const std::string& directory) {
    uint64_t total = 0;
    fake.reply("GetKROFiles", "GetKROFiles|00000000|0|");
    ASSERT_EQ(KRO_GetKROFiles(directory.c_str(), &total), KRO_OK);
  }

  // The message and the file's bytes, in one write as the controller sends them.
  void Push(const std::string& name, const std::string& sizeText, const std::string& bytes) {
    fake.pushRaw(FramedPayload("UploadFile|" + name + "|" + sizeText) + bytes);
  }

  // Waits until the listener has handled everything pushed so far.
  void Settle() {
    const std::string marker = "M" + std::to_string(++markers_);
    fake.push("CtrlStatus|" + marker + "|");
    ASSERT_TRUE(Eventually([&] { return ControllerStatus() == marker; }));
  }

  TempDir root;
  int markers_ = 0;
};

TEST_F(PushedFiles, LandInANewSubdirectoryAndAreCounted) {
  const std::string up = root / "up";
  Request(up);
  Push("sub/new.txt", "5", "hello");
  Settle();
  EXPECT_EQ(ReadBytes(up + "/sub/new.txt"), "hello");
  EXPECT_EQ(Item(setting::kReceivedBytes), "5");
  Push("sub/new.txt", "2", "hi");
  Settle();
  EXPECT_EQ(ReadBytes(up + "/sub/new.txt"), "hi") << "an existing file is replaced whole";
  EXPECT_EQ(Entries(up + "/sub"), std::set<std::string>{"new.txt"});
  EXPECT_EQ(Item(setting::kReceivedBytes), "7");
}

// The listener stores pushed files without touching the process locale, which host threads
// may be using; the host-thread transfers set the user's default locale.
// (The test sets the user's default locale through the environment, which only POSIX reads.)
#if !defined(_WIN32)
TEST_F(PushedFiles, OnlyHostThreadTransfersSetTheLocale) {
  const CommaLocale comma;
  KRO_REQUIRE_COMMA_LOCALE(comma);
  const UserLocaleEnvironment user(kCommaLocale);  // the user's default locale, for this process
  std::setlocale(LC_ALL, "C");
  const std::string up = root / "up";
  Request(up);
  Push("a.txt", "2", "ok");
  Settle();
  ASSERT_EQ(ReadBytes(up + "/a.txt"), "ok");
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C") << "the listener changed the locale";

  fake.on("DownFile", [](const std::string&, FakeConnection& c) {
    c.readRaw(2);
    c.reply("DownFile|00000000");
  });
  ASSERT_EQ(KRO_FileDownload(up.c_str(), "a.txt"), KRO_OK);
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), kCommaLocale);
}
#endif

TEST_F(PushedFiles, SizesWithCommasAndCountsBeyondAMillion) {
  const std::string up = root / "up";
  Request(up);
  const std::string small = RandomBytes(1024, 1);
  const std::string large = RandomBytes(1500000, 2);
  Push("a.bin", "1,024", small);
  Push("b.bin", "1,500,000", large);
  Settle();
  EXPECT_TRUE(ReadBytes(up + "/a.bin") == small);
  EXPECT_TRUE(ReadBytes(up + "/b.bin") == large);
  EXPECT_EQ(Item(setting::kReceivedBytes), "1501024");
}

TEST_F(PushedFiles, NamesOutsideTheUploadDirectoryAreDroppedButCounted) {
  const std::string up = root / "up";
  Request(up);
  std::filesystem::create_directory(root.path() / "up" / "sub");
  const std::vector<std::string> refused = {
      root / "absolute.txt", "../climb.txt", "sub/../../climb2.txt", "", "C:/drive.txt", "C:drive2.txt",
      "\\root.txt",          "..\\back.txt", "sub/",                 ".", std::string("nul\0.txt", 8),
  };
  std::uint64_t total = 0;
  for (const auto& name : refused) {
    Push(name, "3", "bad");
    total += 3;
  }
  Push("good.txt", "4", "good");
  Settle();
  EXPECT_EQ(ReadBytes(up + "/good.txt"), "good") << "the listener went on, in step with the stream";
  EXPECT_EQ(Item(setting::kReceivedBytes), std::to_string(total + 4));
  EXPECT_EQ(Entries(root.path()), std::set<std::string>{"up"});
  EXPECT_EQ(Entries(up), (std::set<std::string>{"good.txt", "sub"}));
  EXPECT_TRUE(Entries(up + "/sub").empty());
}

TEST_F(PushedFiles, AMissingParentOfMoreThanOneLevelDropsTheFile) {
  const std::string up = root / "up";
  Request(up);
  Push("a/b/c.txt", "3", "abc");
  Push("after.txt", "1", "!");
  Settle();
  EXPECT_EQ(Entries(up), std::set<std::string>{"after.txt"});
  EXPECT_EQ(Item(setting::kReceivedBytes), "4");
}

TEST_F(PushedFiles, AMessageWithoutASizeIsIgnored) {
  Request(root / "up");
  fake.push("UploadFile|short");
  Push("z.txt", "1", "z");
  Settle();
  EXPECT_EQ(Entries(root / "up"), std::set<std::string>{"z.txt"});
  EXPECT_EQ(Item(setting::kReceivedBytes), "1");
}

// The bytes after a size that is no number cannot be told from the next frame, so the
// channel cannot be read in step any more: the link ends as after a failed read.
TEST_F(PushedFiles, ASizeThatIsNoNumberEndsTheLink) {
  for (const char* size : {"12a", "", "-1"}) {
    SCOPED_TRACE(size);
    Request(root / "up");
    ::testing::internal::CaptureStdout();
    fake.push(std::string("UploadFile|x.txt|") + size);
    char value[8];
    uint32_t length = 0;
    EXPECT_TRUE(Eventually([&] { return KRO_GetCtrInfo(setting::kConnectionState, 0, value, &length) == KRO_E_NOT_CONNECTED; }));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string("Read_Return_Info:UploadFile|x.txt|") + size + "\n");
    EXPECT_TRUE(Eventually([&] { return !fake.data1Open(); })) << "every channel is closed";
    EXPECT_TRUE(Entries(root / "up").empty());
    Connect(fake);
  }
}

TEST_F(PushedFiles, BytesCutShortEndTheLink) {
  Request(root / "up");
  fake.pushRaw(FramedPayload("UploadFile|cut.txt|100") + "only ten b");
  fake.dropData1();
  char value[8];
  uint32_t length = 0;
  EXPECT_TRUE(Eventually([&] { return KRO_GetCtrInfo(setting::kConnectionState, 0, value, &length) == KRO_E_NOT_CONNECTED; }));
  EXPECT_TRUE(Entries(root / "up").empty());
}

}  // namespace
}  // namespace kro::testing
