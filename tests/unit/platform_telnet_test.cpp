// Telnet option negotiation: what each side answers, and that a peer asking again and
// again for an option we refuse gets one refusal only.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/serial/telnet.h"

namespace krx::serial::telnet {
namespace {

constexpr std::array<std::uint8_t, 2> kAccepted{kBinary, kComPort};

std::vector<std::uint8_t> answers_to(Options& o, std::vector<std::array<std::uint8_t, 2>> in) {
  std::vector<std::uint8_t> out;
  for (const auto& [verb, option] : in) o.receive(verb, option, out);
  return out;
}

TEST(TelnetOptions, AnswersOnlyWhatChangesTheState) {
  struct Case {
    const char* what;
    std::vector<std::array<std::uint8_t, 2>> in;
    std::vector<std::uint8_t> out;
  };
  const Case cases[] = {
      {"accepted, asked twice", {{kWill, kBinary}, {kWill, kBinary}}, {kIac, kDo, kBinary}},
      {"accepted, then switched off",
       {{kDo, kComPort}, {kDont, kComPort}},
       {kIac, kWill, kComPort, kIac, kWont, kComPort}},
      {"refused once, however often asked",
       {{kWill, 24}, {kWill, 24}, {kDo, 24}, {kWill, 24}, {kDo, 24}},
       {kIac, kDont, 24, kIac, kWont, 24}},
      {"a no for what is off", {{kWont, 24}, {kDont, kBinary}}, {}},
      {"refused, the peer agrees, asks again", {{kWill, 5}, {kWont, 5}, {kWill, 5}}, {kIac, kDont, 5}},
  };
  for (const Case& c : cases) {
    Options o({kAccepted, kAccepted});
    EXPECT_EQ(answers_to(o, c.in), c.out) << c.what;
  }
}

// Our own request is not answered again when the peer agrees, and a refusal of it is
// remembered.
TEST(TelnetOptions, OwnRequestsAreSettledByTheAnswer) {
  Options o({kAccepted, kAccepted});
  std::vector<std::uint8_t> out;
  o.request_local(kComPort, out);
  o.request_remote(kBinary, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{kIac, kWill, kComPort, kIac, kDo, kBinary}));
  EXPECT_EQ(answers_to(o, {{kDo, kComPort}, {kWont, kBinary}}), std::vector<std::uint8_t>{});
  EXPECT_TRUE(o.local_on(kComPort));
  EXPECT_FALSE(o.remote_on(kBinary));
}

}  // namespace
}  // namespace krx::serial::telnet
