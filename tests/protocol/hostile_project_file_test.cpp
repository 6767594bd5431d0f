// Project files nested far past what the XML reader's recursion survives, their closing tags
// hidden from a scan that reads the markup differently from the reader: from a controller's
// LoadProject reply, and lying in a project directory for the download and program management.
// Each must fail the operation with its code, never exhaust the thread's stack.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "command_test.h"
#include "kro.h"
#include "link_fixture.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

constexpr std::size_t kLevels = 200000;

struct HiddenNesting {
  const char* label;
  std::string open;
  std::string close;

  std::string text() const {
    std::string text;
    text.reserve((open.size() + close.size()) * kLevels);
    for (std::size_t i = 0; i < kLevels; ++i) text += open;
    for (std::size_t i = 0; i < kLevels; ++i) text += close;
    return text;
  }
};

// The reader skips a DOCTYPE's bracketed part and takes a quote as part of an element name;
// either way the "</a>" is no closing tag to it, and each repetition nests one level deeper.
const HiddenNesting kHidden[] = {
    {"closing tags inside DOCTYPE brackets", "<a><!DOCTYPE [></a>]>", ""},
    {"closing tags behind a quote in an element name", "<a\" x=\"></a>\">", "</a>"},
};

class HostileProjectFile : public LinkTest {
 public:
  void SetUp() override { Connect(fake); }
  std::string Dir() const { return root / "P"; }

  TempDir root;
};

TEST_F(HostileProjectFile, AnUploadRefusesTheControllersProjectFile) {
  for (const HiddenNesting& hidden : kHidden) {
    SCOPED_TRACE(hidden.label);
    const std::string project = hidden.text();
    fake.reply("LoadProject", "LoadProject|00000000|P.kroprj|" + project + "|" + ReferenceMd5(project));
    EXPECT_EQ(KRO_PrjUpload(root.str().c_str(), "P"), KRO_E_LISTS_NOT_LOADED);
    EXPECT_EQ(ReadBytes(Dir() + "/P.kroprj"), project) << "the reply's file is stored, and refused when read";
  }
  EXPECT_EQ(SentSoFar(fake), (std::vector<std::string>{"LoadProject|", "LoadProject|"})) << "nothing is fetched";
}

TEST_F(HostileProjectFile, TheDownloadAndProgramManagementRefuseTheLocalProjectFile) {
  std::filesystem::create_directory(Dir());
  WriteBytes(Dir() + "/Main.bas", "PRINT 1");
  for (const HiddenNesting& hidden : kHidden) {
    SCOPED_TRACE(hidden.label);
    WriteBytes(Dir() + "/P.kroprj", hidden.text());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(KRO_PrjDownload(root.str().c_str(), "P"), KRO_E_PROJECT_CHECK_UNREADABLE);
    EXPECT_NE(::testing::internal::GetCapturedStdout(), "") << "the refusal is described";
    EXPECT_EQ(KRO_SetPrgType(Dir().c_str(), "Main.bas", 1), KRO_E_PROJECT_UPDATE_FAILED);
    EXPECT_EQ(KRO_PrgNew(Dir().c_str(), "New.bas"), KRO_E_ENTRY_NOT_ADDED);
  }
  EXPECT_TRUE(SentSoFar(fake).empty()) << "nothing reaches the controller";
}

}  // namespace
}  // namespace kro::testing
