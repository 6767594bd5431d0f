#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "kro.h"
#include "base/result_codes.h"

namespace kro {
namespace {

// The constants as kro.h spells them, read from the header's text.
std::map<std::string, std::uint32_t> HeaderConstants() {
  std::ifstream header(KRO_PUBLIC_HEADER);
  std::stringstream text;
  text << header.rdbuf();
  const std::string s = text.str();
  const std::regex define(R"(#define\s+(KRO_(?:OK|E_\w+))\s+0x([0-9A-Fa-f]+)u)");
  std::map<std::string, std::uint32_t> constants;
  for (std::sregex_iterator it(s.begin(), s.end(), define), end; it != end; ++it)
    constants[(*it)[1]] = static_cast<std::uint32_t>(std::stoul((*it)[2], nullptr, 16));
  return constants;
}

TEST(ResultCodes, HeaderConstantsMatchTheTable) {
  std::size_t count = 0;
  const ResultCodeInfo* table = ResultCodeTable(&count);
  const auto constants = HeaderConstants();
  ASSERT_EQ(constants.size(), count) << "every constant of kro.h has a row, and every row a constant";
  for (std::size_t i = 0; i < count; ++i) {
    const auto found = constants.find(table[i].name);
    ASSERT_NE(found, constants.end()) << table[i].name;
    EXPECT_EQ(found->second, table[i].code) << table[i].name;
    EXPECT_GT(std::string(table[i].text).size(), 0u) << table[i].name;
    if (i > 0) {
      EXPECT_LT(table[i - 1].code, table[i].code) << "table kept in numeric order";
      EXPECT_TRUE(table[i].code >= 0x90000000u && table[i].code <= 0x90000132u) << table[i].name;
    }
  }
}

TEST(ResultCodes, UnknownCodesReadAsControllerCodes) {
  EXPECT_EQ(ResultText(0x12345678u), "controller code 0x12345678");
  EXPECT_EQ(ResultText(0x90000009u), "controller code 0x90000009") << "a code of the range the library does not use";
  EXPECT_EQ(ResultText(KRO_E_LINK_DOWN), "link down");
}

TEST(GetResultText, TerminatesWithinCapacityAndReportsFullLength) {
  char buffer[8];
  std::uint32_t length = 0;
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(KRO_GetResultText(KRO_E_COMMUNICATION, buffer, 5, &length), KRO_OK);
  EXPECT_STREQ(buffer, "comm");
  EXPECT_EQ(buffer[5], 'x') << "nothing written beyond the capacity";
  EXPECT_EQ(length, std::string("communication failure").size());

  EXPECT_EQ(KRO_GetResultText(KRO_OK, nullptr, 0, &length), KRO_OK);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(KRO_GetResultText(KRO_OK, nullptr, 4, &length), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetResultText(KRO_OK, buffer, 1, nullptr), KRO_OK);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace kro
