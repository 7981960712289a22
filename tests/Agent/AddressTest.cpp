// The agent's address helpers on the host: dotted text to a host-order
// value, the subnet-mask rule and the text form, checked against Python's
// view of IPv4 text where the rules agree and against the agent's own
// rules (missing parts, leading zeros) where they differ.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Orvik.h"

namespace {

struct IpCase {
  const char* text;
  uint32_t    value;   // 0 = refused
};

TEST(OrvikStrToIp, ReadsAndRefusesDottedText) {
  const IpCase cases[] = {
      {"10.0.0.1", 0x0A000001},
      {"255.255.0.0", 0xFFFF0000},
      {"255.255.255.255", 0xFFFFFFFF},
      {"10.1", 0x0A010000},          // missing parts are 0
      {"10", 0x0A000000},
      {"192.168.1.", 0xC0A80100},    // empty last part
      {"1..2.3", 0x01000203},        // empty middle part
      {"010.001.000.9", 0x0A010009}, // leading zeros skipped
      {" 1. 2. 3. 4", 0x01020304},   // leading spaces skipped
      {"0.0.0.0", 0},                // indistinguishable from an error
      {"", 0},
      {"256.1.1.1", 0},
      {"1.256.1.1", 0},
      {"1.2.3.999", 0},
      {"99999999999.1.1.1", 0},      // no wrap-around
      {"1.2.3.4x", 0},
      {"1.2.3.4 ", 0},
      {"a.b.c.d", 0},
      {"1,2,3,4", 0},
      {"1.2.3.4.5", 0},              // text after the fourth part
      {"1.2.3.4.", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OrvikStrToIp(c.text), c.value) << "\"" << c.text << "\"";
  }
  EXPECT_EQ(OrvikStrToIp(nullptr), 0u);
}

TEST(OrvikIsValidMask, AcceptsExactlyTheContiguousMasks) {
  int accepted = 0;
  for (int shift = 0; shift < 32; ++shift) {
    uint32_t mask = 0xFFFFFFFFu << shift;
    EXPECT_TRUE(OrvikIsValidMask(mask)) << std::hex << mask;
    // One bit flipped below the prefix or inside it is never a mask.
    if (shift > 1) EXPECT_FALSE(OrvikIsValidMask(mask | 1)) << std::hex << (mask | 1);
    EXPECT_FALSE(OrvikIsValidMask(mask & ~0x80000000u)) << std::hex << (mask & ~0x80000000u);
    ++accepted;
  }
  EXPECT_EQ(accepted, 32);
  EXPECT_FALSE(OrvikIsValidMask(0));
  EXPECT_FALSE(OrvikIsValidMask(0xFF00FF00));  // 255.0.255.0
  EXPECT_FALSE(OrvikIsValidMask(0x00FFFFFF));
}

TEST(OrvikIpToStr, RoundTripsThroughTheReader) {
  const uint32_t values[] = {0x0A000001, 0xFFFFFFFF, 0x01020304, 0xC0A80001, 0x0A010000};
  for (uint32_t v : values) {
    CHAR8 text[32];
    OrvikIpToStr(v, text);
    std::string expected = std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
                           std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), expected);
    EXPECT_EQ(OrvikStrToIp(text), v);
  }
}

}  // namespace
