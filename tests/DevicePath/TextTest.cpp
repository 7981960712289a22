// Text <-> binary conversions of DevicePathLib.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DevicePathTestUtil.h"

using dptest::Hex;
using dptest::Parse;
using dptest::Print;

namespace {

const char kGptGuid[] = "0F7A1B22-9E3C-4D5A-8B6F-102030405060";

// Canonical texts: parsing then printing gives the same text back.
const char* const kRoundTrip[] = {
    "PciRoot(0x0)/Pci(0x1C,0x4)/MAC(001122334455,0x1)",
    "PcieRoot(0x2)/Pci(0x0,0x0)/Pci(0x3,0x1)",
    "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,0F7A1B22-9E3C-4D5A-8B6F-102030405060,0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI",
    "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x0,0x0)/USB(0x2,0x0)/Unit(0x2)",
    "PcCard(0x3)",
    "MemoryMapped(0xB,0xFF000000,0xFFFFFFFF)",
    "VenHw(E0C14753-F9BE-11D2-9A0C-0090273FC14D)",
    "VenHw(E0C14753-F9BE-11D2-9A0C-0090273FC14D,0102A0FF)",
    "Ctrl(0x1)",
    "BMC(0x1,0xCA2)",
    "Floppy(0x0)",
    "Keyboard(0x0)",
    "Serial(0x1)",
    "ParallelPort(0x0)",
    "Acpi(PNP0C0A,0x1)",
    "Acpi(0x12345678,0x0)",
    "AcpiEx(PNP0A08,PNP0A03,0x0,,,)",
    "AcpiEx(HWP0002,PNP0A03,0x5,ABC,DEF,GHI)",
    "AcpiExp(PNP0A03,0,UID00)",
    "AcpiExp(PNP0A08,PNP0A03,SB00)",
    "AcpiAdr(0x80010100)",
    "AcpiAdr(0x80010100,0x80010200)",
    "Ata(Primary,Master,0x0)",
    "Ata(Secondary,Slave,0x1)",
    "Scsi(0x1,0x0)",
    "Fibre(0x1122334455667788,0x0)",
    "FibreEx(0x0102030405060708,0x0000000000000001)",
    "I1394(0001020304050607)",
    "UsbWwid(0x46D,0xC52B,0x0,\"ABC123\")",
    "UsbClass(0x1234,0x5678,0xFF,0x1,0x2)",
    "UsbMassStorage(0x781,0x5567,0x6,0x50)",
    "UsbHID(0xFFFF,0xFFFF,0x1,0x1)",
    "UsbDeviceFirmwareUpdate(0x1,0x2,0x3)",
    "UsbTestAndMeasurement(0x1,0x2,0x3)",
    "I2O(0x10)",
    "MAC(00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF,0x6)",
    "IPv4(192.168.0.10,TCP,Static,192.168.0.2,192.168.0.1,255.255.255.0)",
    "IPv4(10.0.0.1,UDP,DHCP,0.0.0.0)",
    "IPv4(10.0.0.1,0x2F,DHCP,0.0.0.0)",
    "IPv6(2001:DB8:0:0:0:0:0:1,TCP,Static,FE80:0:0:0:0:0:0:2,0x40,2001:DB8:0:0:0:0:0:FFFE)",
    "IPv6(0:0:0:0:0:0:0:0,UDP,StatelessAutoConfigure,0:0:0:0:0:0:0:0)",
    "IPv6(0:0:0:0:0:0:0:0,UDP,StatefulAutoConfigure,0:0:0:0:0:0:0:0)",
    "Uart(115200,8,N,1)",
    "Uart(DEFAULT,DEFAULT,D,D)",
    "Uart(9600,7,E,1.5)",
    "PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)/Uart(115200,8,N,1)/VenPcAnsi()",
    "VenVt100()",
    "VenVt100Plus()",
    "VenUtf8()",
    "UartFlowCtrl(Hardware)",
    "UartFlowCtrl(XonXoff)",
    "UartFlowCtrl(None)",
    "VenMsg(11223344-5566-7788-99AA-BBCCDDEEFF00,DEAD)",
    "Vlan(100)",
    "NVMe(0x1,00-11-22-33-44-55-66-77)",
    "Uri(http://192.168.0.1/boot.efi)",
    "UFS(0x0,0x1)",
    "SD(0x0)",
    "eMMC(0x1)",
    "HD(2,MBR,0xA1B2C3D4,0x3F,0x1000)",
    "CDROM(0x0,0x100,0x2000)",
    "VenMedia(11223344-5566-7788-99AA-BBCCDDEEFF00)",
    "Media(964E5B21-6459-11D2-8E39-00A0C969723B)",
    "Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)",
    "Offset(0x0,0xFFF)",
    "RamDisk(0x10000000,0x10FFFFFF,0,77AB535A-45FC-624B-5560-F7B281D1F96E)",
    "BBS(HD,Boot Disk,0x0)",
    "BBS(0x80,EmbeddedNIC,0x1)",
    "Path(9,3,0102)",
    "HardwarePath(99,AB)",
    "Msg(200)",
    "Msg(5,01)",
    "MediaPath(50,00)",
    "AcpiPath(9,01020304)",
    "BbsPath(2,FF)",
    "PciRoot(0x0)/Pci(0x2,0x0),PciRoot(0x1)/Pci(0x3,0x0)",
    "\\EFI\\BOOT\\BOOTX64.EFI",
};

// Runs once for each text in kRoundTrip.
class RoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(RoundTrip, TextBinaryText) {
  // Lenient parse first; its bytes are the reference for the strict parse below.
  std::vector<uint8_t> bin = Parse(GetParam());
  ASSERT_FALSE(bin.empty()) << GetParam();
  // The vector size is the upper bound, so a node length running past the parsed bytes makes the
  // path invalid.
  EXPECT_TRUE(IsDevicePathValid(dptest::Dp(bin), bin.size()));
  // Printing uses displayOnly and shortcuts both false, the long form the table is written in.
  EXPECT_EQ(Print(bin), GetParam());
  // The strict parser accepts everything the printer writes.
  EXPECT_EQ(Parse(GetParam(), true), bin);
}

INSTANTIATE_TEST_SUITE_P(Paths, RoundTrip, ::testing::ValuesIn(kRoundTrip));

// A text and the hex the lenient parser must produce for it, end node included.
struct LayoutCase {
  const char* text;
  const char* hex;
};

// Byte layouts written out by hand from the UEFI node definitions.
const LayoutCase kLayouts[] = {
    {"PciRoot(0x0)/Pci(0x1C,0x4)", "02010C00 D041030A 00000000 01010600 041C 7FFF0400"},
    {"MAC(001122334455,0x1)",
     "030B2500 001122334455 0000000000000000000000000000000000000000000000000000 01 7FFF0400"},
    {"USB(0x2,0x1)/Unit(0x3)", "03050600 0201 03110500 03 7FFF0400"},
    {"\\EFI", "04040E00 5C00 4500 4600 4900 0000 7FFF0400"},
    {"HD(1,GPT,0F7A1B22-9E3C-4D5A-8B6F-102030405060,0x800,0x100000)",
     "04012A00 01000000 0008000000000000 0000100000000000 221B7A0F3C9E5A4D8B6F102030405060 02 02 7FFF0400"},
    {"HD(2,MBR,0xA1B2C3D4,0x3F,0x1000)",
     "04012A00 02000000 3F00000000000000 0010000000000000 D4C3B2A1000000000000000000000000 01 01 7FFF0400"},
    {"NVMe(0x1,00-11-22-33-44-55-66-77)", "03171000 01000000 7766554433221100 7FFF0400"},
    {"IPv4(192.168.0.10,TCP,Static,192.168.0.2)",
     "030C1B00 C0A80002 C0A8000A 0000 0000 0600 01 00000000 00000000 7FFF0400"},
    {"PciRoot(0x0),PciRoot(0x1)", "02010C00 D041030A 00000000 7F010400 02010C00 D041030A 01000000 7FFF0400"},
    {"AcpiExp(PNP0A03,0,UID00)", "02021800 D041030A 00000000 00000000 00 554944303000 00 7FFF0400"},
    {"AcpiEx(PNP0A08,PNP0A03,0x1,A,,C)", "02021500 D041080A 01000000 D041030A 4100 4300 00 7FFF0400"},
    {"UsbWwid(0x46D,0xC52B,0x0,\"AB\")", "03100E00 0000 6D04 2BC5 4100 4200 7FFF0400"},
    {"BBS(HD,Disk,0x1)", "05010D00 0200 0100 4469736B00 7FFF0400"},
    {"VenPcAnsi()", "030A1400 5347C1E0BEF9D2119A0C0090273FC14D 7FFF0400"},
    {"UartFlowCtrl(XonXoff)", "030A1800 9D9A49372F54894CA02635DA142094E4 10000000 7FFF0400"},
    {"Uart(115200,8,N,1)", "030E1300 00000000 00C2010000000000 08 01 01 7FFF0400"},
    {"Vlan(100)", "03140600 6400 7FFF0400"},
    {"Uri(http://a/)", "03180D00 687474703A2F2F612F 7FFF0400"},
    {"Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)", "04071400 C9BDB87CEBF8344FAAEA3EE4AF6516A1 7FFF0400"},
    {"Path(9,3,0102)", "09030600 0102 7FFF0400"},
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// Hex strips spaces, so the layouts group fields for reading; e.g. 01010600 041C is type 1,
// subtype 1, length 6, then function 4 before device 0x1C.
TEST_P(Layout, BytesMatch) {
  EXPECT_EQ(Parse(GetParam().text), Hex(GetParam().hex)) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Nodes, Layout, ::testing::ValuesIn(kLayouts));

// A text to parse and the exact text the printer must then produce.
struct FormCase {
  const char* input;
  const char* expected;
};

// Display-only forms leave out optional fields.
const FormCase kDisplayOnly[] = {
    {"IPv4(192.168.0.10,TCP,Static,192.168.0.2)", "IPv4(192.168.0.10)"},
    {"IPv6(2001:DB8:0:0:0:0:0:1,TCP,Static,FE80:0:0:0:0:0:0:2)", "IPv6(2001:DB8:0:0:0:0:0:1)"},
    {"HD(1,GPT,0F7A1B22-9E3C-4D5A-8B6F-102030405060,0x800,0x100000)",
     "HD(1,GPT,0F7A1B22-9E3C-4D5A-8B6F-102030405060)"},
    {"Ata(Secondary,Slave,0x1)", "Ata(0x1)"},
    {"CDROM(0x0,0x100,0x2000)", "CDROM(0x0)"},
    {"BBS(HD,Disk,0x1)", "BBS(HD,Disk)"},
    {"AcpiEx(PNP0A08,PNP0A03,0x0,,,)", "PcieRoot(0x0)"},
    {"AcpiEx(HWP0002,PNP0A03,0x5,,,)", "PciRoot(0x5)"},
    {"AcpiEx(HWP0002,PNP0A03,0x0,,,SB01)", "PciRoot(SB01)"},
    {"AcpiEx(HWP0002,PNP0C02,0x0,,,SB01)", "AcpiExp(HWP0002,PNP0C02,SB01)"},
    {"AcpiEx(HWP0002,PNP0C02,0x3,H,,)", "AcpiEx(HWP0002,PNP0C02,0x3)"},
    {"PciRoot(0x0)/Pci(0x1C,0x4)", "PciRoot(0x0)/Pci(0x1C,0x4)"},
};

class DisplayOnly : public ::testing::TestWithParam<FormCase> {};

// The input is parsed leniently, then printed in display-only form with shortcuts on and off.
TEST_P(DisplayOnly, ShortForm) {
  std::vector<uint8_t> bin = Parse(GetParam().input);
  ASSERT_FALSE(bin.empty()) << GetParam().input;
  // Both shortcut settings must give the same text, so each expected form depends only on
  // displayOnly, e.g. AcpiEx with PNP0A08 and UID 0 becomes PcieRoot(0x0) either way.
  EXPECT_EQ(Print(bin, true, true), GetParam().expected);
  EXPECT_EQ(Print(bin, true, false), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Nodes, DisplayOnly, ::testing::ValuesIn(kDisplayOnly));

// Inputs written another way than the printer writes them.
const FormCase kNormalised[] = {
    {"Pci(28,4)", "Pci(0x1C,0x4)"},
    {"Pci(0x1c,0X4)", "Pci(0x1C,0x4)"},
    {"Acpi(PNP0A03,0)", "PciRoot(0x0)"},
    {"Acpi(PNP0A08,1)", "PcieRoot(0x1)"},
    {"Acpi(PNP0501,0x1)", "Serial(0x1)"},
    {"MAC(00aabbccddee,1)", "MAC(00AABBCCDDEE,0x1)"},
    {"MAC(00AABBCCDD,0x1)", "MAC(00AABBCCDD00,0x1)"},
    {"IPv6(2001:db8::1,TCP,Static,fe80::2)", "IPv6(2001:DB8:0:0:0:0:0:1,TCP,Static,FE80:0:0:0:0:0:0:2)"},
    {"IPv6(::,UDP,Static,::ffff:1)", "IPv6(0:0:0:0:0:0:0:0,UDP,Static,0:0:0:0:0:0:FFFF:1)"},
    {"IPv4(1.2.3.4:80,TCP,DHCP,5.6.7.8:1234)", "IPv4(1.2.3.4,TCP,DHCP,5.6.7.8)"},
    {"BBS(CDROM,\"My CD\",0x0)", "BBS(CDROM,My CD,0x0)"},
    {"UsbClass(,,0x8,,)", "UsbMassStorage(0xFFFF,0xFFFF,0xFF,0xFF)"},
    {"UsbClass(0x1,0x2,0xFE,0x2,0x0)", "UsbIrdaBridge(0x1,0x2,0x0)"},
    {"Ata(0x3)", "Ata(Primary,Master,0x3)"},
    {"Vlan(0x10)", "Vlan(16)"},
    {"Path(1,1,0300)", "Pci(0x0,0x3)"},
    {"Path(3,10,53a0c1e0bef9d2119a0c0090273fc14d)", "VenMsg(E0C1A053-F9BE-11D2-9A0C-0090273FC14D)"},
    {"Path(3,10,5347c1e0bef9d2119a0c0090273fc14d)", "VenPcAnsi()"},
    {"VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)", "VenPcAnsi()"},
    {"VenMsg(e0c14753-f9be-11d2-9a0c-0090273fc14d,00)", "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D,00)"},
    {"HD(3,GPT,0f7a1b22-9e3c-4d5a-8b6f-102030405060,2048,1048576)",
     "HD(3,GPT,0F7A1B22-9E3C-4D5A-8B6F-102030405060,0x800,0x100000)"},
    {"Uart(115200,8,0x1,3)", "Uart(115200,8,N,2)"},
    {"/PciRoot(0x0)", "PciRoot(0x0)"},
    {"Foo(1)", "Foo(1)"},
    // Ids with no three-letter form print as numbers, which read back.
    {"AcpiExp(PNP0A03,1,UID00)", "AcpiExp(PNP0A03,0x1,UID00)"},
    {"AcpiExp(0xFFFFFFFF,0,UID00)", "AcpiExp(0xFFFFFFFF,0,UID00)"},
    {"AcpiEx(0x1,PNP0A03,0x0,,,)", "AcpiEx(0x1,PNP0A03,0x0,,,)"},
    // A numeric UID beside a UID string keeps the long form.
    {"AcpiEx(HWP0002,PNP0A03,5,,,UID)", "AcpiEx(HWP0002,PNP0A03,0x5,,,UID)"},
};

class Normalised : public ::testing::TestWithParam<FormCase> {};

// Only the lenient parser is used, so "Foo(1)" parses as a file path node and prints back as the
// same text.
TEST_P(Normalised, PrintsCanonicalForm) {
  std::vector<uint8_t> bin = Parse(GetParam().input);
  ASSERT_FALSE(bin.empty()) << GetParam().input;
  // Long form only; e.g. "Vlan(0x10)" stores 16 and prints in decimal as Vlan(16), while
  // "Pci(28,4)" prints its decimal 28 as 0x1C.
  EXPECT_EQ(Print(bin), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Normalised, ::testing::ValuesIn(kNormalised));

// Known nodes with malformed fields are refused, not guessed at.
const char* const kMalformed[] = {
    "Pci(zz,0)",
    "Pci(0x100,0)",
    "Pci(0x,0)",
    "Pci(1 2,0)",
    "Pci(99999999999999999999999,0)",
    "HD(1,GPT,1234,0,0)",
    "HD(1,GPT,0F7A1B22-9E3C-4D5A-8B6F-1020304050,0,0)",
    "MAC(00112233445566,0x1)",
    "MAC(001,0x1)",
    "MAC(00112233445G,0x1)",
    "IPv4(256.0.0.1)",
    "IPv4(1.2.3)",
    "IPv4(1.2.3.4,TCP,Maybe,1.2.3.4)",
    "IPv6(1::2::3)",
    "IPv6(1:2:3:4:5:6:7:8:9)",
    "IPv6(12345::1)",
    "NVMe(0x1,00-11)",
    "Acpi(pnp0a03,0)",
    "UartFlowCtrl(Fast)",
    "Vlan(70000)",
    "Path(300,1)",
    "Path(1,1,012)",
    "Unit(-1)",
    "PciRoot(0x0)/Pci(0x1,0x0)/Pci(zz,0x0)",
    "",
};

// Every text in kMalformed must fail in both parsers; Parse turns the null result into an empty
// vector.
TEST(TextToDevicePath, MalformedKnownNodesGiveNull) {
  for (const char* text : kMalformed) {
    EXPECT_TRUE(Parse(text).empty()) << text;
    EXPECT_TRUE(Parse(text, true).empty()) << text;
  }
  // Null and empty input return null rather than an empty path.
  EXPECT_EQ(ConvertTextToDevicePath(nullptr), nullptr);
  EXPECT_EQ(ConvertTextToDeviceNode(nullptr), nullptr);
  EXPECT_EQ(ConvertTextToDeviceNode(u""), nullptr);
}

// The lenient parser reads an unknown name, trailing junk or an empty segment as a file path node
// instead of failing; the strict parser returns null for the same texts.
TEST(TextToDevicePath, StrictRefusesWhatTheLenientParserTakesAsFilePaths) {
  const char* const texts[] = {"Foo(1)", "Pci(0x1,0x0)junk", "PciRoot(0x0)//Pci(0x1,0x0)", "PciRoot(0x0)/Bogus()"};
  for (const char* text : texts) {
    EXPECT_FALSE(Parse(text).empty()) << text;
    EXPECT_TRUE(Parse(text, true).empty()) << text;
  }
}

TEST(TextToDevicePath, SingleNodeHasNoEndNode) {
  // ConvertTextToDeviceNode builds a single node with no end node after it, unlike
  // ConvertTextToDevicePath.
  EFI_DEVICE_PATH_PROTOCOL* node = ConvertTextToDeviceNode(u"Pci(0x2,0x1)");
  ASSERT_NE(node, nullptr);
  // Length 6 = 4-byte header + function byte + device byte.
  EXPECT_EQ(DevicePathNodeLength(node), 6u);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(node);
  // Function is stored first, at offset 4, so Pci(0x2,0x1) puts 0x1 at b[4] and 0x2 at b[5].
  EXPECT_EQ(b[4], 0x1);
  EXPECT_EQ(b[5], 0x2);
  // The node printer works on one node, so it needs no end node to stop at.
  CHAR16* text = ConvertDeviceNodeToText(node, FALSE, FALSE);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(dptest::U8(text), "Pci(0x2,0x1)");
  std::free(text);
  // The node and the text come from separate heap blocks, each released with std::free.
  std::free(node);

  // A name that no node has is a file path, as the UEFI rules treat it.
  node = ConvertTextToDeviceNode(u"Foo(1)");
  ASSERT_NE(node, nullptr);
  // Unknown names become a media file path node, whose text is the input itself.
  EXPECT_EQ(DevicePathType(node), MEDIA_DEVICE_PATH);
  EXPECT_EQ(DevicePathSubType(node), MEDIA_FILEPATH_DP);
  std::free(node);
}

TEST(DevicePathToText, ShortNodesOfKnownTypesPrintGenerically) {
  // A PCI node one byte short and a MAC node of 5 bytes.
  EXPECT_EQ(Print(Hex("01010500 1C 7FFF0400")), "HardwarePath(1,1C)");
  // Subtype 0x0B is printed in decimal as 11 in the generic Msg form, since the 5-byte node is too
  // short for a MAC node.
  EXPECT_EQ(Print(Hex("030B0500 AA 7FFF0400")), "Msg(11,AA)");
}

TEST(DevicePathToText, EmptyPathAndInvalidPaths) {
  // A path holding only the end node prints as an empty string.
  EXPECT_EQ(Print(Hex("7FFF0400")), "");
  EXPECT_EQ(ConvertDevicePathToText(nullptr, FALSE, FALSE), nullptr);
  EXPECT_EQ(ConvertDeviceNodeToText(nullptr, FALSE, FALSE), nullptr);
  // Node length 2 is not a path.
  EXPECT_EQ(Print(Hex("01010200 7FFF0400")), "<null>");
}

TEST(DevicePathToText, MacAddressLengthFollowsInterfaceType) {
  // IfType 1 (Ethernet): 6 bytes shown; any other type: all 32.
  std::vector<uint8_t> eth = Hex("030B2500 0A0B0C0D0E0F 0102030405060708090A0B0C0D0E0F101112131415161718191A 01 7FFF0400");
  // With IfType 1 only the first 6 of the 32 address bytes are printed.
  EXPECT_EQ(Print(eth), "MAC(0A0B0C0D0E0F,0x1)");
  // Offset 36 = 4-byte header + 32-byte address field, the IfType byte; 0x18 is not 1, so all 32
  // bytes print.
  eth[4 + 32] = 0x18;
  EXPECT_EQ(Print(eth),
            "MAC(0A0B0C0D0E0F0102030405060708090A0B0C0D0E0F101112131415161718191A,0x18)");
}

}  // namespace
