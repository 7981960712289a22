// krosim::DevicePathHexToText / DevicePathTextToHex, the host entry points
// behind "krosim devpath".
#include <gtest/gtest.h>

#include <stdexcept>

#include "Core/DevicePathText.h"

namespace {

// Spaces may fall anywhere, even inside a byte pair as in "010106000 41C", because the digits are
// read as one run once the spaces are removed.
TEST(DevicePathHost, HexToText) {
  EXPECT_EQ(krosim::DevicePathHexToText("02010C00D041030A00000000 010106000 41C 7FFF0400"),
            "PciRoot(0x0)/Pci(0x1C,0x4)");
  // The end node may be left out; a 0x prefix and lower case are fine.
  EXPECT_EQ(krosim::DevicePathHexToText("0x02010c00d041030a00000000010106000"
                                        "41c"),
            "PciRoot(0x0)/Pci(0x1C,0x4)");
  EXPECT_EQ(krosim::DevicePathHexToText("030C1B00 C0A80002 C0A8000A 0000 0000 0600 01 00000000 00000000", true),
            "IPv4(192.168.0.10)");
  // A path that holds only the end node prints as an empty string, not an error.
  EXPECT_EQ(krosim::DevicePathHexToText("7FFF0400"), "");
}

TEST(DevicePathHost, TextToHex) {
  // The output is upper-case hex with no spaces, and the end node 7FFF0400 closes it.
  EXPECT_EQ(krosim::DevicePathTextToHex("PciRoot(0x0)/Pci(0x1C,0x4)"),
            "02010C00D041030A00000000010106000" "41C7FFF0400");
  // File path node: type 04, subtype 04, length 0x000A = 4 header bytes + "\A" in UTF-16 (5C00
  // 4100) + the 0000 terminator.
  EXPECT_EQ(krosim::DevicePathTextToHex("\\A"), "04040A005C00410000007FFF0400");
}

TEST(DevicePathHost, RoundTripThroughBothDirections) {
  const char* const texts[] = {
      "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x0,0x0)/USB(0x2,0x0)/Unit(0x2)",
      "PciRoot(0x1)/Pci(0x2,0x0)/Pci(0x0,0x1)/MAC(3CFDFE000001,0x1)/IPv4(0.0.0.0,TCP,DHCP,0.0.0.0)",
      "VenHw(E0C14753-F9BE-11D2-9A0C-0090273FC14D),PciRoot(0x0)",
  };
  for (const char* text : texts) {
    // Converting to hex and back must reproduce each text exactly, including a second instance
    // after the comma.
    EXPECT_EQ(krosim::DevicePathHexToText(krosim::DevicePathTextToHex(text)), text);
  }
}

struct BadInput {
  const char* input;
  const char* messagePart;
};

// Each input must raise std::invalid_argument whose message contains the fragment and has no
// newline; returning normally is reported as a failure.
TEST(DevicePathHost, BadHexThrowsOneLineMessages) {
  const BadInput cases[] = {
      {"", "empty"},
      {"zz", "not a hex digit"},
      {"7FFF040", "odd"},
      {"0101", "truncated"},
      {"01010200 7FFF0400", "length 2"},
      {"01010900 0001", "runs past"},
      {"7FFF0400 00", "after the end node"},
      {"04040800 4100 4200 7FFF0400", "malformed"},
  };
  for (const auto& c : cases) {
    try {
      krosim::DevicePathHexToText(c.input);
      ADD_FAILURE() << "no exception for '" << c.input << "'";
    } catch (const std::invalid_argument& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(c.messagePart), std::string::npos) << c.input << ": " << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
    }
  }
}

TEST(DevicePathHost, BadTextThrows) {
  const char* const cases[] = {"", "Foo(1)", "Pci(zz,0)", "PciRoot(0x0)//Pci(0x1,0x0)", "MAC(0011,0x1)x"};
  for (const char* text : cases) {
    // Unlike the lenient parser in TextTest, "Foo(1)" and the trailing "x" are refused here rather
    // than read as file paths.
    EXPECT_THROW(krosim::DevicePathTextToHex(text), std::invalid_argument) << text;
  }
}

}  // namespace
