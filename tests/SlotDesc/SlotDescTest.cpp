// The slot-description classifier: its register and device-path helpers
// against a fake PCI I/O and hand-built paths, and the classification of
// every function of a booted machine whose IIO topology items a probe
// image fills.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <Library/KroRasSlotDescLib.h>

#include "Boot/BootRunner.h"
#include "Machine/Machine.h"

using krosim::BootRunner;
using krosim::Machine;
using nlohmann::json;

namespace {

struct FakePciIo {
  EFI_PCI_IO_PROTOCOL proto{};
  uint8_t cfg[256]{};

  FakePciIo() { proto.Pci.Read = &Read; }
  void Put(size_t off, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) cfg[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  static EFI_STATUS EFIAPI Read(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                UINTN Count, VOID* Buffer) {
    auto* self = reinterpret_cast<FakePciIo*>(This);
    size_t n = size_t(1) << Width;
    if (Offset % n != 0 || Offset + n * Count > sizeof self->cfg) return EFI_UNSUPPORTED;
    std::memcpy(Buffer, self->cfg + Offset, n * Count);
    return EFI_SUCCESS;
  }
};

TEST(SlotDesc, SlotNumberFromRegisters) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint16_t>> regs;   // capability pointer and headers
    uint16_t caps;
    uint32_t slotCap;
    uint16_t want;
  };
  const Case cases[] = {
      {"13-bit slot number", {{0x34, 0x40}, {0x40, 0x6001}, {0x60, 0x0010}}, 0x0142, 0x1ABCu << 19, 0x1ABC},
      {"slot not implemented", {{0x34, 0x40}, {0x40, 0x0010}}, 0x0042, 5u << 19, 265},
      {"no PCI Express capability", {{0x34, 0x40}, {0x40, 0x0001}}, 0x0142, 5u << 19, 265},
      {"list loops", {{0x34, 0x40}, {0x40, 0x4001}}, 0x0142, 5u << 19, 265},
      {"capability at the end of the space", {{0x34, 0xF0}, {0xF0, 0x0010}}, 0x0142, 0, 265},
  };
  for (const Case& c : cases) {
    FakePciIo f;
    int pcie = 0;
    for (const auto& [off, v] : c.regs) {
      f.Put(off, v, off == 0x34 ? 1 : 2);
      if (off != 0x34 && (v & 0xFF) == 0x10) pcie = off;
    }
    if (pcie != 0 && pcie + 0x18 <= 256) {
      f.Put(pcie + 2, c.caps, 2);
      f.Put(pcie + 0x14, c.slotCap, 4);
    }
    EXPECT_EQ(KroRasGetSlotNumber(&f.proto), c.want) << c.name;
  }
}

std::vector<uint8_t> PciPath(int pciNodes) {
  std::vector<uint8_t> p = {2, 1, 12, 0, 0x41, 0xD0, 0x0A, 0x03, 0, 0, 0, 0};
  for (int i = 0; i < pciNodes; ++i) {
    const uint8_t n[] = {1, 1, 6, 0, static_cast<uint8_t>(i), 0};
    p.insert(p.end(), n, n + 6);
  }
  const uint8_t end[] = {0x7F, 0xFF, 4, 0};
  p.insert(p.end(), end, end + 4);
  return p;
}

TEST(SlotDesc, DepthAndTruncation) {
  auto path = PciPath(3);
  auto* dp = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data());
  EXPECT_EQ(GetDevicePathDepth(dp), 4);
  const auto before = path;
  EXPECT_EQ(KroRasTruncateDevicePathByDepth(dp, 4), EFI_SUCCESS);
  EXPECT_EQ(path, before) << "equal depth changes nothing";
  EXPECT_EQ(KroRasTruncateDevicePathByDepth(dp, 5), EFI_INVALID_PARAMETER);
  EXPECT_EQ(path, before);
  EXPECT_EQ(KroRasTruncateDevicePathByDepth(dp, 2), EFI_SUCCESS);
  EXPECT_EQ(GetDevicePathDepth(dp), 2);
  EXPECT_EQ(std::vector<uint8_t>(path.begin(), path.begin() + 22), PciPath(1));
  // A node shorter than a header ends the count.
  std::vector<uint8_t> broken = {1, 1, 2, 0, 0x7F, 0xFF, 4, 0};
  EXPECT_EQ(GetDevicePathDepth(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(broken.data())), 0);
}

// Root bridge 0 (bus 0): host bridge; PCH-side root port without a slot ->
// endpoint. Root bridge 1: root port slot 6 -> riser 10B5:8747 (upstream,
// downstream with slot 9) -> endpoint. Root bridge 2: root port without a
// slot -> onboard endpoint; root port slot 7 -> endpoint; root port slot 3
// -> downstream port with slot 0 -> endpoint.
json Topology() {
  return json::parse(R"({"segments":[{"segment":0,"root_bridges":[
   {"uid":0,"bus":0,"devices":[
    {"bdf":"00:00.0","vendor":"0x8086","device":"0x2020","class":"0x060000"},
    {"bdf":"00:1c.0","vendor":"0x8086","device":"0xA190","class":"0x060400","pcie":{"port_type":"root"},
     "children":[{"devfn":"00.0","vendor":"0x8086","device":"0x1521","class":"0x020000","pcie":{}}]}]},
   {"uid":1,"bus":"0x10","devices":[
    {"bdf":"10:00.0","vendor":"0x8086","device":"0x2030","class":"0x060400","pcie":{"port_type":"root","slot":6},
     "children":[
      {"devfn":"00.0","vendor":"0x10B5","device":"0x8747","class":"0x060400","pcie":{"port_type":"upstream"},
       "children":[
        {"devfn":"08.0","vendor":"0x10B5","device":"0x8747","class":"0x060400",
         "pcie":{"port_type":"downstream","slot":9},
         "children":[{"devfn":"00.0","vendor":"0x8086","device":"0x1581","class":"0x020000","pcie":{}}]}]}]}]},
   {"uid":2,"bus":"0x20","devices":[
    {"bdf":"20:00.0","vendor":"0x8086","device":"0x2030","class":"0x060400","pcie":{"port_type":"root"},
     "children":[{"devfn":"00.0","vendor":"0x8086","device":"0x0A54","class":"0x010802","pcie":{}}]},
    {"bdf":"20:01.0","vendor":"0x8086","device":"0x2031","class":"0x060400","pcie":{"port_type":"root","slot":7},
     "children":[{"devfn":"00.0","vendor":"0x1000","device":"0x0014","class":"0x010400","pcie":{}}]},
    {"bdf":"20:02.0","vendor":"0x8086","device":"0x2032","class":"0x060400","pcie":{"port_type":"root","slot":3},
     "children":[
      {"devfn":"00.0","vendor":"0x1B21","device":"0x1182","class":"0x060400","pcie":{"port_type":"downstream","slot":0},
       "children":[{"devfn":"00.0","vendor":"0x1077","device":"0x2532","class":"0x0C0400","pcie":{}}]}]}]}
  ]}]})");
}

TEST(SlotDesc, ClassifiesEveryFunctionOfABootedMachine) {
  json desc = Machine::DefaultDescription();
  desc["pci"] = Topology();
  desc["boot_script"] = json::array({{{"step", "image"}, {"name", "PlatformHub"}},
                                      {{"step", "pci_enumeration"}},
                                      {{"step", "image"}, {"name", "SlotDescProbe"}},
                                      {{"step", "exit_boot_services"}}});
  auto machine = Machine::FromJson(desc, "slot description machine");
  BootRunner runner(*machine, {});
  krosim::RunResult result = runner.Run();
  ASSERT_TRUE(result.reachedHandoff);
  const std::string& log = result.boots.back().debugLog;

  const std::map<std::string, std::string> want = {
      {"PciRoot(0x0)/Pci(0x0,0x0)", "256 264"},                         // on the root bus
      {"PciRoot(0x0)/Pci(0x1C,0x0)", "257 263"},                        // root port, no slot
      {"PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)", "258 264"},           // behind the PCH-side port
      {"PciRoot(0x1)/Pci(0x0,0x0)", "257 6"},                           // slot root port
      {"PciRoot(0x1)/Pci(0x0,0x0)/Pci(0x0,0x0)", "6 263"},              // riser upstream port
      {"PciRoot(0x1)/Pci(0x0,0x0)/Pci(0x0,0x0)/Pci(0x8,0x0)", "6 9"},   // riser downstream port
      {"PciRoot(0x1)/Pci(0x0,0x0)/Pci(0x0,0x0)/Pci(0x8,0x0)/Pci(0x0,0x0)", "9 264"},
      {"PciRoot(0x2)/Pci(0x0,0x0)/Pci(0x0,0x0)", "258 264"},            // onboard port
      {"PciRoot(0x2)/Pci(0x1,0x0)/Pci(0x0,0x0)", "7 264"},
      {"PciRoot(0x2)/Pci(0x2,0x0)/Pci(0x0,0x0)", "3 263"},              // downstream port, slot 0
      {"PciRoot(0x2)/Pci(0x2,0x0)/Pci(0x0,0x0)/Pci(0x0,0x0)", "3 264"},
  };
  for (const auto& [path, expect] : want) {
    const std::string line = "SlotDescProbe " + path + " ";
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << path << "\n" << log;
    std::string got = log.substr(at + line.size());
    got = got.substr(0, got.find('\n'));
    EXPECT_EQ(got, expect) << path;
  }
}

}  // namespace
