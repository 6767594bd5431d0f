// Project and file encryption on the PC's disk, through the encryption library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QelEncryption.h"
#include "kro.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

// Runs the project and single-file encryption calls on directories made for each test, then checks
// result codes, the names in the destination and the bytes of the files. The fixture lays out a
// source project with several kinds of entries, and its tests call Encrypt with different
// selections, keys and paths. Encrypted output is checked by decrypting it with the same key, and
// recorded digests are compared with ones calculated from the plain sources. The key below has ten
// characters, inside the range of 4 to 256 that the project call accepts.
constexpr char kKey[] = "secret key";

// Returns the digest as text up to its NUL. The library calls report success with a nonzero value,
// unlike the KRO_ calls, which return KRO_OK.
std::string Crc(const std::string& path) {
  char digest[112] = {};
  EXPECT_NE(CalculateCRC(path.c_str(), digest), 0) << path;
  return digest;
}

// The plain text of an encrypted file, or "<undecryptable>".
std::string Decrypted(const std::string& encrypted, const std::string& scratch) {
  // This works just for files encrypted with kKey. The plain text goes to the scratch path, which
  // callers keep outside the destination so that it does not mix with the files under test.
  if (Decrypt_File(encrypted.c_str(), scratch.c_str(), kKey) == 0) return "<undecryptable>";
  return ReadBytes(scratch).value_or("<missing>");
}

class Encryption : public ::testing::Test {
 protected:
  // The entries cover a program without EncyptionCRC, one with an outdated value between two other
  // attributes, one with an upper-case extension and one whose file does not exist. A companion
  // file and a subdirectory stand beside them, with no entry of their own.
  void SetUp() override {
    std::filesystem::create_directories(source);
    Put("Demo.kroprj",
        "<?xml version=\"1.0\"?>\n<Project>\n <Programs>\n  <Program TaskType=\"0\" Name=\"Main.bas\"/>\n"
        "  <Program Name=\"Axis.bas\" EncyptionCRC=\"old\" TaskType=\"2\"/>\n  <Program TaskType=\"0\" Name=\"Up.BAS\"/>\n"
        "  <Program TaskType=\"0\" Name=\"Gone.bas\"/>\n </Programs>\n</Project>\n");
    Put("Main.bas", "PRINT \"main\"\n");
    Put("Axis.bas", "MOVE 0, 10\n");
    Put("Up.BAS", "upper case is no program source here");
    Put("Main.xml", "<companion/>");
    std::filesystem::create_directory(source + "/sub");
    Put("sub/Deep.bas", "never copied");
  }
  void Put(const std::string& name, const std::string& content) { WriteBytes(source + "/" + name, content); }
  std::string Out(const std::string& name) { return ReadBytes(destination + "/" + name).value_or("<missing>"); }
  // A null array with a count of 0 selects every program source, while an array with a count of 0
  // selects none.
  uint32_t Encrypt(const char* const* programs, int32_t count, const char* key = kKey) {
    return KRO_PrjEncrypt(source.c_str(), destination.c_str(), programs, count, key);
  }

  TempDir root;
  std::string source = root / "Demo";
  // Left uncreated, because the call under test is expected to make it.
  std::string destination = root / "DemoEnc";
};

TEST_F(Encryption, EveryProgramSourceOfAProjectIsEncrypted) {
  ASSERT_EQ(Encrypt(nullptr, 0), KRO_OK);
  // Gone.bas has an entry but no file, and that does not fail the call.
  EXPECT_EQ(Entries(destination),
            (std::set<std::string>{"DemoEnc.kroprj", "Main.enc", "Axis.enc", "Up.BAS", "Main.xml"}))
      << "the project file takes the destination's name; sources become .enc; subdirectories stay behind";
  EXPECT_EQ(Decrypted(destination + "/Main.enc", root / "plain"), "PRINT \"main\"\n");
  EXPECT_EQ(Out("Up.BAS"), "upper case is no program source here");
  // Main.bas had no EncyptionCRC and gets it after its last attribute; for Axis.bas the old value
  // is replaced where it stood. The two programs that were not encrypted get an empty value.
  EXPECT_EQ(Out("DemoEnc.kroprj"),
            "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project Encryption=\"1\">\n  <Programs>\n"
            "    <Program TaskType=\"0\" Name=\"Main.bas\" EncyptionCRC=\"" + Crc(source + "/Main.bas") + "\"/>\n"
            "    <Program Name=\"Axis.bas\" EncyptionCRC=\"" + Crc(source + "/Axis.bas") + "\" TaskType=\"2\"/>\n"
            "    <Program TaskType=\"0\" Name=\"Up.BAS\" EncyptionCRC=\"\"/>\n"
            "    <Program TaskType=\"0\" Name=\"Gone.bas\" EncyptionCRC=\"\"/>\n  </Programs>\n</Project>\n")
      << "the digests are those of the plain sources";
  EXPECT_EQ(ReadBytes(source + "/Main.bas"), "PRINT \"main\"\n") << "the source stays as it was";
}

TEST_F(Encryption, TheSelectionChoosesWhatIsEncrypted) {
  // Missing.bas is in neither the project nor the directory; a selected name without a file is
  // passed over.
  const char* onlyAxis[] = {"Axis.bas", "Missing.bas"};
  ASSERT_EQ(Encrypt(onlyAxis, 2), KRO_OK);
  EXPECT_EQ(Out("Main.bas"), "PRINT \"main\"\n") << "an unselected source is copied";
  EXPECT_EQ(Out("Main.enc"), "<missing>");
  // A source left out of the selection is marked "0", not given a digest. One character is too
  // short to count as encrypted when the program list is loaded.
  EXPECT_NE(Out("DemoEnc.kroprj").find("Name=\"Main.bas\" EncyptionCRC=\"0\""), std::string::npos);
  EXPECT_NE(Out("Axis.enc"), "<missing>");

  // Starts again from nothing, so that what is read below comes from the second run.
  std::filesystem::remove_all(destination);
  ASSERT_EQ(Encrypt(onlyAxis, 0), KRO_OK) << "a count of 0 selects none";
  EXPECT_EQ(Out("Axis.bas"), "MOVE 0, 10\n");
  EXPECT_NE(Out("DemoEnc.kroprj").find("Name=\"Axis.bas\" EncyptionCRC=\"0\""), std::string::npos);
}

TEST_F(Encryption, ArgumentsAreCheckedBeforeAnythingIsWritten) {
  // Key lengths on both sides of each limit: 3 and 257 are refused, 4 and 256 accepted.
  const std::string k3(3, 'k'), k4(4, 'k'), k256(256, 'k'), k257(257, 'k');
  EXPECT_EQ(Encrypt(nullptr, 0, k3.c_str()), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(Encrypt(nullptr, 0, k257.c_str()), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(Encrypt(nullptr, 0, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_PrjEncrypt(source.c_str(), source.c_str(), nullptr, 0, kKey), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_PrjEncrypt(source.c_str(), (source + "/../Demo").c_str(), nullptr, 0, kKey), KRO_E_INVALID_ARGUMENT)
      << "the same directory by another name";
  EXPECT_EQ(ReadBytes(source + "/Main.bas"), "PRINT \"main\"\n");
  // This has to stand before the calls with valid keys below, which create the destination.
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_EQ(KRO_PrjEncrypt((root / "none").c_str(), destination.c_str(), nullptr, 0, kKey), KRO_E_PROJECT_MISSING);
  EXPECT_EQ(KRO_PrjEncrypt(source.c_str(), (root / "a/b").c_str(), nullptr, 0, kKey), KRO_E_FILE_MISSING)
      << "one level is made, not two";
  EXPECT_EQ(Encrypt(nullptr, 0, k4.c_str()), KRO_OK);
  // The destination exists by now from the call before, so an existing directory is accepted too.
  EXPECT_EQ(Encrypt(nullptr, 0, k256.c_str()), KRO_OK);
}

TEST_F(Encryption, AFileInTheDestinationsPlaceIsLeftAlone) {
  WriteBytes(destination, "a user's file");
  // The same code as for a destination whose parent directory is missing.
  EXPECT_EQ(Encrypt(nullptr, 0), KRO_E_FILE_MISSING);
  EXPECT_EQ(ReadBytes(destination), "a user's file");
}

TEST_F(Encryption, AProjectFileThatCannotBeUpdatedFailsTheCopy) {
  // Without Programs there is nowhere to record the digests. The sources are encrypted before the
  // project file is updated, so Main.enc is already there when the call fails.
  Put("Demo.kroprj", "<Project><Other/></Project>");
  EXPECT_EQ(Encrypt(nullptr, 0), KRO_E_PROJECT_UPDATE_FAILED);
  EXPECT_TRUE(std::filesystem::exists(destination + "/Main.enc")) << "what was written stays";

  // Without any project file the copy is made and nothing is recorded.
  std::filesystem::remove(source + "/Demo.kroprj");
  // Clears what the failed run left, so that a project file found below could come from this run
  // alone.
  std::filesystem::remove_all(destination);
  EXPECT_EQ(Encrypt(nullptr, 0), KRO_OK);
  EXPECT_EQ(Out("DemoEnc.kroprj"), "<missing>");
}

TEST_F(Encryption, AFailedEncryptionRemovesAnEmptyDestination) {
  std::filesystem::remove_all(source);
  // A directory named sub is skipped, but one ending in .bas is taken for a source and fails to
  // encrypt. As nothing else is in the source, the destination is still empty at that point.
  std::filesystem::create_directories(source + "/Main.bas");  // a directory in a source's name
  EXPECT_EQ(Encrypt(nullptr, 0), KRO_E_ENCRYPTION_FAILED);
  EXPECT_FALSE(std::filesystem::exists(destination));
}

// A name's extension runs from its last dot, also where that dot is its first character: a
// source named ".bas" is encrypted and a project file named ".kroprj" takes the copy's name.
TEST(EncryptionByExtension, EachFileIsJudgedByTheTextFromItsLastDot) {
  const struct {
    const char* name;
    const char* becomes;
    bool encrypted;
  } cases[] = {
      {".bas", ".enc", true},
      {"a.tar.bas", "a.tar.enc", true},
      {"Main.bas.txt", "Main.bas.txt", false},
      {".kroprj", "Out.kroprj", false},
      {".enc", ".enc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case, so the destination holds the one file that the case expects.
    TempDir root;
    const std::string source = root / "Src";
    const std::string destination = root / "Out";
    std::filesystem::create_directories(source);
    // The project file needs a Programs element, or the call would fail with
    // KRO_E_PROJECT_UPDATE_FAILED.
    const std::string content = std::strcmp(c.name, ".kroprj") == 0 ? "<Project><Programs/></Project>" : "PRINT 1\n";
    WriteBytes(source + "/" + c.name, content);
    ASSERT_EQ(KRO_PrjEncrypt(source.c_str(), destination.c_str(), nullptr, 0, kKey), KRO_OK);
    EXPECT_EQ(Entries(destination), std::set<std::string>{c.becomes});
    const std::string out = destination + "/" + c.becomes;
    if (c.encrypted) {
      EXPECT_EQ(Decrypted(out, root / "plain"), content);
    } else if (std::strcmp(c.name, ".kroprj") != 0) {
      EXPECT_EQ(ReadBytes(out), content) << "copied as it is";
    }
  }
}

TEST(FileEncryption, EncryptsAFileAndHandsBackTheDigestOfItsSource) {
  TempDir root;
  WriteBytes(root / "a.bas", "PRINT 1\n");
  char digest[112];
  // Filled with a known character, so that bytes the call did not write can be told from those it
  // did.
  std::memset(digest, '#', sizeof digest);
  const std::string longKey(300, 'k');
  ASSERT_EQ(KRO_FileEnCrypt((root / "a.bas").c_str(), (root / "out/deeper/a.enc").c_str(), longKey.c_str(), digest),
            KRO_OK)
      << "missing directories are made; keys longer than 256 bytes are accepted";
  EXPECT_EQ(std::string(digest), Crc(root / "a.bas"));
  EXPECT_EQ(digest[std::strlen(digest) + 1], '#') << "the digest and its NUL, nothing more";
  EXPECT_TRUE(std::filesystem::exists(root / "out/deeper/a.enc"));

  // Three bytes are too short here as well, although the upper limit of the project call does not
  // apply.
  EXPECT_EQ(KRO_FileEnCrypt((root / "a.bas").c_str(), (root / "b.enc").c_str(), "abc", digest), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_FileEnCrypt((root / "a.bas").c_str(), (root / "a.bas").c_str(), kKey, digest), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(ReadBytes(root / "a.bas"), "PRINT 1\n") << "a file is never encrypted onto itself";
  EXPECT_EQ(KRO_FileEnCrypt((root / "none.bas").c_str(), (root / "b.enc").c_str(), kKey, digest), KRO_E_SOURCE_MISSING);
  // The digest buffer is required: null is refused even when the paths and the key are valid.
  EXPECT_EQ(KRO_FileEnCrypt((root / "a.bas").c_str(), (root / "b.enc").c_str(), kKey, nullptr), KRO_E_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace kro::testing
