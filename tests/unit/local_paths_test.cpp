// Texts as paths: a name in the system code page reaches the file system as the same bytes
// whether it goes through fopen or through std::filesystem, and comes back unchanged.
#include "files/local_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "files/local_files.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

// Every single byte but NUL and the separators, in a name: the code page defines each one
// (on Windows a lead byte of a multi-byte code page needs a second byte, so those are left out).
std::vector<std::string> SingleByteNames() {
  std::vector<std::string> names;
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (c == '/' || c == '\\') continue;
#if defined(_WIN32)
    if (IsDBCSLeadByte(static_cast<BYTE>(b))) continue;
#endif
    names.push_back(std::string("n") + c + ".txt");
  }
  return names;
}

TEST(LocalPaths, EveryByteOfTheCodePageComesBackUnchanged) {
  for (const std::string& name : SingleByteNames()) {
    EXPECT_EQ(TextOf(PathOf(name)), name) << static_cast<int>(static_cast<unsigned char>(name[1]));
  }
  EXPECT_EQ(TextOf(PathOf("")), "");
  EXPECT_TRUE(PathOf("").empty());
  // The parts of a path are its parts as text.
  const std::string dir = "d\xe4r";
  const std::string file = "f\xfc\xdf.bas";
  EXPECT_EQ(TextOf(PathOf(JoinPath(dir, file)).filename()), file);
  EXPECT_EQ(TextOf(PathOf(JoinPath(dir, file)).parent_path()), dir);
}

// A file made by fopen is the file the std::filesystem operations find, replace and list
// under the same 8-bit name, and no second file appears beside it.
TEST(LocalPaths, FopenAndTheFilesystemOperationsMeetAtTheSameFile) {
  TempDir dir;
  const std::vector<std::string> names = {"\xe4\xf6\xfc.txt", "caf\xe9.bas", "\xa7 \xb5\xd8.kroprj"};
  for (const std::string& name : names) {
    const std::string path = JoinPath(dir.str(), name);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fputs("old", file);
    std::fclose(file);

    EXPECT_TRUE(FileExists(path)) << path;
    ASSERT_TRUE(WriteWholeFile(path, "new", 3)) << path;
    file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    char read[8] = {};
    EXPECT_EQ(std::fread(read, 1, sizeof read, file), 3u);
    std::fclose(file);
    EXPECT_EQ(std::string(read), "new") << path;
  }
  std::set<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(PathOf(dir.str()))) {
    listed.insert(TextOf(entry.path().filename()));
  }
  EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));
}

TEST(LocalPaths, AnExtensionRunsFromTheLastDotOfTheLastComponent) {
  const struct {
    const char* path;
    const char* extension;
    const char* encrypted;
  } cases[] = {
      {".bas", ".bas", ".enc"},
      {"a.tar.bas", ".bas", "a.tar.enc"},
      {"Main.bas.txt", ".txt", "Main.bas.enc"},
      {".kroprj", ".kroprj", ".enc"},
      {".enc", ".enc", ".enc"},
      {"Plain", "", "Plain.enc"},
      {"dir.d/Plain", "", "dir.d/Plain.enc"},
      {"dir/.bas", ".bas", "dir/.enc"},
      {"Main.", ".", "Main.enc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtensionOf(c.path), c.extension) << c.path;
    EXPECT_EQ(WithExtension(c.path, ".enc"), c.encrypted) << c.path;
  }
}

}  // namespace
}  // namespace kro::testing
