// The PCI slot library: capability walks, slot and link registers and MAC
// nodes against a fake PCI I/O and hand-built device paths; the upstream
// slot and link-width walks in a booted machine with a riser switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>


#include <Library/BaseMemoryLib.h>
#include <Library/KroUpdatePciSlotLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Boot/BootRunner.h"
#include "Machine/Machine.h"

using krosim::BootRunner;
using krosim::Machine;
using nlohmann::json;

namespace {

// A function's configuration space behind a PCI I/O whose Pci.Read is the
// only member the library uses.
struct FakePciIo {
  EFI_PCI_IO_PROTOCOL proto{};
  uint8_t cfg[4096]{};
  bool failReads = false;

  FakePciIo() { proto.Pci.Read = &Read; }
  void Put(size_t off, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) cfg[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  static EFI_STATUS EFIAPI Read(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                UINTN Count, VOID* Buffer) {
    auto* self = reinterpret_cast<FakePciIo*>(This);
    if (self->failReads) return EFI_DEVICE_ERROR;
    size_t n = size_t(1) << Width;
    if (Offset % n != 0 || Offset + n * Count > sizeof self->cfg) return EFI_UNSUPPORTED;
    std::memcpy(Buffer, self->cfg + Offset, n * Count);
    return EFI_SUCCESS;
  }
};

// Capability list: power management at 0x40, PCI Express at 0x60 with the
// given slot capabilities and link capabilities.
void AddPcie(FakePciIo& f, uint32_t slotCap, uint32_t linkCap) {
  f.Put(0x34, 0x40, 1);
  f.Put(0x40, 0x6001, 2);
  f.Put(0x60, 0x0010, 2);
  f.Put(0x60 + 0x0C, linkCap, 4);
  f.Put(0x60 + 0x14, slotCap, 4);
}

TEST(PciSlotLib, CapabilityWalks) {
  {
    FakePciIo f;
    AddPcie(f, 0, 0);
    EXPECT_EQ(FindPciCapability(&f.proto, 0x10), 0x60);
    EXPECT_EQ(FindPciCapability(&f.proto, 0x01), 0x40);
    EXPECT_EQ(FindPciCapability(&f.proto, 0x05), 0);
  }
  // Lists that never reach the PCI Express capability: the walk must end.
  const std::vector<std::pair<const char*, std::vector<std::pair<int, uint16_t>>>> broken = {
      {"points to itself", {{0x34, 0x40}, {0x40, 0x4001}}},
      {"two-entry cycle", {{0x34, 0x40}, {0x40, 0x8001}, {0x80, 0x4005}}},
      {"unaligned pointer", {{0x34, 0x41}, {0x41, 0x0010}}},
      {"pointer into the header", {{0x34, 0x20}, {0x20, 0x0010}}},
      {"unaligned next", {{0x34, 0x40}, {0x40, 0x6201}, {0x62, 0x0010}}},
  };
  for (const auto& [name, regs] : broken) {
    FakePciIo f;
    for (const auto& [off, v] : regs) f.Put(off, v, off == 0x34 ? 1 : 2);
    EXPECT_EQ(FindPciCapability(&f.proto, 0x10), 0) << name;
    EXPECT_EQ(GetSlotNumberFromSlotCap(&f.proto), 0xFFFF) << name;
    EXPECT_EQ(GetPCIeMaxLane(&f.proto), 0) << name;
  }
  FakePciIo failing;
  AddPcie(failing, 0, 0);
  failing.failReads = true;
  EXPECT_EQ(FindPciCapability(&failing.proto, 0x10), 0);
  EXPECT_EQ(FindPciCapability(nullptr, 0x10), 0);
}

TEST(PciSlotLib, SlotNumberAndMaxLane) {
  struct Case {
    uint32_t slotCap, linkCap;
    uint16_t slot;
    uint8_t lanes;
  };
  const Case cases[] = {
      {5u << 19, 0x00000103u | (16u << 4), 5, 16},
      {(0x1ABu << 19) | 0x60, 8u << 4, 0xAB, 8},  // 13-bit number: the low 8 bits
      {0x1FFFu << 19, 0x3Fu << 4, 0xFF, 63},
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FakePciIo f;
    AddPcie(f, c.slotCap, c.linkCap);
    EXPECT_EQ(GetSlotNumberFromSlotCap(&f.proto), c.slot) << std::hex << c.slotCap;
    EXPECT_EQ(GetPCIeMaxLane(&f.proto), c.lanes) << std::hex << c.linkCap;
  }
  FakePciIo conventional;
  EXPECT_EQ(GetSlotNumberFromSlotCap(&conventional.proto), 0xFFFF);
  EXPECT_EQ(GetSlotNumberFromSlotCap(nullptr), 0xFFFF);
  EXPECT_EQ(GetPCIeMaxLane(nullptr), 0);
}

std::vector<uint8_t> Node(uint8_t type, uint8_t sub, std::vector<uint8_t> body, int length = -1) {
  std::vector<uint8_t> n = {type, sub, 0, 0};
  n.insert(n.end(), body.begin(), body.end());
  uint16_t len = length < 0 ? static_cast<uint16_t>(n.size()) : static_cast<uint16_t>(length);
  n[2] = static_cast<uint8_t>(len);
  n[3] = static_cast<uint8_t>(len >> 8);
  return n;
}

std::vector<uint8_t> Path(std::initializer_list<std::vector<uint8_t>> nodes) {
  std::vector<uint8_t> p;
  for (const auto& n : nodes) p.insert(p.end(), n.begin(), n.end());
  const uint8_t end[] = {0x7F, 0xFF, 4, 0};
  p.insert(p.end(), end, end + 4);
  return p;
}

// Boot services over a few handles: HandleProtocol for device paths and
// PCI I/O, LocateDevicePath by the longest first instance that prefixes
// the path (as the simulator's core answers it).
struct FakeHandle {
  std::vector<uint8_t> path;
  EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
};
std::vector<FakeHandle>* gFakeHandles;

size_t FirstInstance(const uint8_t* p) {
  size_t size = 0;
  while (p[size] != 0x7F) size += p[size + 2] | p[size + 3] << 8;
  return size;
}

EFI_STATUS EFIAPI FakeHandleProtocol(EFI_HANDLE Handle, EFI_GUID* Guid, VOID** Interface) {
  *Interface = nullptr;
  for (FakeHandle& h : *gFakeHandles) {
    if (&h != Handle) continue;
    if (CompareGuid(Guid, &gEfiDevicePathProtocolGuid)) *Interface = h.path.data();
    if (CompareGuid(Guid, &gEfiPciIoProtocolGuid)) *Interface = h.pciIo;
    return *Interface != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI FakeLocateDevicePath(EFI_GUID*, EFI_DEVICE_PATH_PROTOCOL** Path, EFI_HANDLE* Device) {
  auto* source = reinterpret_cast<uint8_t*>(*Path);
  FakeHandle* best = nullptr;
  size_t bestSize = 0;
  for (FakeHandle& h : *gFakeHandles) {
    size_t size = FirstInstance(h.path.data());
    if (size <= FirstInstance(source) && std::memcmp(h.path.data(), source, size) == 0 &&
        (best == nullptr || size > bestSize)) {
      best = &h;
      bestSize = size;
    }
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  *Device = best;
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(source + bestSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID** Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI FakeFreePool(VOID* Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

TEST(PciSlotLib, ParentIsNeverTheHandleItself) {
  // A root port in slot 4 and a card below it whose path holds its own
  // first instance twice: cut back to that instance, the path names the
  // card itself, which is no parent; the walks go on to the port.
  const std::vector<uint8_t> acpi = {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  const std::vector<uint8_t> port = Path({Node(2, 1, acpi), Node(1, 1, {0, 1})});
  std::vector<uint8_t> card = Path({Node(2, 1, acpi), Node(1, 1, {0, 1}), Node(1, 1, {0, 0})});
  card[card.size() - 3] = 0x01;  // the end node ends an instance
  const std::vector<uint8_t> again = card;
  card.insert(card.end(), again.begin(), again.end());
  card[card.size() - 3] = 0xFF;
  FakePciIo portIo;
  AddPcie(portIo, 4u << 19, 0x81);
  portIo.Put(0x0E, 1, 1);          // a bridge
  portIo.Put(0x62, 0x0142, 2);     // root port with a slot
  portIo.Put(0x60 + 0x12, 0x81, 2);  // x8
  std::vector<FakeHandle> handles(2);
  handles[0].path = port;
  handles[0].pciIo = &portIo.proto;
  handles[1].path = card;
  gFakeHandles = &handles;
  EFI_BOOT_SERVICES bs{};
  bs.HandleProtocol = FakeHandleProtocol;
  bs.LocateDevicePath = FakeLocateDevicePath;
  bs.AllocatePool = FakeAllocatePool;
  bs.FreePool = FakeFreePool;
  struct Restore {
    EFI_BOOT_SERVICES* saved = gBS;
    ~Restore() { gBS = saved; }
  } restore;
  gBS = &bs;
  EFI_HANDLE parent = nullptr;
  EXPECT_EQ(GetParentHandle(&handles[1], &parent), EFI_SUCCESS);
  // (A card that were its own parent would keep the walks below going.)
  ASSERT_EQ(parent, &handles[0]);
  UINT16 slot = 0xEEEE;
  GetUpstreamSlotNumber(&handles[1], &slot);
  EXPECT_EQ(slot, 4);
  UINT8 width = 0xEE;
  GetUpstreamLinkWidth(&handles[1], &width);
  EXPECT_EQ(width, 8);
}

TEST(PciSlotLib, MacAddressNodes) {
  std::vector<uint8_t> mac(32, 0);
  const uint8_t addr[6] = {0x00, 0x0A, 0xF7, 0x12, 0xFF, 0xFF};
  std::memcpy(mac.data(), addr, 6);
  std::vector<uint8_t> macBody = mac;
  macBody.push_back(0x01);  // interface type
  const auto pci = Node(1, 1, {0, 0x1C});
  const auto acpi = Node(2, 1, {0x41, 0xD0, 0x0A, 0x03, 0, 0, 0, 0});

  struct Case {
    const char* name;
    std::vector<uint8_t> path;
    bool found;
  };
  std::vector<Case> cases = {
      {"MAC node last", Path({acpi, pci, Node(3, 11, macBody)}), true},
      {"MAC node alone", Path({Node(3, 11, macBody)}), true},
      {"MAC node not last", Path({acpi, Node(3, 11, macBody), pci}), false},
      {"no MAC node", Path({acpi, pci}), false},
      {"end node only", Path({}), false},
      {"MAC node shorter than its address", Path({acpi, Node(3, 11, {0x00, 0x0A, 0xF7, 0x12, 0xFF, 0xFF})}), false},
      {"other messaging node", Path({acpi, Node(3, 12, std::vector<uint8_t>(23, 0))}), false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(32, 0xAA);
    auto path = c.path;
    // Guard bytes after the path: a short node must not be read past.
    path.resize(path.size() + 64, 0xCC);
    EXPECT_EQ(GetMacAddressFromDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), out.data()),
              c.found ? TRUE : FALSE)
        << c.name;
    if (c.found) EXPECT_EQ(out, mac) << c.name;
  }
  // A node whose length is below a header would never advance.
  std::vector<uint8_t> zeroLen = {3, 11, 0, 0, 0x7F, 0xFF, 4, 0};
  uint8_t out[32];
  EXPECT_FALSE(GetMacAddressFromDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(zeroLen.data()), out));
  auto good = Path({Node(3, 11, macBody)});
  EXPECT_FALSE(GetMacAddressFromDevicePath(nullptr, out));
  EXPECT_FALSE(GetMacAddressFromDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(good.data()), nullptr));
}

// Root bridge 0: host bridge; root port slot 6 -> riser switch 10B5:8747
// (upstream port, downstream port with slot 9 of its own) -> two-function
// 8086:1581; root port without a slot -> endpoint; root port slot 7 ->
// downstream port with slot number 0 -> endpoint; root port slot 3 -> a
// 10B5:8624 switch (link width skipped) -> endpoint.
json SlotTopology() {
  return json::parse(R"({"segments":[{"segment":0,"root_bridges":[{"uid":0,"bus":0,"devices":[
    {"bdf":"00:00.0","vendor":"0x8086","device":"0x2020","class":"0x060000"},
    {"bdf":"00:01.0","vendor":"0x8086","device":"0x2030","class":"0x060400",
     "pcie":{"port_type":"root","slot":6,"link_width":16,"max_link_width":16},
     "children":[
      {"devfn":"00.0","vendor":"0x10B5","device":"0x8747","class":"0x060400","subsystem_vendor":"0x1234",
       "pcie":{"port_type":"upstream"},
       "children":[
        {"devfn":"08.0","vendor":"0x10B5","device":"0x8747","class":"0x060400",
         "pcie":{"port_type":"downstream","slot":9,"link_width":8,"max_link_width":8},
         "children":[
          {"devfn":"00.0","vendor":"0x8086","device":"0x1581","class":"0x020000","pcie":{}},
          {"devfn":"00.1","vendor":"0x8086","device":"0x1581","class":"0x020000","pcie":{}}]}]}]},
    {"bdf":"00:02.0","vendor":"0x8086","device":"0x2031","class":"0x060400",
     "pcie":{"port_type":"root","link_width":4,"max_link_width":4},
     "children":[{"devfn":"00.0","vendor":"0x8086","device":"0x0A54","class":"0x010802","pcie":{}}]},
    {"bdf":"00:03.0","vendor":"0x8086","device":"0x2032","class":"0x060400",
     "pcie":{"port_type":"root","slot":7,"link_width":8},
     "children":[
      {"devfn":"00.0","vendor":"0x1B21","device":"0x1182","class":"0x060400",
       "pcie":{"port_type":"downstream","slot":0,"link_width":2},
       "children":[{"devfn":"00.0","vendor":"0x1000","device":"0x0014","class":"0x010400","pcie":{}}]}]},
    {"bdf":"00:04.0","vendor":"0x8086","device":"0x2033","class":"0x060400",
     "pcie":{"port_type":"root","slot":3,"link_width":8},
     "children":[
      {"devfn":"00.0","vendor":"0x10B5","device":"0x8624","class":"0x060400",
       "pcie":{"port_type":"downstream","link_width":4},
       "children":[{"devfn":"00.0","vendor":"0x1077","device":"0x2532","class":"0x0C0400","pcie":{}}]}]}
  ]}]}]})");
}

TEST(PciSlotLib, UpstreamSlotAndWidthInBootedMachine) {
  json desc = Machine::DefaultDescription();
  desc["pci"] = SlotTopology();
  desc["boot_script"] = json::array({{{"step", "pci_enumeration"}},
                                      {{"step", "image"}, {"name", "PciSlotProbe"}},
                                      {{"step", "exit_boot_services"}}});
  auto machine = Machine::FromJson(desc, "slot machine");
  BootRunner runner(*machine, {});
  krosim::RunResult result = runner.Run();
  ASSERT_TRUE(result.reachedHandoff);
  const std::string& log = result.boots.back().debugLog;

  // path -> expected "slot S width W"
  const std::map<std::string, std::string> want = {
      {"PciRoot(0x0)/Pci(0x0,0x0)", "slot 0xEEEE width 0"},                  // no bridge above: untouched
      {"PciRoot(0x0)/Pci(0x1,0x0)", "slot 0xEEEE width 0"},                  // root port itself
      {"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)", "slot 0x6 width 16"},       // riser upstream port
      {"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Pci(0x8,0x0)", "slot 0x6 width 16"},
      {"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Pci(0x8,0x0)/Pci(0x0,0x0)", "slot 0x6 width 8"},
      {"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Pci(0x8,0x0)/Pci(0x0,0x1)", "slot 0x6 width 8"},
      {"PciRoot(0x0)/Pci(0x2,0x0)/Pci(0x0,0x0)", "slot 0x0 width 4"},       // no slot implemented
      {"PciRoot(0x0)/Pci(0x3,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0)", "slot 0x7 width 2"},  // slot 0 goes on
      {"PciRoot(0x0)/Pci(0x4,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0)", "slot 0x3 width 8"},  // 8624 skipped for width
  };
  for (const auto& [path, expect] : want) {
    const std::string line = "Probe " + path + " slot";
    size_t at = log.find(line + " ");
    ASSERT_NE(at, std::string::npos) << path << "\n" << log;
    std::string got = log.substr(at + 6 + path.size() + 1);
    got = got.substr(0, got.find(" maxlane"));
    EXPECT_EQ(got, expect) << path;
  }
  EXPECT_NE(log.find("Probe PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0)/Pci(0x8,0x0) slot 0x6 width 16 maxlane 8 own 0x9"),
            std::string::npos);
}

}  // namespace
