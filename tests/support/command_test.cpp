#include "command_test.h"

#include "api/process_link.h"

namespace kro::testing {

std::vector<std::string> SentSoFar(FakeController& fake) {
  constexpr char kMarker[] = "SetVeskInfo|77|marker";
  LinkState& link = ProcessLink();
  const std::int32_t saved = link.state();
  link.setState(1);
  // Setting 77 goes to the controller as "SetVeskInfo|77|marker" and is answered by the fake.
  EXPECT_EQ(KRO_SetCtrInfo(77, "marker", 6), KRO_OK);
  link.setState(saved);
  std::vector<std::string> sent = fake.commandsAfterConnect();
  EXPECT_TRUE(!sent.empty() && sent.back() == kMarker) << "the marker exchange did not arrive last";
  if (!sent.empty() && sent.back() == kMarker) sent.pop_back();
  return sent;
}

}  // namespace kro::testing
