// Walking, sizing, copying and building device paths; DevicePathFromHandle
// and FileDevicePath against a fake boot services table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>

#include "DevicePathTestUtil.h"

using dptest::Dp;
using dptest::Hex;
using dptest::Parse;
using dptest::Print;

// The globals an image would get from UefiBootServicesTableLib and its GUID
// definitions.
EFI_GUID gEfiDevicePathProtocolGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
// Stays null until the WithBootServices fixture installs its fake table in SetUp; TearDown sets it
// back to null.
EFI_BOOT_SERVICES* gBS = nullptr;

namespace {

// Copies a path up to and including its end node; an invalid path has size 0 and gives an empty
// vector.
std::vector<uint8_t> Bytes(const EFI_DEVICE_PATH_PROTOCOL* dp) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(dp);
  return std::vector<uint8_t>(p, p + GetDevicePathSize(dp));
}

// maxSize 0 means no upper bound; valid is whether IsDevicePathValid must accept the bytes.
struct ValidityCase {
  const char* name;
  const char* hex;
  UINTN maxSize;
  bool valid;
};

// "max size exact" needs 10 bytes = 6 for the Pci node + 4 for the end node, so 9 falls short.
const ValidityCase kValidity[] = {
    {"end only", "7FFF0400", 0, true},
    {"pci", "01010600 0001 7FFF0400", 0, true},
    {"max size exact", "01010600 0001 7FFF0400", 10, true},
    {"max size one short", "01010600 0001 7FFF0400", 9, false},
    {"max size below a header", "7FFF0400", 3, false},
    {"node shorter than a header", "01010300 7FFF0400", 0, false},
    {"end node too long", "7FFF0500 00", 0, false},
    {"file path without terminator", "04040800 4100 4200 7FFF0400", 0, false},
    {"file path with terminator", "04040800 4100 0000 7FFF0400", 0, true},
    {"instance end then end", "01010600 0001 7F010400 01010600 0002 7FFF0400", 0, true},
};

TEST(DevicePathValid, Table) {
  for (const auto& c : kValidity) {
    std::vector<uint8_t> bin = Hex(c.hex);
    // IsDevicePathValid returns a BOOLEAN, so it is compared to FALSE and turned into bool first.
    EXPECT_EQ(IsDevicePathValid(Dp(bin), c.maxSize) != FALSE, c.valid) << c.name;
    // A valid path's size covers every byte of the hex, end node included.
    if (c.valid) EXPECT_EQ(GetDevicePathSize(Dp(bin)), bin.size()) << c.name;
    // Only unbounded invalid cases are checked here; the max-size cases are valid without a bound
    // and still have a size.
    if (!c.valid && c.maxSize == 0) {
      EXPECT_EQ(GetDevicePathSize(Dp(bin)), 0u) << c.name;
      EXPECT_EQ(DuplicateDevicePath(Dp(bin)), nullptr) << c.name;
    }
  }
  EXPECT_FALSE(IsDevicePathValid(nullptr, 0));
  EXPECT_EQ(GetDevicePathSize(nullptr), 0u);
}

TEST(DevicePathNodes, AccessorsAndEndKinds) {
  // Nodes in order: PciRoot, Pci, end-of-instance, Pci, end-of-entire-path.
  std::vector<uint8_t> bin = Parse("PciRoot(0x0)/Pci(0x1,0x0),Pci(0x2,0x0)");
  const EFI_DEVICE_PATH_PROTOCOL* n = Dp(bin);
  EXPECT_EQ(DevicePathType(n), ACPI_DEVICE_PATH);
  EXPECT_EQ(DevicePathSubType(n), ACPI_DP);
  // 12 = 4-byte header + 4-byte HID + 4-byte UID.
  EXPECT_EQ(DevicePathNodeLength(n), 12u);
  n = NextDevicePathNode(NextDevicePathNode(n));
  // An end-of-instance node is an end type but not the end of the whole path.
  EXPECT_TRUE(IsDevicePathEndType(n));
  EXPECT_TRUE(IsDevicePathEndInstance(n));
  EXPECT_FALSE(IsDevicePathEnd(n));
  n = NextDevicePathNode(NextDevicePathNode(n));
  EXPECT_TRUE(IsDevicePathEnd(n));
  EXPECT_FALSE(IsDevicePathEndInstance(n));

  uint8_t node[8] = {};
  // The length is stored little-endian in bytes 2 and 3, and the call returns the length it
  // stored.
  EXPECT_EQ(SetDevicePathNodeLength(node, 0x1234), 0x1234);
  EXPECT_EQ(node[2], 0x34);
  EXPECT_EQ(node[3], 0x12);
  // Lengths below the 4-byte header or above 0xFFFF return 0 and leave the stored 0x1234
  // unchanged, as the check after them shows.
  EXPECT_EQ(SetDevicePathNodeLength(node, 3), 0);
  EXPECT_EQ(SetDevicePathNodeLength(node, 0x10000), 0);
  EXPECT_EQ(DevicePathNodeLength(node), 0x1234u);

  SetDevicePathEndNode(node);
  EXPECT_EQ(std::vector<uint8_t>(node, node + 4), Hex("7FFF0400"));
}

TEST(DevicePathBuild, AppendPathsNodesAndInstances) {
  std::vector<uint8_t> a = Parse("PciRoot(0x0)/Pci(0x1C,0x0)");
  std::vector<uint8_t> b = Parse("Pci(0x0,0x0)/MAC(001122334455,0x1)");

  EFI_DEVICE_PATH_PROTOCOL* ab = AppendDevicePath(Dp(a), Dp(b));
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(Print(Bytes(ab)), "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/MAC(001122334455,0x1)");
  // 4 is subtracted because a's end node is dropped and only b's end node remains.
  EXPECT_EQ(GetDevicePathSize(ab), a.size() + b.size() - 4);
  std::free(ab);

  // Two nulls still give a new path that holds just the end node.
  EFI_DEVICE_PATH_PROTOCOL* none = AppendDevicePath(nullptr, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(Bytes(none), Hex("7FFF0400"));
  std::free(none);

  EFI_DEVICE_PATH_PROTOCOL* onlySecond = AppendDevicePath(nullptr, Dp(b));
  EXPECT_EQ(Bytes(onlySecond), b);
  std::free(onlySecond);

  std::vector<uint8_t> bad = Hex("01010300 7FFF0400");
  // A second path with node length 3 is invalid, so the append returns null.
  EXPECT_EQ(AppendDevicePath(Dp(a), Dp(bad)), nullptr);

  // A Unit node is a 4-byte header + one LUN byte at offset 4, which is set to 7 before appending.
  EFI_DEVICE_PATH_PROTOCOL* node = CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, 5);
  ASSERT_NE(node, nullptr);
  reinterpret_cast<uint8_t*>(node)[4] = 7;
  EFI_DEVICE_PATH_PROTOCOL* withNode = AppendDevicePathNode(Dp(a), node);
  EXPECT_EQ(Print(Bytes(withNode)), "PciRoot(0x0)/Pci(0x1C,0x0)/Unit(0x7)");
  std::free(withNode);
  withNode = AppendDevicePathNode(nullptr, node);
  EXPECT_EQ(Print(Bytes(withNode)), "Unit(0x7)");
  std::free(withNode);
  std::free(node);
  // Length 3 is shorter than a node header, so no node is created.
  EXPECT_EQ(CreateDeviceNode(1, 1, 3), nullptr);

  EFI_DEVICE_PATH_PROTOCOL* multi = AppendDevicePathInstance(Dp(a), Dp(b));
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(Print(Bytes(multi)), "PciRoot(0x0)/Pci(0x1C,0x0),Pci(0x0,0x0)/MAC(001122334455,0x1)");
  EXPECT_TRUE(IsDevicePathMultiInstance(multi));
  EXPECT_FALSE(IsDevicePathMultiInstance(Dp(a)));
  EXPECT_FALSE(IsDevicePathMultiInstance(nullptr));
  // A null instance to append returns null instead of a copy of the first path.
  EXPECT_EQ(AppendDevicePathInstance(Dp(a), nullptr), nullptr);

  // Walk the instances back out.
  EFI_DEVICE_PATH_PROTOCOL* cursor = multi;
  UINTN size = 0;
  EFI_DEVICE_PATH_PROTOCOL* first = GetNextDevicePathInstance(&cursor, &size);
  ASSERT_NE(first, nullptr);
  // The size includes the copy's end node, so it equals a.size().
  EXPECT_EQ(size, a.size());
  EXPECT_EQ(Bytes(first), a);
  ASSERT_NE(cursor, nullptr);
  EFI_DEVICE_PATH_PROTOCOL* second = GetNextDevicePathInstance(&cursor, &size);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Bytes(second), b);
  // The cursor becomes null after the last instance; a further call returns null and sets size to
  // 0.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(GetNextDevicePathInstance(&cursor, &size), nullptr);
  EXPECT_EQ(size, 0u);
  std::free(first);
  std::free(second);
  std::free(multi);
}

TEST(DevicePathBuild, DuplicateIsAnIndependentCopy) {
  std::vector<uint8_t> a = Parse("PciRoot(0x0)/Pci(0x1C,0x0)");
  EFI_DEVICE_PATH_PROTOCOL* copy = DuplicateDevicePath(Dp(a));
  ASSERT_NE(copy, nullptr);
  // The copy has its own heap buffer, so freeing it leaves the vector untouched.
  EXPECT_NE(static_cast<void*>(copy), static_cast<void*>(a.data()));
  EXPECT_EQ(Bytes(copy), a);
  std::free(copy);
  EXPECT_EQ(DuplicateDevicePath(nullptr), nullptr);
}

// A boot services table with HandleProtocol only.
std::vector<uint8_t> gHandlePath;
int gHandleTag;

// Answers only for the handle &gHandleTag and the device path GUID, handing out the vector's
// buffer, so gHandlePath must outlive any path returned from it.
EFI_STATUS EFIAPI FakeHandleProtocol(EFI_HANDLE handle, EFI_GUID* protocol, VOID** iface) {
  if (handle != &gHandleTag || std::memcmp(protocol, &gEfiDevicePathProtocolGuid, sizeof(EFI_GUID)) != 0) {
    return EFI_UNSUPPORTED;
  }
  *iface = gHandlePath.data();
  return EFI_SUCCESS;
}

class WithBootServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is zeroed, so HandleProtocol is the only service set; any other service is a null
    // pointer.
    std::memset(&bs_, 0, sizeof(bs_));
    bs_.HandleProtocol = FakeHandleProtocol;
    gBS = &bs_;
    // Parsed fresh for each test, so changes made by one test do not carry over.
    gHandlePath = Parse("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  }
  void TearDown() override { gBS = nullptr; }
  EFI_BOOT_SERVICES bs_;
};

TEST_F(WithBootServices, DevicePathFromHandle) {
  // The returned pointer is the handle's own buffer, not a copy.
  EXPECT_EQ(static_cast<void*>(DevicePathFromHandle(&gHandleTag)), static_cast<void*>(gHandlePath.data()));
  int other = 0;
  EXPECT_EQ(DevicePathFromHandle(&other), nullptr);
}

TEST_F(WithBootServices, FileDevicePath) {
  // The file path node is appended to the path that HandleProtocol returns through gBS for the
  // handle.
  EFI_DEVICE_PATH_PROTOCOL* file = FileDevicePath(&gHandleTag, u"\\EFI\\BOOT\\BOOTX64.EFI");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Print(Bytes(file)), "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/\\EFI\\BOOT\\BOOTX64.EFI");
  std::free(file);

  // With a null handle only the file node is built: 04040800 is a file path of length 8 = header +
  // 'A' + terminator, followed by the end node.
  file = FileDevicePath(nullptr, u"A");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Bytes(file), Hex("04040800 4100 0000 7FFF0400"));
  std::free(file);
}

}  // namespace
