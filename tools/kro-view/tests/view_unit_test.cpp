// The pure parts of kro-view: who may read and drive (Host, Origin, token), the text of JSON
// strings the browser must accept, and the form fields of a request.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "access.h"
#include "controller.h"
#include "server.h"

namespace kro::view {
namespace {

TEST(ViewAccess, HostAndOriginMustBeTheListenedAddress) {
  const Access loopback("127.0.0.1", 8080, "");
  const Access remote("192.168.1.5", 8080, "");
  const Access v6("::1", 8080, "");
  struct Case {
    const Access* access;
    std::string host;
    bool allowed;
  };
  const Case cases[] = {
      {&loopback, "127.0.0.1:8080", true},     {&loopback, "localhost:8080", true},
      {&loopback, "127.0.0.1:8081", false},    {&loopback, "127.0.0.1", false},
      {&loopback, "evil.example:8080", false}, {&loopback, "", false},
      {&loopback, "127.0.0.1:8080 ", false},   {&loopback, "LOCALHOST:8080x", false},
      {&remote, "192.168.1.5:8080", true},     {&remote, "localhost:8080", false},
      {&v6, "[::1]:8080", true},               {&v6, "::1:8080", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.access->hostAllowed(c.host), c.allowed) << c.host;
    EXPECT_EQ(c.access->originAllowed("http://" + c.host), c.allowed) << c.host;
  }
  for (const char* origin : {"", "null", "https://127.0.0.1:8080", "http://127.0.0.1:8080/", "127.0.0.1:8080"})
    EXPECT_FALSE(loopback.originAllowed(origin)) << origin;
}

TEST(ViewAccess, TokenIsRandomAndComparedWhole) {
  std::set<std::string> tokens;
  for (int i = 0; i < 20; ++i) {
    const std::string token = MakeToken();
    ASSERT_EQ(token.size(), 32u);
    ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 20u);

  const std::string token = MakeToken();
  const Access control("127.0.0.1", 8080, token);
  EXPECT_TRUE(control.controlAllowed());
  EXPECT_TRUE(control.tokenMatches(token));
  std::string flipped = token;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  for (const std::string& wrong : {std::string(), token.substr(1), token + "0", flipped})
    EXPECT_FALSE(control.tokenMatches(wrong)) << wrong;
  EXPECT_EQ(control.url(), "http://127.0.0.1:8080/?token=" + token);

  // Without control there is no token, so nothing matches, not even an empty one.
  const Access readOnly("127.0.0.1", 8080, "");
  EXPECT_FALSE(readOnly.controlAllowed());
  EXPECT_FALSE(readOnly.tokenMatches(""));
  EXPECT_EQ(readOnly.url(), "http://127.0.0.1:8080/");
}

TEST(ViewJson, StringsAreValidJsonAndUtf8) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"step 1\r\n", R"("step 1\r\n")"},
      {"a\"b\\c\td", R"("a\"b\\c\td")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1b[1m", R"("\u001b[1m")"},
      {"\xc3\xa4 \xe2\x82\xac \xf0\x9f\x99\x82", "\"\xc3\xa4 \xe2\x82\xac \xf0\x9f\x99\x82\""},
      // Bytes of another code page, and a sequence cut short, each become U+FFFD.
      {"\xe4rger", "\"\xef\xbf\xbdrger\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      // What a browser refuses as UTF-8 though its bytes look like a sequence: a surrogate,
      // an overlong form, a code point beyond U+10FFFF, a lead byte of no sequence.
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xe0\x80\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf8\x88\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json);
}

TEST(ViewForm, FieldsAreDecoded) {
  const auto fields = ParseForm("controller=1&name=sweep+fast&value=-1.5e3&odd=%7C%zz&empty=&novalue");
  EXPECT_EQ(fields.at("controller"), "1");
  EXPECT_EQ(fields.at("name"), "sweep fast");
  EXPECT_EQ(fields.at("value"), "-1.5e3");
  EXPECT_EQ(fields.at("odd"), "|%zz");
  EXPECT_EQ(fields.at("empty"), "");
  EXPECT_EQ(fields.count("novalue"), 0u);
}

}  // namespace
}  // namespace kro::view
