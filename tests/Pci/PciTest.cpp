// PCI: configuration space behaviour, the PCI Express window reached by the
// firmware's PciExpressLib/IoLib through the host bridge, enumeration
// (resources, handles, device paths), BAR moves and PCI I/O members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include <IndustryStandard/Pci.h>
#include <Library/IoLib.h>
#include <Library/PciExpressLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/PciIo.h>
#include <Protocol/FirmwareManagement.h>

#include "Core/DevicePathText.h"
#include "Machine/Machine.h"
#include "Machine/PciBus.h"
#include "Machine/PciDevice.h"
#include "Machine/PciIoProtocol.h"

using krosim::PciBus;
using krosim::PciDevice;
using nlohmann::json;

namespace {

// Lookup key that `FakeInstaller::Find` uses to fetch the PCI I/O protocol a function's handle
// received during enumeration.
constexpr EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
constexpr EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// Compares the two GUIDs byte for byte, so any difference in any field makes them unequal.
bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A root port with one endpoint below it, and one absent-slot root port.
json SmallTopology() {
  // The raw strings give a bus 0 host bridge at 00:00.0 with every status error bit set. They give
  // root port 00:1c.4 with a network endpoint on bus 1, which has an I/O BAR, a 16 KiB 64-bit BAR,
  // a 16 MiB prefetchable 64-bit BAR and a raw register at 0x40. They give an empty root port
  // 00:1d.0, plus 00:1f.0 and 00:1f.2. Function 00:1f.2 has a fixed power-on BAR base and a
  // command value set to 0x0002.
  return json::parse(R"({"segments":[{"segment":0,"root_bridges":[{"uid":0,"bus":0,"devices":[
    {"bdf":"00:00.0","vendor":"0x8086","device":"0x2020","class":"0x060000","status":"0xF900"},
    {"bdf":"00:1c.4","vendor":"0x8086","device":"0xA194","class":"0x060400",
     "pcie":{"port_type":"root","slot":7,"link_speed":3,"link_width":8,"max_link_speed":3,"max_link_width":16},
     "children":[
       {"bdf":"01:00.0","vendor":"0x10EC","device":"0x8168","class":"0x020000","mac":"00:11:22:33:44:55",
        "serial":"0x0011223344556677","pcie":{},
        "bars":[{"index":0,"type":"io","size":"0x100"},
                {"index":2,"type":"mem64","size":"0x4000"},
                {"index":4,"type":"mem64","size":"0x1000000","prefetchable":true}],
        "registers":[{"offset":"0x40","width":4,"value":"0xCAFEF00D"}]}]},
    {"bdf":"00:1d.0","vendor":"0x8086","device":"0xA198","class":"0x060400",
     "pcie":{"port_type":"root","slot":9,"max_link_speed":3,"max_link_width":4},
     "children":[]},
    {"bdf":"00:1f.0","vendor":"0x8086","device":"0xA1C1","class":"0x060100","pm":false,"msi":false},
    {"bdf":"00:1f.2","vendor":"0x8086","device":"0xA1A1","class":"0x058000","pm":false,"msi":false,
     "bars":[{"index":0,"type":"mem32","size":"0x4000","base":"0xD0000000"}],"command":"0x0002"}
  ]}]}]})");
}

// Records every installation, handing out fresh handles.
struct FakeInstaller {
  // One recorded installation: the handle it went on, the protocol GUID and the interface pointer
  // as passed.
  struct Entry {
    EFI_HANDLE handle;
    EFI_GUID guid;
    void* iface;
  };
  // Every installation in call order. Later tests rely on this order, for example reading the last
  // entry as the MAC child's device path.
  std::vector<Entry> entries;
  // Counter for fabricated handles; the values are opaque tokens, never dereferenced. They start
  // at 0x1000, so the first new handle differs from nullptr.
  uintptr_t next = 0x1000;
  // Returns a callable bound to this object, so the installer must outlive any enumeration that
  // uses it.
  PciBus::ProtocolInstaller Fn() {
    return [this](EFI_HANDLE* h, const EFI_GUID& g, void* i) -> EFI_STATUS {
      // A null handle asks for a new one; a non-null handle adds another protocol to an existing
      // handle, as happens when PCI I/O and the device path share a function's handle.
      if (*h == nullptr) *h = reinterpret_cast<EFI_HANDLE>(next++);
      entries.push_back({*h, g, i});
      return EFI_SUCCESS;
    };
  }
  // Linear search for the first entry that matches both handle and GUID. Returns nullptr when that
  // protocol was never installed on that handle.
  void* Find(EFI_HANDLE h, const EFI_GUID& g) const {
    for (const auto& e : entries)
      if (e.handle == h && SameGuid(e.guid, g)) return e.iface;
    return nullptr;
  }
};

// Measures a device path in bytes by walking its nodes. Each node stores a 16-bit little-endian
// length in bytes 2 and 3, and the end node has type 0x7F and subtype 0xFF. The count includes the
// end node; for example, a single 4-byte end node yields 4.
size_t DevicePathSize(const uint8_t* p) {
  size_t n = 0;
  for (;;) {
    // Node length, low byte first: bytes 0x06 and 0x00 give 6.
    size_t len = p[n + 2] | (p[n + 3] << 8);
    bool end = p[n] == 0x7F && p[n + 1] == 0xFF;
    n += len;
    // A length below the 4-byte node header also stops the walk, so a zero-length node cannot loop
    // forever.
    if (end || len < 4) return n;
  }
}

// Turns device-path bytes into upper-case hex, two digits per byte (0x7F gives "7F"), and converts
// that string to its text form for readable comparisons.
std::string PathText(const std::vector<uint8_t>& bytes) {
  std::string hex;
  char b[3];
  for (uint8_t v : bytes) {
    // The three-byte buffer holds two hex digits plus the terminator.
    std::snprintf(b, sizeof b, "%02X", v);
    hex += b;
  }
  return krosim::DevicePathHexToText(hex);
}

// ---------------------------------------------------------------------------
// Configuration space

TEST(PciConfigSpace, AbsentFunctionsReadAllOnesAndIgnoreWrites) {
  // Absent locations include an unused device on bus 0 (0:1.0), an unused function of a present
  // device (0:1c.3) and a bus no bridge forwards (2). They also include the highest address
  // (FF:1F.7) and function 1 of the endpoint behind the bridge.
  PciBus bus(SmallTopology());
  struct {
    uint8_t b, d, f;
  } absent[] = {{0, 1, 0}, {0, 0x1c, 3}, {2, 0, 0}, {0xFF, 31, 7}, {1, 0, 1}};
  for (auto a : absent) {
    // Reads of every width at any offset return all ones, including the extended range from 0x100.
    EXPECT_EQ(bus.ConfigRead(a.b, a.d, a.f, 0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(bus.ConfigRead(a.b, a.d, a.f, 0x0E, 1), 0xFFu);
    EXPECT_EQ(bus.ConfigRead(a.b, a.d, a.f, 0x100, 2), 0xFFFFu);
    // The command write is dropped, so the read back still gives all ones rather than 0x0007.
    bus.ConfigWrite(a.b, a.d, a.f, 0x04, 2, 0x7);
    EXPECT_EQ(bus.ConfigRead(a.b, a.d, a.f, 0x04, 2), 0xFFFFu);
  }
  // Present functions answer, including the one behind the bridge.
  EXPECT_EQ(bus.ConfigRead(1, 0, 0, 0, 4), 0x816810ECu);
}

TEST(PciConfigSpace, IdentityRegistersAreReadOnly) {
  PciBus bus(SmallTopology());
  // Offsets covered: vendor and device IDs, revision and class code bytes, header type, subsystem
  // IDs and the capability pointer.
  const uint16_t offs[] = {0x00, 0x02, 0x08, 0x09, 0x0A, 0x0B, 0x0E, 0x2C, 0x2E, 0x34};
  for (uint16_t off : offs) {
    uint32_t before = bus.ConfigRead(1, 0, 0, off, 1);
    // Writes the bitwise complement of each byte, so any bit that stuck would change the
    // read-back.
    bus.ConfigWrite(1, 0, 0, off, 1, ~before & 0xFF);
    EXPECT_EQ(bus.ConfigRead(1, 0, 0, off, 1), before) << "offset 0x" << std::hex << off;
  }
  // Bytes 0x09 to 0x0B hold the class code, so shifting the revision out leaves 0x020000 as
  // described.
  EXPECT_EQ(bus.ConfigRead(1, 0, 0, 0x08, 4) >> 8, 0x020000u);
  EXPECT_EQ(bus.ConfigRead(1, 0, 0, 0x40, 4), 0xCAFEF00Du) << "raw register of the description";
  // Command register keeps only its writable bits.
  bus.ConfigWrite(1, 0, 0, 0x04, 2, 0xFFFF);
  // Writing 0xFFFF reads back 0x0547, which shows that only those bits of the command register are
  // kept.
  EXPECT_EQ(bus.ConfigRead(1, 0, 0, 0x04, 2), 0x0547u);
}

// Standard BAR sizing: write all ones, read the size mask, then restore. Each mask is the
// complement of size minus one, with the type bits kept. For example, 16 KiB gives ~0x3FFF =
// 0xFFFFC000, and with the 64-bit type bits 0x4 that becomes 0xFFFFC004.
TEST(PciConfigSpace, BarSizingWriteOnesReadMaskRestore) {
  PciBus bus(SmallTopology());
  struct Case {
    uint16_t off;
    uint32_t mask;   // value read back after writing all ones
  } cases[] = {
      {0x10, 0xFFFFFF01u},   // I/O, 256 bytes
      {0x18, 0xFFFFC004u},   // 64-bit memory, 16 KiB, low half
      {0x1C, 0xFFFFFFFFu},   // its high half
      {0x20, 0xFF00000Cu},   // 64-bit prefetchable, 16 MiB
      {0x14, 0x00000000u},   // unimplemented BAR
      {0x30, 0x00000000u},   // no expansion ROM
  };
  for (const auto& c : cases) {
    // Saves the programmed value so the restore can prove that sizing leaves the BAR's address
    // untouched.
    uint32_t saved = bus.ConfigRead(1, 0, 0, c.off, 4);
    bus.ConfigWrite(1, 0, 0, c.off, 4, 0xFFFFFFFF);
    EXPECT_EQ(bus.ConfigRead(1, 0, 0, c.off, 4), c.mask) << "BAR at 0x" << std::hex << c.off;
    bus.ConfigWrite(1, 0, 0, c.off, 4, saved);
    EXPECT_EQ(bus.ConfigRead(1, 0, 0, c.off, 4), saved);
  }
  // Low address bits of a memory BAR never stick.
  bus.ConfigWrite(1, 0, 0, 0x18, 4, 0x12345678);
  // 0x12345678 masked by 0xFFFFC000 gives 0x12344000, and the read-only type bits make it
  // 0x12344004.
  EXPECT_EQ(bus.ConfigRead(1, 0, 0, 0x18, 4), 0x12344004u);
}

// Status error bits behave as write-one-to-clear: writing 1 clears a bit and writing 0 leaves it
// alone.
TEST(PciConfigSpace, StatusErrorBitsAreWriteOneToClear) {
  PciBus bus(SmallTopology());
  // Host bridge starts with every error bit set and no capability list.
  EXPECT_EQ(bus.ConfigRead(0, 0, 0, 0x06, 2) & 0xF900, 0xF900u);
  // Bits 15, 14, 13, 12, 11 and 8 form 0xF900, the status value the description gives the host
  // bridge.
  bus.ConfigWrite(0, 0, 0, 0x06, 2, 0);                // zeros clear nothing
  EXPECT_EQ(bus.ConfigRead(0, 0, 0, 0x06, 2) & 0xF900, 0xF900u);
  bus.ConfigWrite(0, 0, 0, 0x06, 2, 0x0800);           // one bit
  // Clearing bit 11 turns 0xF900 into 0xF100.
  EXPECT_EQ(bus.ConfigRead(0, 0, 0, 0x06, 2) & 0xF900, 0xF100u);
  // The upper half of this dword lands in status as 0xA000, which clears bits 15 and 13: 0xF100 &
  // ~0xA000 = 0x5100. The zero lower half is written to the command register at the same time.
  bus.ConfigWrite(0, 0, 0, 0x04, 4, 0xA0000000);       // dword write through the command register
  EXPECT_EQ(bus.ConfigRead(0, 0, 0, 0x06, 2) & 0xF900, 0x5100u);
  // Capability-list bit of the endpoint survives writing all ones.
  bus.ConfigWrite(1, 0, 0, 0x06, 2, 0xFFFF);
  // Writing all ones clears every error bit; only bit 4, the capability-list flag, which the
  // endpoint has, stays set.
  EXPECT_EQ(bus.ConfigRead(1, 0, 0, 0x06, 2), 0x0010u);
}

TEST(PciConfigSpace, BridgeBusNumbersDecideWhatIsReachable) {
  PciBus bus(SmallTopology());
  // Offsets 0x18, 0x19 and 0x1A are the primary, secondary and subordinate bus numbers, read as
  // one dword with the byte at 0x1B masked off.
  EXPECT_EQ(bus.ConfigRead(0, 0x1c, 4, 0x18, 4) & 0xFFFFFF, 0x010100u) << "primary 0, secondary 1, subordinate 1";
  // The empty port 00:1d.0 is given bus 2, the next bus after the first port's, even though
  // nothing sits below it.
  EXPECT_EQ(bus.ConfigRead(0, 0x1d, 0, 0x18, 4) & 0xFFFFFF, 0x020200u);
  // Move the secondary bus: the endpoint follows.
  bus.ConfigWrite(0, 0x1c, 4, 0x19, 2, 0x0505);
  // Writing 0x0505 across 0x19 and 0x1A set both the secondary and subordinate bus to 5, so the
  // endpoint answers on bus 5 and no longer on bus 1.
  EXPECT_EQ(bus.ConfigRead(1, 0, 0, 0, 2), 0xFFFFu);
  EXPECT_EQ(bus.ConfigRead(5, 0, 0, 0, 2), 0x10ECu);
  // A secondary bus outside [secondary, subordinate] hides it.
  bus.ConfigWrite(0, 0x1c, 4, 0x1A, 1, 0x04);
  // With a subordinate bus of 4 and a secondary bus of 5 the range is empty, so no bus reaches the
  // endpoint.
  EXPECT_EQ(bus.ConfigRead(5, 0, 0, 0, 2), 0xFFFFu);
  // `Find` also sees the endpoint as gone from its old location.
  EXPECT_EQ(bus.Find(1, 0, 0), nullptr);
}

TEST(PciConfigSpace, LegacyPortsReachTheSameSpace) {
  PciBus bus(SmallTopology());
  uint32_t v = 0;
  // Legacy address word: bit 31 enables, bits 23 to 16 hold the bus, bits 15 to 11 the device,
  // bits 10 to 8 the function and the low bits the offset. This one selects 1:0.0, offset 0.
  ASSERT_TRUE(bus.PortWrite(0xCF8, 4, 0x80000000u | (1u << 16) | 0x00));
  ASSERT_TRUE(bus.PortRead(0xCFC, 4, v));
  EXPECT_EQ(v, 0x816810ECu);
  // Port 0xCFE is data port 0xCFC plus 2, so a 16-bit read there returns the upper half of the
  // dword: the device ID.
  ASSERT_TRUE(bus.PortRead(0xCFE, 2, v));
  EXPECT_EQ(v, 0x8168u);
  // With bit 31 clear, the data port no longer reaches configuration space and reads all ones.
  ASSERT_TRUE(bus.PortWrite(0xCF8, 4, 0x00010000u));   // enable bit off
  ASSERT_TRUE(bus.PortRead(0xCFC, 4, v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
}

// Each case patches one field through a JSON pointer. The constructor must throw `PciConfigError`,
// and its message must contain the path fragment in `expect` so a bad description points at its
// own location.
TEST(PciConfigSpace, DescriptionErrorsNameTheirPlace) {
  struct Bad {
    const char* patchPointer;
    const char* value;
    const char* expect;
  } cases[] = {
      {"/segments/0/root_bridges/0/devices/1/children/0/bars/0/size", "\"0x300\"", "bars/0/size"},
      {"/segments/0/root_bridges/0/devices/1/children/0/bars/1/index", "5", "bars/1/index"},
      {"/segments/0/root_bridges/0/devices/0/bdf", "\"00:40.0\"", "devices/0"},
      {"/segments/0/root_bridges/0/devices/0/vendor", "\"0xFFFF\"", "devices/0"},
      {"/segments/0/root_bridges/0/devices/3/children", "[]", "children"},
      {"/segments/0/root_bridges/0/devices/1/pcie/port_type", "\"sideways\"", "port_type"},
  };
  for (const auto& c : cases) {
    json d = SmallTopology();
    // Assigning through a `json_pointer` replaces the value in place and leaves the rest of the
    // topology as it was.
    d[json::json_pointer(c.patchPointer)] = json::parse(c.value);
    try {
      PciBus bus(d);
      ADD_FAILURE() << "accepted " << c.patchPointer;
    } catch (const krosim::PciConfigError& e) {
      // A different exception type is not caught here, so the test fails.
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
}

// ---------------------------------------------------------------------------
// PCI Express window through the firmware libraries and the host bridge

class PciMachineTest : public ::testing::Test {
 protected:
  // Builds the machine from its default description and registers it as current. Firmware library
  // calls such as `PciExpressRead32`, `MmioRead32` and `IoWrite32` then reach this machine's PCI
  // bus.
  void SetUp() override {
    machine_ = krosim::Machine::FromJson(krosim::Machine::DefaultDescription(), "default");
    krosim::Machine::SetCurrent(machine_.get());
  }
  // Clears the current machine before the fixture destroys `machine_`, so no library call can
  // reach a freed machine.
  void TearDown() override { krosim::Machine::SetCurrent(nullptr); }

  // Walks the capability list with PciExpressLib; returns the offset of id.
  static uint8_t FindCap(uint8_t b, uint8_t d, uint8_t f, uint8_t id) {
    // Without the capability-list bit in status, the pointer at 0x34 is not read at all.
    if (!(PciExpressRead16(PCI_EXPRESS_LIB_ADDRESS(b, d, f, PCI_PRIMARY_STATUS_OFFSET)) & EFI_PCI_STATUS_CAPABILITY))
      return 0;
    uint8_t p = PciExpressRead8(PCI_EXPRESS_LIB_ADDRESS(b, d, f, PCI_CAPABILITY_POINTER_OFFSET));
    // Each capability stores its ID at offset 0 and its next pointer at offset 1. The guard caps
    // the walk at 48 steps so a looped list cannot hang the test.
    for (int guard = 0; p != 0 && guard < 48; ++guard) {
      if (PciExpressRead8(PCI_EXPRESS_LIB_ADDRESS(b, d, f, p)) == id) return p;
      p = PciExpressRead8(PCI_EXPRESS_LIB_ADDRESS(b, d, f, p + 1));
    }
    return 0;
  }
  static std::vector<std::pair<uint16_t, uint16_t>> ExtCaps(uint8_t b, uint8_t d, uint8_t f) {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    uint16_t off = 0x100;
    // Extended capabilities start at 0x100. Each 32-bit header holds the ID in bits 15 to 0 and
    // the next offset in bits 31 to 20; a next of 0 ends the list.
    for (int guard = 0; off != 0 && guard < 64; ++guard) {
      uint32_t h = PciExpressRead32(PCI_EXPRESS_LIB_ADDRESS(b, d, f, off));
      // A header of zero or all ones means there is no extended list at all, so nothing is
      // recorded.
      if (h == 0 || h == 0xFFFFFFFF) break;
      out.push_back({PCI_EXPRESS_EXTENDED_CAPABILITY_ID(h), off});
      off = PCI_EXPRESS_EXTENDED_CAPABILITY_NEXT(h);
    }
    return out;
  }

  std::unique_ptr<krosim::Machine> machine_;
};

TEST_F(PciMachineTest, FirmwareWalksCapabilitiesThroughTheWindow) {
  // The base address the firmware library reports must match the address the bridge decodes.
  EXPECT_EQ(PciExpressGetBaseAddress(), 0x80000000u);
  // LPC bridge at 00:1f.0 identifies itself.
  EXPECT_EQ(PciExpressRead32(PCI_EXPRESS_LIB_ADDRESS(0, 0x1f, 0, 0)), 0xA1C18086u);
  // The same register reached by raw MMIO: the window maps bus << 20 | device << 15 | function <<
  // 12 | offset, so device 0x1F at offset 0 is 0x80000000 + 0xF8000.
  EXPECT_EQ(MmioRead32(0x80000000u + (0x1fu << 15)), 0xA1C18086u);

  // Slot 1 root port on bus 0x16: PCI Express capability with slot and link.
  uint8_t pcie = FindCap(0x16, 0, 0, EFI_PCI_CAPABILITY_ID_PCIEXP);
  ASSERT_NE(pcie, 0);
  uint16_t caps = PciExpressRead16(PCI_EXPRESS_LIB_ADDRESS(0x16, 0, 0, pcie + PCI_EXP_CAP_OFFSET));
  EXPECT_EQ((caps & PCI_EXP_CAP_PORT_TYPE_MASK) >> PCI_EXP_CAP_PORT_TYPE_SHIFT, PCIE_DEVICE_PORT_TYPE_ROOT_PORT);
  EXPECT_TRUE(caps & PCI_EXP_CAP_SLOT_IMPLEMENTED);
  uint32_t slotCap = PciExpressRead32(PCI_EXPRESS_LIB_ADDRESS(0x16, 0, 0, pcie + PCI_EXP_SLTCAP_OFFSET));
  // The physical slot number sits in the top bits of the slot capabilities register, so shifting
  // right by the field's position isolates it.
  EXPECT_EQ(slotCap >> PCI_EXP_SLTCAP_PSN_SHIFT, 1u);
  uint32_t linkCap = PciExpressRead32(PCI_EXPRESS_LIB_ADDRESS(0x16, 0, 0, pcie + PCI_EXP_LNKCAP_OFFSET));
  uint16_t linkSts = PciExpressRead16(PCI_EXPRESS_LIB_ADDRESS(0x16, 0, 0, pcie + PCI_EXP_LNKSTS_OFFSET));
  // The link capabilities give the maximum speed and width (3 and 16); the link status gives the
  // current ones (3 and 8). This separates the two sets of fields.
  EXPECT_EQ(linkCap & PCI_EXP_LNKCAP_SPEED_MASK, 3u);
  EXPECT_EQ((linkCap & PCI_EXP_LNKCAP_WIDTH_MASK) >> PCI_EXP_LNKCAP_WIDTH_SHIFT, 16u);
  EXPECT_EQ(linkSts & PCI_EXP_LNKSTS_SPEED_MASK, 3u);
  EXPECT_EQ((linkSts & PCI_EXP_LNKSTS_WIDTH_MASK) >> PCI_EXP_LNKSTS_WIDTH_SHIFT, 8u);
  // Data link layer active is set because a device sits behind slot 1.
  EXPECT_TRUE(linkSts & PCI_EXP_LNKSTS_DLLLA);

  // Empty slot 4: link down, nothing present.
  uint8_t p4 = FindCap(0x90, 0, 0, EFI_PCI_CAPABILITY_ID_PCIEXP);
  ASSERT_NE(p4, 0);
  // With nothing in slot 4, both the link-active bit and the presence-detect bit read as zero.
  EXPECT_EQ(PciExpressRead16(PCI_EXPRESS_LIB_ADDRESS(0x90, 0, 0, p4 + PCI_EXP_LNKSTS_OFFSET)) & PCI_EXP_LNKSTS_DLLLA, 0);
  EXPECT_EQ(PciExpressRead16(PCI_EXPRESS_LIB_ADDRESS(0x90, 0, 0, p4 + PCI_EXP_SLTSTS_OFFSET)) & PCI_EXP_SLTSTS_PDS, 0);

  // RAID controller behind slot 1: PM, MSI and PCIe in the standard list;
  // AER, serial number in the extended list.
  uint8_t sec = PciExpressRead8(PCI_EXPRESS_LIB_ADDRESS(0x16, 0, 0, PCI_BRIDGE_SECONDARY_BUS_REGISTER_OFFSET));
  // `sec` is read from the root port's secondary bus register rather than assumed, so this holds
  // for whatever bus enumeration chose. The dword packs device 0x0014 over vendor 0x1000.
  EXPECT_EQ(PciExpressRead32(PCI_EXPRESS_LIB_ADDRESS(sec, 0, 0, 0)), 0x00141000u);
  EXPECT_NE(FindCap(sec, 0, 0, EFI_PCI_CAPABILITY_ID_PMI), 0);
  EXPECT_NE(FindCap(sec, 0, 0, EFI_PCI_CAPABILITY_ID_MSI), 0);
  // Order matters: AER must come first in the extended list and the device serial number
  // capability second.
  auto ext = ExtCaps(sec, 0, 0);
  ASSERT_EQ(ext.size(), 2u);
  EXPECT_EQ(ext[0].first, PCI_EXPRESS_EXTENDED_CAPABILITY_ADVANCED_ERROR_REPORTING_ID);
  EXPECT_EQ(ext[1].first, PCI_EXPRESS_EXTENDED_CAPABILITY_SERIAL_NUMBER_ID);
  // The serial number is two dwords after the capability header, low half at +4 and high half at
  // +8.
  uint64_t sn = PciExpressRead32(PCI_EXPRESS_LIB_ADDRESS(sec, 0, 0, ext[1].second + 4)) |
                (uint64_t(PciExpressRead32(PCI_EXPRESS_LIB_ADDRESS(sec, 0, 0, ext[1].second + 8))) << 32);
  EXPECT_EQ(sn, 0x500605B00D1E2F30ull);
  // Root ports carry ACS as well; slot 1's port also the lane-error and
  // DPC capabilities the description gives it.
  auto portExt = ExtCaps(0x16, 0, 0);
  // Four extended capabilities on the port, with ACS second. IDs 0x19 and 0x1D stand in the
  // positions the existing comment above names.
  ASSERT_EQ(portExt.size(), 4u);
  EXPECT_EQ(portExt[1].first, PCI_EXPRESS_EXTENDED_CAPABILITY_ACS_EXTENDED_ID);
  EXPECT_EQ(portExt[2].first, 0x19);
  EXPECT_EQ(portExt[3].first, 0x1D);
}

TEST_F(PciMachineTest, ReadModifyWriteAndBuffersThroughTheWindow) {
  // Command register of 0:14.0, used for the read-modify-write helpers of the library.
  UINTN cmd = PCI_EXPRESS_LIB_ADDRESS(0, 0x14, 0, PCI_COMMAND_OFFSET);
  // Starts from zero so each helper's return value can be checked exactly.
  PciExpressWrite16(cmd, 0);
  // The Or helper returns the value it wrote back, here 0 | memory-space bit.
  EXPECT_EQ(PciExpressOr16(cmd, EFI_PCI_COMMAND_MEMORY_SPACE), EFI_PCI_COMMAND_MEMORY_SPACE);
  // And-then-Or first clears the memory bit with the inverted mask, then sets bus master. The cast
  // keeps the inverted constant at 16 bits.
  EXPECT_EQ(PciExpressAndThenOr16(cmd, static_cast<UINT16>(~EFI_PCI_COMMAND_MEMORY_SPACE), EFI_PCI_COMMAND_BUS_MASTER),
            EFI_PCI_COMMAND_BUS_MASTER);
  EXPECT_EQ(PciExpressRead16(cmd), EFI_PCI_COMMAND_BUS_MASTER);
  // The 64-byte header read in mixed widths equals the host's view.
  uint8_t buf[0x41] = {};
  // Starting at offset 1 makes the buffer read cover unaligned edges, so it must split into byte,
  // word and dword accesses. The returned count of 0x40 means every byte was read.
  EXPECT_EQ(PciExpressReadBuffer(PCI_EXPRESS_LIB_ADDRESS(0, 0x14, 0, 1), 0x40, buf), 0x40u);
  for (int i = 0; i < 0x40; ++i)
    EXPECT_EQ(buf[i], machine_->Pci().ConfigRead(0, 0x14, 0, static_cast<uint16_t>(1 + i), 1)) << i;
  // Same function through the legacy ports with IoLib.
  IoWrite32(0xCF8, 0x80000000u | (0x14u << 11));
  // The value packs device 0xA1AF over vendor 0x8086, which confirms the legacy ports and the
  // window reach the same function 0:14.0.
  EXPECT_EQ(IoRead32(0xCFC), 0xA1AF8086u);
}

// ---------------------------------------------------------------------------
// Enumeration

TEST(PciEnumeration, DefaultMachineResourcesArePlacedAndNested) {
  // The bus is built from a null description, and `Enumerate` places every BAR and installs
  // handles through the fake installer.
  PciBus bus(nullptr);
  FakeInstaller inst;
  bus.Enumerate(inst.Fn());

  // One placed resource: base, size and owner, kept so overlaps can be reported by BDF.
  struct R {
    uint64_t base, size;
    const PciDevice* dev;
  };
  // Memory and I/O BARs are collected separately, since the two address spaces may reuse the same
  // numbers.
  std::vector<R> mem, io;
  for (PciDevice* d : bus.Functions()) {
    for (int i = 0; i < d->BarCount(); ++i) {
      if (d->Bars()[i].type == krosim::PciBarType::None) continue;
      // Natural alignment is required: a 0x4000-byte BAR must start on a 0x4000 boundary.
      uint64_t b = d->BarAddress(i), s = d->BarSize(i);
      EXPECT_EQ(b % s, 0u) << d->Bdf() << " BAR" << i << " unaligned";
      // `decoded` must equal the programmed address, which shows that enumeration also turned
      // decoding on.
      EXPECT_EQ(d->Bars()[i].decoded, b) << d->Bdf() << " BAR" << i << " not decoding";
      if (d->BarIsIo(i)) {
        EXPECT_GE(b, PciBus::kIoBase);
        EXPECT_LE(b + s - 1, PciBus::kIoLimit);
        io.push_back({b, s, d});
      } else {
        // Only 64-bit prefetchable BARs go to the high range. A 64-bit non-prefetchable BAR is
        // still placed in the 32-bit memory range.
        bool high = d->Bars()[i].type == krosim::PciBarType::Mem64 && d->Bars()[i].prefetchable;
        EXPECT_GE(b, high ? PciBus::kMem64Base : PciBus::kMem32Base) << d->Bdf();
        EXPECT_LE(b + s - 1, high ? PciBus::kMem64Limit : PciBus::kMem32Limit) << d->Bdf();
        // No memory BAR may overlap the configuration window at `EcamBase`.
        EXPECT_TRUE(b + s <= bus.EcamBase() || b >= bus.EcamBase() + bus.EcamSize());
        mem.push_back({b, s, d});
      }
      // Every bridge above decodes the BAR through its window.
      for (const PciDevice* p = d->Parent(); p; p = p->Parent()) {
        // The walk goes up through every bridge above the function, so each ancestor's window must
        // contain the BAR, not only the nearest one.
        if (d->BarIsIo(i)) {
          // The I/O base byte at 0x1C gives address bits 15 to 12 in its upper nibble, and 0x30
          // supplies bits 31 to 16. For example, 0x1C = 0x20 with 0x30 = 0 gives a base of 0x2000.
          uint64_t lo = (uint64_t(p->Read(0x1C, 1) & 0xF0) << 8) | (uint64_t(p->Read(0x30, 2)) << 16);
          // The limit register gives the last 4 KiB block, so 0xFFF is added. A limit byte of 0x30
          // covers up to 0x3FFF.
          uint64_t hi = (uint64_t(p->Read(0x1D, 1) & 0xF0) << 8) | 0xFFF | (uint64_t(p->Read(0x32, 2)) << 16);
          EXPECT_TRUE(b >= lo && b + s - 1 <= hi) << d->Bdf() << " outside I/O window of " << p->Bdf();
        } else if (d->Bars()[i].type == krosim::PciBarType::Mem64 && d->Bars()[i].prefetchable) {
          // The prefetchable base at 0x24 gives bits 31 to 20 in its upper 12 bits, and 0x28 holds
          // bits 63 to 32. For example, 0x24 = 0x8000 with 0x28 = 1 gives 0x1_80000000.
          uint64_t lo = (uint64_t(p->Read(0x24, 2) & 0xFFF0) << 16) | (uint64_t(p->Read(0x28, 4)) << 32);
          // The limit covers a whole 1 MiB block, hence the 0xFFFFF added to the limit at 0x26,
          // with 0x2C as its upper half.
          uint64_t hi = (uint64_t(p->Read(0x26, 2) & 0xFFF0) << 16) | 0xFFFFF | (uint64_t(p->Read(0x2C, 4)) << 32);
          EXPECT_TRUE(b >= lo && b + s - 1 <= hi) << d->Bdf() << " outside prefetchable window of " << p->Bdf();
        } else {
          // The non-prefetchable window has only 32-bit base and limit registers at 0x20 and 0x22,
          // with 1 MiB granularity. For example, 0x20 = 0xD000 gives 0xD0000000.
          uint64_t lo = uint64_t(p->Read(0x20, 2) & 0xFFF0) << 16;
          uint64_t hi = (uint64_t(p->Read(0x22, 2) & 0xFFF0) << 16) | 0xFFFFF;
          EXPECT_TRUE(b >= lo && b + s - 1 <= hi) << d->Bdf() << " outside memory window of " << p->Bdf();
        }
      }
    }
    // Every enumerated function must also have bus mastering enabled, regardless of its BARs.
    uint16_t cmd = static_cast<uint16_t>(d->Read(PCI_COMMAND_OFFSET, 2));
    EXPECT_TRUE(cmd & EFI_PCI_COMMAND_BUS_MASTER) << d->Bdf();
  }
  // After sorting by base, each resource must start at or after the end of the one before it, in
  // each address space.
  for (auto* list : {&mem, &io}) {
    std::sort(list->begin(), list->end(), [](const R& a, const R& b) { return a.base < b.base; });
    for (size_t k = 1; k < list->size(); ++k)
      EXPECT_GE((*list)[k].base, (*list)[k - 1].base + (*list)[k - 1].size)
          << (*list)[k - 1].dev->Bdf() << " overlaps " << (*list)[k].dev->Bdf();
  }
  // Both lists must be non-empty, so the checks above were not vacuous.
  EXPECT_FALSE(mem.empty());
  EXPECT_FALSE(io.empty());
}

// Each function gets a handle of its own carrying both a device path and a PCI I/O instance, and
// the bus can map either one back to the function.
TEST(PciEnumeration, HandlesCarryDevicePathAndPciIo) {
  PciBus bus(nullptr);
  FakeInstaller inst;
  bus.Enumerate(inst.Fn());
  // Counts how often each handle appears; a second sighting means two functions share one handle.
  std::map<EFI_HANDLE, int> seen;
  for (PciDevice* d : bus.Functions()) {
    ASSERT_NE(d->Handle(), nullptr) << d->Bdf();
    // `seen[...]++` returns the old count, so a value other than 0 reports a repeat.
    EXPECT_EQ(seen[d->Handle()]++, 0) << "shared handle";
    auto* dp = static_cast<uint8_t*>(inst.Find(d->Handle(), kDevicePathGuid));
    auto* io = static_cast<EFI_PCI_IO_PROTOCOL*>(inst.Find(d->Handle(), kPciIoGuid));
    ASSERT_NE(dp, nullptr);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(bus.FindByPciIo(io), d);
    EXPECT_EQ(bus.FindByHandle(d->Handle()), d);
    // The outputs start at 9 so a location that `GetLocation` failed to write would not match by
    // accident.
    UINTN s = 9, b = 9, dv = 9, f = 9;
    ASSERT_EQ(io->GetLocation(io, &s, &b, &dv, &f), EFI_SUCCESS);
    EXPECT_EQ(b, static_cast<UINTN>(d->Bus()));
    EXPECT_EQ(dv, d->Dev());
    EXPECT_EQ(f, d->Fn());
    EXPECT_EQ(io->RomSize, 0u);
    EXPECT_EQ(io->RomImage, nullptr);
  }
  // Each root bridge must have a handle and a path of exactly PciRoot(uid).
  for (const auto& r : bus.RootBridges()) {
    ASSERT_NE(r->handle, nullptr);
    // The lambda prints the uid in upper-case hex without padding, so uid 4 gives "PciRoot(0x4)".
    EXPECT_EQ(PathText(r->devicePath), "PciRoot(0x" + [&] {
      char b[16];
      std::snprintf(b, sizeof b, "%X", r->uid);
      return std::string(b);
    }() + ")");
  }

  // `nth` picks among functions with the same vendor and device IDs: the NIC ID 8086:1521 appears
  // at least four times, and indexes 1 and 3 are checked.
  struct Expect {
    uint16_t vendor, device;
    int nth;
    const char* text;
  } table[] = {
      {0x8086, 0xA1C1, 0, "PciRoot(0x0)/Pci(0x1F,0x0)"},
      {0x1A03, 0x1150, 0, "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)"},
      {0x1A03, 0x2000, 0, "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)/Pci(0x0,0x0)"},
      {0x8086, 0x1521, 1, "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x1)"},
      {0x8086, 0x1521, 3, "PciRoot(0x4)/Pci(0x0,0x0)/Pci(0x0,0x1)"},
      {0x1000, 0x0014, 0, "PciRoot(0x1)/Pci(0x0,0x0)/Pci(0x0,0x0)"},
  };
  for (const auto& e : table) {
    // Returns nullptr when fewer than nth + 1 functions match.
    PciDevice* d = bus.FindById(e.vendor, e.device, e.nth);
    ASSERT_NE(d, nullptr) << e.text;
    EXPECT_EQ(PathText(d->DevicePath()), e.text);
    // The stored path must end exactly at its end node, with no trailing bytes.
    EXPECT_EQ(DevicePathSize(d->DevicePath().data()), d->DevicePath().size());
  }
  // The two-port NIC: multi-function bit on function 0 only; MACs kept.
  PciDevice* nic0 = bus.FindById(0x8086, 0x1521, 2);
  PciDevice* nic1 = bus.FindById(0x8086, 0x1521, 3);
  // Header type bit 7 marks a multi-function device: 0x80 on function 0 and 0x00 on the sibling
  // function.
  EXPECT_EQ(nic0->Read(PCI_HEADER_TYPE_OFFSET, 1), 0x80u);
  EXPECT_EQ(nic1->Read(PCI_HEADER_TYPE_OFFSET, 1), 0x00u);
  EXPECT_EQ(nic1->Mac(), (std::vector<uint8_t>{0xa0, 0x36, 0x9f, 0x12, 0x34, 0x51}));
}

// ---------------------------------------------------------------------------
// BAR moves and PCI I/O

TEST(PciBarMoves, ListenersSeeEachMoveOnceAndHandlersFollow) {
  // Function 00:1f.2 has a fixed power-on BAR and memory decode already on, so a move is visible.
  PciBus bus(SmallTopology());
  PciDevice* pmc = bus.Find(0, 0x1f, 2);
  ASSERT_NE(pmc, nullptr);
  // Before enumeration the described base of 0xD0000000 is already decoded, because the
  // description's command value enables memory space.
  EXPECT_EQ(pmc->Bars()[0].decoded, 0xD0000000u) << "power-on base decodes";

  struct Move {
    const PciDevice* dev;
    int bar;
    uint64_t from, to;
  };
  std::vector<Move> moves;
  // The listener is registered before `Enumerate`, so it also sees moves made during enumeration.
  // The returned id is kept for removal later.
  int id = bus.OnBarChange([&](const PciDevice& d, int bar, uint64_t from, uint64_t to) {
    moves.push_back({&d, bar, from, to});
  });
  // Model registers keyed by offset inside the BAR, not by absolute address, so they survive BAR
  // moves.
  std::map<uint64_t, uint64_t> regs;
  // A read handler and a write handler backed by the map. The width argument is ignored, so every
  // access reads or writes one map slot.
  bus.AttachBarHandler(*pmc, 0, {[&](uint64_t off, int) { return regs[off]; },
                                 [&](uint64_t off, int, uint64_t v) { regs[off] = v; }});

  FakeInstaller inst;
  // Enumeration reassigns the BAR out of the power-on range; the listener must fire exactly once
  // for this function.
  bus.Enumerate(inst.Fn());
  uint64_t newBase = pmc->BarAddress(0);
  EXPECT_NE(newBase, 0xD0000000u);
  std::vector<Move> pmcMoves;
  for (auto& m : moves)
    if (m.dev == pmc) pmcMoves.push_back(m);
  ASSERT_EQ(pmcMoves.size(), 1u);
  EXPECT_EQ(pmcMoves[0].from, 0xD0000000u);
  EXPECT_EQ(pmcMoves[0].to, newBase);

  // Memory through PCI I/O lands in the attached model, at the BAR offset.
  EFI_PCI_IO_PROTOCOL* io = &pmc->PciIo()->protocol;
  UINT32 v = 0x11223344;
  // BAR 0 at offset 0x40 reaches the handler as offset 0x40, independent of the BAR's current
  // base.
  ASSERT_EQ(io->Mem.Write(io, EfiPciIoWidthUint32, 0, 0x40, 1, &v), EFI_SUCCESS);
  EXPECT_EQ(regs[0x40], 0x11223344u);

  // Firmware moves the BAR itself; then turns memory decode off.
  moves.clear();
  // Programming the BAR through its configuration register is itself a move, so the listener sees
  // it.
  UINT32 bar = 0xE0000000;
  ASSERT_EQ(io->Pci.Write(io, EfiPciIoWidthUint32, 0x10, 1, &bar), EFI_SUCCESS);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].to, 0xE0000000u);
  uint64_t got = 0;
  // A bus access at the new base plus 0x40 reaches the same handler, which still holds the earlier
  // write.
  ASSERT_TRUE(bus.BarRead(0xE0000040, 4, got));
  EXPECT_EQ(got, 0x11223344u);
  // A run of accesses is the same accesses in order (this model takes them
  // one by one); a run that leaves the BAR is not taken at all.
  const uint32_t run[3] = {1, 2, 3};
  // Three dwords from 0x44 land at 0x44, 0x48 and 0x4C in that order.
  ASSERT_TRUE(bus.BarWriteBlock(0xE0000044, 4, 3, run));
  EXPECT_EQ(regs[0x44], 1u);
  EXPECT_EQ(regs[0x4C], 3u);
  uint32_t back[4] = {};
  // Four dwords from 0x40 read back the earlier value and then 1, 2 and 3.
  ASSERT_TRUE(bus.BarReadBlock(0xE0000040, 4, 4, back));
  EXPECT_EQ(back[0], 0x11223344u);
  EXPECT_EQ(back[3], 3u);
  const uint64_t size = pmc->Bars()[0].size;
  regs.clear();
  // Two dwords starting 4 bytes before the end would cross the BAR's end, so the whole block is
  // refused. `regs` staying empty shows that not even the first dword was written.
  EXPECT_FALSE(bus.BarWriteBlock(0xE0000000 + size - 4, 4, 2, run));
  EXPECT_TRUE(regs.empty());
  // Nothing decodes at 0xD0000000 any more, so the read is refused.
  EXPECT_FALSE(bus.BarReadBlock(0xD0000040, 4, 1, back)) << "the old base decodes nothing";
  regs[0x40] = 0x11223344;
  // Turning memory decode off is reported as a move to address 0.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationDisable, EFI_PCI_IO_ATTRIBUTE_MEMORY, nullptr), EFI_SUCCESS);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[1].from, 0xE0000000u);
  EXPECT_EQ(moves[1].to, 0u);
  // With decode off, the bus no longer reaches the handler at the programmed address.
  EXPECT_FALSE(bus.BarRead(0xE0000040, 4, got));

  bus.RemoveBarChangeListener(id);
  // The listener was removed, so re-enabling decode adds nothing to `moves`.
  ASSERT_EQ(io->Attributes(io, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_MEMORY, nullptr), EFI_SUCCESS);
  EXPECT_EQ(moves.size(), 2u);
}

class PciIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<PciBus>(SmallTopology());
    // Enumerating in `SetUp` gives the NIC its BAR addresses and its PCI I/O instance before any
    // test uses them.
    bus_->Enumerate(inst_.Fn());
    // The two-argument call finds the one NIC in `SmallTopology`.
    nic_ = bus_->FindById(0x10EC, 0x8168);
    io_ = &nic_->PciIo()->protocol;
  }
  std::unique_ptr<PciBus> bus_;
  FakeInstaller inst_;
  PciDevice* nic_ = nullptr;
  EFI_PCI_IO_PROTOCOL* io_ = nullptr;
};

TEST_F(PciIoTest, ConfigAccessHonoursWidthsAndBounds) {
  UINT32 id = 0;
  EXPECT_EQ(io_->Pci.Read(io_, EfiPciIoWidthUint32, 0, 1, &id), EFI_SUCCESS);
  EXPECT_EQ(id, 0x816810ECu);
  UINT8 hdr[4] = {};
  EXPECT_EQ(io_->Pci.Read(io_, EfiPciIoWidthUint8, 0, 4, hdr), EFI_SUCCESS);
  EXPECT_EQ(hdr[0], 0xEC);
  EXPECT_EQ(hdr[3], 0x81);
  UINT16 same[3] = {};
  // The FIFO width rereads the same register for every element: three reads at offset 2 all give
  // the device ID.
  EXPECT_EQ(io_->Pci.Read(io_, EfiPciIoWidthFifoUint16, 2, 3, same), EFI_SUCCESS);
  EXPECT_EQ(same[0], 0x8168);
  EXPECT_EQ(same[2], 0x8168);
  // Out-of-bounds and misaligned requests fail with `EFI_UNSUPPORTED`; widths that configuration
  // access does not allow fail with `EFI_INVALID_PARAMETER`.
  struct Bad {
    EFI_PCI_IO_PROTOCOL_WIDTH w;
    UINT32 off;
    UINTN count;
    EFI_STATUS st;
  } bad[] = {
      {EfiPciIoWidthUint32, 0xFFC, 2, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint32, 0x1000, 1, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint32, 0x2, 1, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint64, 0x0, 1, EFI_INVALID_PARAMETER},
      {EfiPciIoWidthMaximum, 0x0, 1, EFI_INVALID_PARAMETER},
  };
  UINT32 buf[4];
  // `buf` has room for four dwords, more than any case reads.
  for (const auto& b : bad) EXPECT_EQ(io_->Pci.Read(io_, b.w, b.off, b.count, buf), b.st) << b.off;
  // The last dword of the 4 KiB space, 0xFFC, is allowed when only one element is read.
  EXPECT_EQ(io_->Pci.Read(io_, EfiPciIoWidthUint32, 0xFFC, 1, buf), EFI_SUCCESS);
}

TEST_F(PciIoTest, MemIoAndCopyStayInsideBars) {
  UINT32 words[4] = {1, 2, 3, 4};
  // Four dwords are written to BAR 2 from offset 0x100, so 0x108 holds 3 and 0x10C holds 4.
  EXPECT_EQ(io_->Mem.Write(io_, EfiPciIoWidthUint32, 2, 0x100, 4, words), EFI_SUCCESS);
  UINT64 q = 0;
  EXPECT_EQ(io_->Mem.Read(io_, EfiPciIoWidthUint64, 2, 0x108, 1, &q), EFI_SUCCESS);
  // A little-endian 64-bit read at 0x108 joins them: 3 in the low half, 4 in the high half.
  EXPECT_EQ(q, 0x0000000400000003ull);
  // Destination 0x104 overlaps source 0x100. Reading back 1, 1, 2, 3, 4 shows the copy behaves as
  // if the source were read before it was overwritten.
  EXPECT_EQ(io_->CopyMem(io_, EfiPciIoWidthUint32, 2, 0x104, 2, 0x100, 4), EFI_SUCCESS);   // overlapping
  UINT32 after[5] = {};
  EXPECT_EQ(io_->Mem.Read(io_, EfiPciIoWidthUint32, 2, 0x100, 5, after), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT32>(after, after + 5), (std::vector<UINT32>{1, 1, 2, 3, 4}));
  // Wrong BAR kinds, past the end, 64-bit I/O.
  EXPECT_EQ(io_->Mem.Read(io_, EfiPciIoWidthUint32, 0, 0, 1, words), EFI_INVALID_PARAMETER);
  // BAR 2 is memory, so I/O access to it is refused, just as memory access to I/O BAR 0 is.
  EXPECT_EQ(io_->Io.Read(io_, EfiPciIoWidthUint32, 2, 0, 1, words), EFI_INVALID_PARAMETER);
  // 0x3FFC plus two dwords runs past the 16 KiB end of BAR 2.
  EXPECT_EQ(io_->Mem.Read(io_, EfiPciIoWidthUint32, 2, 0x3FFC, 2, words), EFI_UNSUPPORTED);
  // BAR 1 is unimplemented in this description.
  EXPECT_EQ(io_->Mem.Read(io_, EfiPciIoWidthUint32, 1, 0, 1, words), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io_->Io.Read(io_, EfiPciIoWidthUint64, 0, 0, 1, words), EFI_INVALID_PARAMETER);
  UINT8 b = 0x5A;
  // 0xFF is the last byte of the 256-byte I/O BAR, so a one-byte access there is in range.
  EXPECT_EQ(io_->Io.Write(io_, EfiPciIoWidthUint8, 0, 0xFF, 1, &b), EFI_SUCCESS);
  b = 0;
  EXPECT_EQ(io_->Io.Read(io_, EfiPciIoWidthUint8, 0, 0xFF, 1, &b), EFI_SUCCESS);
  EXPECT_EQ(b, 0x5A);
  UINT64 r = 0;
  // The masked value 1 already matches, so the poll returns at once even with a zero delay.
  EXPECT_EQ(io_->PollMem(io_, EfiPciIoWidthUint32, 2, 0x100, 0xFF, 1, 0, &r), EFI_SUCCESS);
  // 7 never matches, so the poll times out after the delay, and `r` holds the last value read, 1.
  EXPECT_EQ(io_->PollMem(io_, EfiPciIoWidthUint32, 2, 0x100, 0xFF, 7, 100, &r), EFI_TIMEOUT);
  EXPECT_EQ(r, 1u);
}

TEST_F(PciIoTest, AttributesAndBarDescriptors) {
  UINT64 supported = 0, current = 0;
  ASSERT_EQ(io_->Attributes(io_, EfiPciIoAttributeOperationSupported, 0, &supported), EFI_SUCCESS);
  // Supported attributes include every enable bit but not VGA memory, so enabling VGA memory is
  // refused.
  EXPECT_EQ(supported & EFI_PCI_DEVICE_ENABLE, static_cast<UINT64>(EFI_PCI_DEVICE_ENABLE));
  EXPECT_EQ(supported & EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY, 0u);
  EXPECT_EQ(io_->Attributes(io_, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY, nullptr),
            EFI_UNSUPPORTED);
  // Set replaces the current attributes rather than adding to them, so afterwards only memory
  // decode is on: the command register's low three bits read as memory space only.
  ASSERT_EQ(io_->Attributes(io_, EfiPciIoAttributeOperationSet, EFI_PCI_IO_ATTRIBUTE_MEMORY, nullptr), EFI_SUCCESS);
  ASSERT_EQ(io_->Attributes(io_, EfiPciIoAttributeOperationGet, 0, &current), EFI_SUCCESS);
  EXPECT_EQ(current & EFI_PCI_DEVICE_ENABLE, static_cast<UINT64>(EFI_PCI_IO_ATTRIBUTE_MEMORY));
  EXPECT_EQ(nic_->Read(PCI_COMMAND_OFFSET, 2) & 7, EFI_PCI_COMMAND_MEMORY_SPACE);
  // Get needs somewhere to store the result.
  EXPECT_EQ(io_->Attributes(io_, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);

  // Expected descriptor for each implemented BAR: resource type, prefetchable flag and address
  // granularity.
  struct Case {
    UINT8 bar;
    UINT8 resType, specific;
    UINT64 granularity;
  } cases[] = {{0, ACPI_ADDRESS_SPACE_TYPE_IO, 0, 32},
               {2, ACPI_ADDRESS_SPACE_TYPE_MEM, 0, 64},
               {4, ACPI_ADDRESS_SPACE_TYPE_MEM, EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE, 64}};
  for (const auto& c : cases) {
    VOID* res = nullptr;
    UINT64 sup = 0;
    ASSERT_EQ(io_->GetBarAttributes(io_, c.bar, &sup, &res), EFI_SUCCESS);
    auto* d = static_cast<EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR*>(res);
    // Each packed field is copied into a temporary of its own type, so `EXPECT_EQ` can take it by
    // reference.
    EXPECT_EQ(decltype(d->Desc){d->Desc}, ACPI_ADDRESS_SPACE_DESCRIPTOR);
    // 0x2B is the descriptor length without its three-byte header, as ACPI defines it for this
    // descriptor.
    EXPECT_EQ(decltype(d->Len){d->Len}, 0x2B);
    EXPECT_EQ(decltype(d->ResType){d->ResType}, c.resType);
    EXPECT_EQ(decltype(d->SpecificFlag){d->SpecificFlag}, c.specific);
    EXPECT_EQ(decltype(d->AddrSpaceGranularity){d->AddrSpaceGranularity}, c.granularity);
    EXPECT_EQ(decltype(d->AddrRangeMin){d->AddrRangeMin}, nic_->BarAddress(c.bar));
    EXPECT_EQ(decltype(d->AddrLen){d->AddrLen}, nic_->BarSize(c.bar));
    // The range maximum is inclusive: base plus length minus 1.
    EXPECT_EQ(decltype(d->AddrRangeMax){d->AddrRangeMax}, d->AddrRangeMin + d->AddrLen - 1);
    // An end tag must immediately follow the one address descriptor.
    auto* end = reinterpret_cast<EFI_ACPI_END_TAG_DESCRIPTOR*>(d + 1);
    EXPECT_EQ(decltype(end->Desc){end->Desc}, ACPI_END_TAG_DESCRIPTOR);
    // The caller owns the returned buffer; this test releases each one with `std::free`.
    std::free(res);
  }
  VOID* res = nullptr;
  // For an unimplemented BAR the call still succeeds but returns only the end tag. The supported
  // pointer may be null.
  ASSERT_EQ(io_->GetBarAttributes(io_, 1, nullptr, &res), EFI_SUCCESS) << "unused BAR: end tag only";
  EXPECT_EQ(static_cast<UINT8*>(res)[0], ACPI_END_TAG_DESCRIPTOR);
  std::free(res);
  // Index 6 is past the six BAR slots.
  EXPECT_EQ(io_->GetBarAttributes(io_, 6, nullptr, &res), EFI_UNSUPPORTED);
  EXPECT_EQ(io_->GetBarAttributes(io_, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PciIoTest, MapAndBuffersAreTracked) {
  VOID* buf = nullptr;
  // Two pages, which must be page aligned.
  ASSERT_EQ(io_->AllocateBuffer(io_, AllocateAnyPages, EfiBootServicesData, 2, &buf, 0), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buf) % 4096, 0u);
  UINTN n = 8192;
  EFI_PHYSICAL_ADDRESS dev = 0;
  VOID* map = nullptr;
  // A common-buffer mapping of the whole 8192 bytes; the device address returned equals the host
  // address.
  ASSERT_EQ(io_->Map(io_, EfiPciIoOperationBusMasterCommonBuffer, buf, &n, &dev, &map), EFI_SUCCESS);
  EXPECT_EQ(dev, reinterpret_cast<uintptr_t>(buf));
  EXPECT_EQ(io_->Unmap(io_, map), EFI_SUCCESS);
  // The mapping is tracked, so a second unmap of the same token is rejected.
  EXPECT_EQ(io_->Unmap(io_, map), EFI_INVALID_PARAMETER);
  // Freeing with a page count other than the allocation's is rejected, and the buffer stays
  // allocated for the next call.
  EXPECT_EQ(io_->FreeBuffer(io_, 1, buf), EFI_INVALID_PARAMETER) << "page count must match";
  EXPECT_EQ(io_->FreeBuffer(io_, 2, buf), EFI_SUCCESS);
  // Only boot-services data is accepted as the memory type for these buffers.
  EXPECT_EQ(io_->AllocateBuffer(io_, AllocateAnyPages, EfiLoaderData, 1, &buf, 0), EFI_INVALID_PARAMETER);
  // Attributes that do not apply to buffers, such as I/O decode, are refused.
  EXPECT_EQ(io_->AllocateBuffer(io_, AllocateAnyPages, EfiBootServicesData, 1, &buf, EFI_PCI_IO_ATTRIBUTE_IO),
            EFI_UNSUPPORTED);
}

}  // namespace

// ---------------------------------------------------------------------------
// NIC extras: the vendor MAC window, the serial number's place, the MAC child
// handle and the firmware management protocol.

namespace {

// Builds a one-port topology with a network function that has a MAC path, a serial number placed
// at 0x13C and firmware information. The function's `mac_window` is set from the JSON text given.
json NicTopology(const char* window) {
  json d = json::parse(R"x({"segments":[{"segment":0,"root_bridges":[{"uid":0,"bus":0,"devices":[
    {"bdf":"00:02.0","vendor":"0x8086","device":"0x2030","class":"0x060400","pcie":{"port_type":"root","slot":4},
     "children":[
       {"devfn":"00.0","vendor":"0x15B3","device":"0x1017","class":"0x020000","mac":"b8:59:9f:c0:10:20",
        "mac_path":true,"serial":{"value":"0x000AF7FFFE12FFFF","at":"0x13C"},
        "firmware":{"version_name":"16.35.2000 (MT)","version":"0x102307D0"},"pcie":{}}]}]}]}]})x");
  // Patched after parsing so each case can vary only the window.
  d["segments"][0]["root_bridges"][0]["devices"][0]["children"][0]["mac_window"] = json::parse(window);
  return d;
}

}  // namespace

TEST(PciNicExtras, MacWindowAnswersOnlyWhileItsSemaphoreIsHeld) {
  // Window variants: free at once, busy for three semaphore reads, or never free.
  struct Case {
    const char* window;
    int busyReads;   // semaphore reads before it is free; -1 never
  } cases[] = {{"true", 0}, {"{\"busy_polls\": 3}", 3}, {"{\"stuck\": true}", -1}};
  for (const Case& c : cases) {
    PciBus bus(NicTopology(c.window));
    PciDevice* nic = bus.FindById(0x15B3, 0x1017);
    ASSERT_NE(nic, nullptr);
    // Offset of the vendor-specific capability that serves the MAC window; zero would mean it is
    // missing.
    const uint16_t cap = nic->MacWindowOffset();
    ASSERT_NE(cap, 0);
    EXPECT_EQ(nic->Read(cap, 1), 0x09u) << "vendor-specific capability";
    // Helpers that address registers relative to the capability at 1:0.0, the function's location
    // below the port.
    auto rd = [&](uint16_t off, int w) { return bus.ConfigRead(1, 0, 0, static_cast<uint16_t>(cap + off), w); };
    auto wr = [&](uint16_t off, int w, uint32_t v) { bus.ConfigWrite(1, 0, 0, static_cast<uint16_t>(cap + off), w, v); };
    // Closed window: no MAC.
    wr(0x04, 2, 0x000F);
    // Before the semaphore is claimed, both MAC registers read as zero even with a space selected.
    EXPECT_EQ(rd(0x10, 2), 0u) << c.window;
    EXPECT_EQ(rd(0x14, 4), 0u) << c.window;
    // Reads 0x0C until it shows 0, giving up after 10 reads so a stuck window still ends the loop.
    int reads = 0;
    while (rd(0x0C, 4) != 0 && reads < 10) reads++;
    EXPECT_EQ(reads, c.busyReads < 0 ? 10 : c.busyReads) << c.window;
    // A claim with a ticket other than the last one handed out fails.
    const uint32_t ticket = rd(0x08, 4);
    // The ticket register at 0x08 hands out a ticket on each read; writing a different value into
    // 0x0C must not take the semaphore.
    wr(0x0C, 4, ticket + 5);
    EXPECT_NE(rd(0x0C, 4), ticket + 5) << c.window;
    const uint32_t again = rd(0x08, 4);
    // A fresh ticket is read, and writing it back claims the semaphore while the window is free.
    wr(0x0C, 4, again);
    // For a stuck window the claim never takes and the MAC stays hidden. The `continue` also skips
    // the reset check, which has no finite count to compare.
    if (c.busyReads < 0) {
      EXPECT_NE(rd(0x0C, 4), again) << c.window;
      EXPECT_EQ(rd(0x14, 4), 0u);
      continue;
    }
    // 0x0C now holds the ticket, so the claim took effect.
    ASSERT_EQ(rd(0x0C, 4), again) << c.window;
    // The MAC b8:59:9f:c0:10:20 is split into the first two bytes at 0x10 and the last four at
    // 0x14.
    EXPECT_EQ(rd(0x10, 2), 0xB859u);
    EXPECT_EQ(rd(0x14, 4), 0x9FC01020u);
    // Selecting space 1 hides the MAC again even while the semaphore is held.
    wr(0x04, 2, 0x0001);
    EXPECT_EQ(rd(0x14, 4), 0u) << "other address space";
    // Writing 0 releases the semaphore.
    wr(0x0C, 4, 0);
    EXPECT_EQ(rd(0x0C, 4), 0u);
    // A reset starts the busy count again.
    bus.Reset();
    // After `Reset` the semaphore must stay busy for the same number of reads as at power-on.
    int afterReset = 0;
    while (rd(0x0C, 4) != 0 && afterReset < 10) afterReset++;
    EXPECT_EQ(afterReset, c.busyReads);
  }
}

TEST(PciNicExtras, SerialPlacementMacChildAndFirmwareManagement) {
  PciBus bus(NicTopology("true"));
  PciDevice* nic = bus.FindById(0x15B3, 0x1017);
  // Device serial number capability where "at" puts it.
  EXPECT_EQ(nic->Read(0x13C, 4) & 0xFFFF, 0x0003u);
  // Writing 0x000AF7FFFE12FFFF at 0x13C puts the low dword 0xFE12FFFF at 0x140 and the high dword
  // 0x000AF7FF at 0x144.
  EXPECT_EQ(nic->Read(0x140, 4), 0xFE12FFFFu);
  EXPECT_EQ(nic->Read(0x144, 4), 0x000AF7FFu);
  // ...and the extended list still reaches it from 0x100.
  uint16_t off = 0x100;
  // Walks the extended list from 0x100, following the next field in bits 31 to 20. It stops when
  // that field drops below 0x100, which includes the terminating 0, or after 16 steps.
  bool found = false;
  for (int i = 0; i < 16 && off >= 0x100; ++i) {
    uint32_t h = nic->Read(off, 4);
    // `found` is true only if the serial number capability in the chain is the one at 0x13C.
    if ((h & 0xFFFF) == 0x0003) found = off == 0x13C;
    off = static_cast<uint16_t>(h >> 20);
  }
  EXPECT_TRUE(found);
  // Each of these placements must be refused when the bus is built.
  for (const char* bad : {"\"0x104\"", "\"0x13E\"", "\"0xFF8\""}) {
    json d = NicTopology("true");
    d["segments"][0]["root_bridges"][0]["devices"][0]["children"][0]["serial"]["at"] = json::parse(bad);
    // The constructor throws, so `b` is never used.
    EXPECT_THROW(PciBus b(d), krosim::PciConfigError) << bad;
  }

  FakeInstaller inst;
  // Enumeration installs the function handles and then the MAC child; the child is the last thing
  // installed.
  bus.Enumerate(inst.Fn());
  // The MAC child: a handle of its own after the functions.
  const auto& last = inst.entries.back();
  // The child's last installation is a device path: the function's path plus a MAC node with
  // interface type 0x1.
  EXPECT_TRUE(SameGuid(last.guid, kDevicePathGuid));
  const auto* p = static_cast<const uint8_t*>(last.iface);
  // `DevicePathSize` gives the byte length, because the interface pointer alone carries no size.
  EXPECT_EQ(PathText(std::vector<uint8_t>(p, p + DevicePathSize(p))),
            "PciRoot(0x0)/Pci(0x2,0x0)/Pci(0x0,0x0)/MAC(B8599FC01020,0x1)");
  // Firmware management on the function's own handle.
  const EFI_GUID fmpGuid = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;
  // The firmware management protocol is installed on the function's own handle, not on the MAC
  // child.
  auto* fmp = static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL*>(inst.Find(nic->Handle(), fmpGuid));
  ASSERT_NE(fmp, nullptr);
  UINTN size = 0;
  UINT32 dv = 0, pv = 0;
  UINT8 count = 0;
  UINTN dsize = 0;
  // A size of 0 gets `EFI_BUFFER_TOO_SMALL` and sets the size needed, which equals one image
  // descriptor.
  EXPECT_EQ(fmp->GetImageInfo(fmp, &size, nullptr, &dv, &count, &dsize, &pv, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR));
  std::vector<uint8_t> buf(size);
  auto* info = reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(buf.data());
  // With the right size but a null descriptor buffer, the call is refused instead of writing
  // through null.
  EXPECT_EQ(fmp->GetImageInfo(fmp, &size, nullptr, &dv, &count, &dsize, &pv, nullptr), EFI_INVALID_PARAMETER);
  // One image, whose package version and version name come from the description's `firmware`
  // entry.
  ASSERT_EQ(fmp->GetImageInfo(fmp, &size, info, &dv, &count, &dsize, &pv, nullptr), EFI_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(pv, 0x102307D0u);
  // The version name is a null-terminated UTF-16 string in the descriptor.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info->VersionName)), u"16.35.2000 (MT)");
}
