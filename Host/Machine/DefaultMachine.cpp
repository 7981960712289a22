// The built-in machine: the team's four-socket Purley server. This function
// is the only definition of the default machine; `krosim --print-machine`
// shows it as JSON.
#include <cstdio>
#include <string>
#include <vector>

#include "Machine/HiiDatabase.h"
#include "Machine/Machine.h"
#include "Machine/PciBus.h"

namespace krosim {

namespace {

using nlohmann::json;

json Pcd(const char* name, int token, const char* type, json value, int maxSize = 0) {
  json j = {{"name", name}, {"token", token}, {"type", type}, {"value", value}};
  if (maxSize) j["max_size"] = maxSize;
  return j;
}

json Var(const char* name, const char* guid, int size) {
  return {{"name", name}, {"guid", guid}, {"attributes", 7}, {"data", ""}, {"size", size}};
}

std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

std::string LittleEndianHex(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>((v >> (8 * i)) & 0xFF));
    out += b;
  }
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

json Field(int offset, int width, uint64_t value) {
  return {{"offset", offset}, {"width", width}, {"value", value}};
}

// The boot screen (EarlyLogo, BootProgressScreen): its PCDs and a firmware
// volume with the early-logo files by OEM flag and the diagnostic badge
// (raw sections; bitmaps made by tests/data/logos/make-screen-logos.py).
void AddBootScreen(json& d) {
  for (json pcd : {Pcd("PcdProgressCount", 100, "UINT32", 0),
                   Pcd("PcdNextTextRow", 101, "UINT16", 12),
                   Pcd("PcdZmcLanChannel1", 102, "UINT8", 1),
                   Pcd("PcdZmcLanChannel2", 103, "UINT8", 8),
                   // ECAM offset of the display 1A03:2000 (bus 3 after the
                   // power-on bus numbering: 00:1c.4 -> 2, ASPEED bridge -> 3).
                   Pcd("PcdVgaCfgAddress", 104, "UINT32", "0x300000"),
                   Pcd("PcdEarlyLogoShown", 105, "UINT32", 0),
                   Pcd("PcdEarlyLogoSkip", 106, "UINT8", 0)}) {
    d["pcds"].push_back(pcd);
  }
  struct Logo {
    const char* guid;
    const char* file;
  };
  const Logo logos[] = {
      {"B976FAA2-6181-41FA-A9BC-5AD54B8E02F5", "screen-oem-0.bmp"},   // OEM flags 0..2
      {"09104A1D-7160-418B-85D8-F5BCAB2F0C72", "screen-oem-3.bmp"},   // 3..30
      {"7FA4CE46-DD21-43E3-A4D3-F6D9D2B42402", "screen-oem-31.bmp"},
      {"4561FD1B-7C66-4E4B-ADD7-959CC1518E8E", "screen-oem-32.bmp"},
      {"D7F28F02-2E31-43F5-B488-2137EA1DB5C7", "screen-oem-35.bmp"},
      {"8B32FD7F-CE3B-4537-8D7D-0B520BF2B1EB", "screen-oem-37.bmp"},  // 37, 38
      {"713EEAE3-9497-4B4C-BDAD-20487D35DAC5", "screen-oem-33.bmp"},  // 33, 34, 36, 39, 40
      {"AADC71D1-D5F7-4572-BD71-E24BFF4277A7", "screen-badge.bmp"},   // diagnostic badge
  };
  json files = json::array();
  for (const Logo& l : logos) {
    files.push_back({{"guid", l.guid}, {"type", "freeform"},
                     {"sections", json::array({{{"type", "raw"}, {"file", std::string("tests/data/logos/") + l.file}}})}});
  }
  d["firmware_volumes"].push_back(
      {{"name", "boot-screen"}, {"guid", "5C3A7E21-9B4D-4E8F-A16C-2D7B9E0F4A53"}, {"files", files}});
}

// The memory initialisation's memory map HOB (data after the 24-byte GUID
// HOB header; "HOB" offsets below count from the header's start):
// size in 64 MB units at data +0x10, the DDR speed word at data +0x14;
// HOB bytes 0x33 and 0x43; per socket s the enabled byte at
// 0xC69 + s x 0x1965; per DIMM (D = s x 0x1965 + channel x 0x271 +
// DIMM x 0xD9) present 0x15A7 + D, kind 0x15AE + D, a 32-bit word at
// 0x15BA + D, bytes 0x15BE + D and 0x15BF + D.
std::string MemoryMapHobData(uint64_t totalBytes) {
  constexpr size_t kHeader = 24;
  std::vector<uint8_t> data(0x6F00 - kHeader, 0);
  auto put = [&](size_t hobOffset, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) data[hobOffset - kHeader + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(kHeader + 0x10, (totalBytes >> 20) / 64, 4);
  put(kHeader + 0x14, 2933, 2);
  put(0x33, 0x12, 1);
  put(0x43, 0x01, 1);
  const uint8_t kinds[] = {2, 4, 11, 13};
  for (int s = 0; s < 4; s++) {
    put(0xC69 + s * 0x1965, 1, 1);
    for (int ch = 0; ch < 6; ch++) {
      for (int d = 0; d < 2; d++) {
        const size_t D = s * 0x1965 + ch * 0x271 + d * 0xD9;
        put(0x15A7 + D, 1, 1);
        put(0x15AE + D, kinds[(ch * 2 + d) % 4], 1);
        put(0x15BE + D, 0x40 + ch, 1);
        put(0x15BF + D, 0x80 + d, 1);
      }
    }
  }
  put(0x15BA + 1 * 0x1965 + 2 * 0x271, 0x00010001, 4);  // socket 1, channel 2, DIMM 0
  std::string hex;
  for (uint8_t b : data) {
    char t[3];
    std::snprintf(t, sizeof t, "%02X", b);
    hex += t;
  }
  return hex;
}

}  // namespace

nlohmann::json Machine::DefaultDescription() {
  json d;
  d["name"] = "Kro 4S Purley server";
  d["rtc"] = {{"time", "2026-12-15T08:00:00"}};

  // A 16 MiB BIOS flash part with the default regions (docs/flash.md).
  d["flash"] = {{"size", "0x1000000"}};

  // What the BIOS's Redfish and setup components leave for the agent: the
  // three export texts (sent to the BMC) and two dynamic form sets.
  d["redfish_export"] = {{"index", "tests/data/redfish/Index.txt"},
                         {"index_send", true},
                         {"index_send_status", "success"},
                         {"attribute_registry", "tests/data/redfish/BiosAttributeRegistry.txt"},
                         {"attribute_registry_send", true},
                         {"attribute_registry_send_status", "success"},
                         {"index_sd", "tests/data/redfish/IndexSD.txt"}};
  d["dynamic_form_sets"] = json::array({{{"title", "Socket Configuration"}, {"key", "0x1000"}, {"value", 1}},
                                        {{"title", "Server Mgmt"}, {"key", "0x1000"}, {"value", 2}}});

  d["pcds"] = json::array({
      Pcd("PcdKroBootMode", 1, "UINT8", 1),
      Pcd("PcdOemFlag", 2, "UINT8", 0),
      Pcd("PcdCustomId", 3, "UINT8", 0),
      Pcd("PcdProductLine", 4, "UINT8", 2),
      Pcd("PcdProductGen", 5, "UINT8", 5),
      Pcd("PcdServerId", 6, "UINT8", "0x0C"),
      Pcd("PcdBoardId", 7, "UINT8", "0x21"),
      Pcd("PcdBoardType", 8, "UINT8", 1),
      Pcd("PcdCpuPresentBitmap", 9, "UINT8", "0x0F"),
      Pcd("PcdPxeCtrlSupport", 10, "UINT8", 1),
      Pcd("PcdBiosVersionString", 11, "POINTER", "KRO4S.5.21.0103", 64),
      Pcd("PcdBiosVersionNumber", 12, "POINTER", "5.21", 32),
      Pcd("PcdZmcBondMode", 13, "UINT8", 0),
      Pcd("PcdZmcPortCfgA", 14, "UINT8", 1),
      Pcd("PcdZmcPortCfgB", 15, "UINT8", 0),
      Pcd("PcdVgaMemBase", 16, "UINT32", "0x90000000"),
      Pcd("PcdVgaMemSize", 17, "UINT32", "0x01000000"),
      Pcd("PcdDebugMode", 18, "UINT8", 0),
      Pcd("PcdPowerOnTime", 19, "UINT32", "0x00000000"),
      Pcd("PcdReadyToBootSignaled", 20, "BOOLEAN", false),
      Pcd("PcdPciExpressBaseAddress", 21, "UINT64", "0x80000000"),
      Pcd("PcdProjectName", 22, "POINTER", "KR4180", 128),
      Pcd("PcdPlatformByte0", 23, "UINT8", "0x01"),
      Pcd("PcdPlatformByte1", 24, "UINT8", "0x00"),
      Pcd("PcdPlatformByte2", 25, "UINT8", "0x02"),
      Pcd("PcdPlatformByte3", 26, "UINT8", "0x00"),
      Pcd("PcdOrgDiagFlag", 27, "UINT32", 0),
      Pcd("PcdPlatformText1", 28, "POINTER", "Kro KR4180 4S server", 128),
      Pcd("PcdPlatformText2", 29, "POINTER", "Purley", 128),
      Pcd("PcdProductName", 30, "POINTER", json::object({{"ucs2", "KR4180 4S Purley Server"}}), 128),
  });
  // Inventory reports to the BMC (BmcInventorySync): tokens 200..219.
  for (json pcd : {Pcd("PcdBiosVersionExtra0", 200, "UINT8", "0x11"), Pcd("PcdBiosVersionExtra1", 201, "UINT8", "0x22"),
                   Pcd("PcdBiosVersionExtra2", 202, "UINT8", "0x00"), Pcd("PcdBiosVersionExtra3", 203, "UINT8", "0x7F"),
                   Pcd("PcdNvramChecksumErrorMask", 204, "UINT8", 0), Pcd("PcdToken239", 221, "UINT32", 25)}) {
    d["pcds"].push_back(pcd);
  }
  // Boot mode and setup policy, provisioning-tool launcher.
  for (json pcd : {Pcd("PcdKestlDisabled", 300, "UINT8", 0), Pcd("PcdKroPasswordClear", 301, "UINT8", 0),
                   Pcd("PcdKestlOptionEnabled", 302, "UINT8", 0), Pcd("PcdKestlOption", 303, "UINT8", 0),
                   Pcd("PcdKestlDiskDetached", 304, "UINT8", 0)}) {
    d["pcds"].push_back(pcd);
  }
  // The dual-SD module's USB port switch (DualSdConfig sets it when no card is present).
  d["pcds"].push_back(Pcd("KroPcdDisableDsdUsbPort", 340, "BOOLEAN", false));
  for (int s = 0; s < 8; s++) {  // processor PPINs, tokens 205..220
    const std::string n = std::to_string(s);
    d["pcds"].push_back(Pcd(("PcdProcessorPpinHigh" + n).c_str(), 205 + 2 * s, "UINT32", Hex(0x1C0DE000u + s)));
    d["pcds"].push_back(Pcd(("PcdProcessorPpinLow" + n).c_str(), 206 + 2 * s, "UINT32", Hex(0x5EED0000u + 0x111u * s)));
  }

  // Setup byte 0x150: boot mode 1 (UEFI), as PcdKroBootMode.
  json setup = Var("Setup", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", 403);
  setup["data"] = std::string(2 * 0x150, '0') + "01";
  // NetworkStackVar byte 1: the network stack's IPv4 PXE support.
  json networkStack = Var("NetworkStackVar", "D1405D16-7AFC-4695-BB12-41459D3695A2", 11);
  networkStack["data"] = "0001";
  d["variables"] = json::array({
      setup,
      Var("SetupItemsCtrl", "22CE50F9-7F0F-4F31-98C1-DDE9EB4BE650", 91),
      Var("AMITSESetup", "C811FA38-42C8-4579-A9BB-60E94EDDFB34", 0xF1),
      Var("SocketMemoryConfig", "98CF19ED-4109-4681-B79D-9196757C7824", 486),
      networkStack,
  });
  // The memory test's settings (platform setup, common reference-code
  // configuration).
  d["variables"].push_back(Var("IntelSetup", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", 490));
  d["variables"].push_back(Var("SocketCommonRcConfig", "4402CA38-808F-4279-BCEC-5BAF8D59092F", 20));
  // Inventory reports: the TPM-present byte (8) is kept in this one.
  d["variables"].push_back(Var("SocketProcessorCoreConfig", "07013588-C789-4E12-A7C3-88FAFAE79F7C", 122));
  // The platform language ("en-US"), which HII strings are read in.
  d["variables"].push_back({{"name", "PlatformLang"}, {"guid", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
                            {"attributes", 7}, {"data", "656E2D555300"}});
  // Setup forms of the HII database (docs/hii.md).
  d["hii"] = HiiBuilder::DefaultSection();
  // The boot manager's boot options: an active group header and its member,
  // a hidden entry and an inactive one.
  d["boot_options"] = json::array({
      {{"description", "UEFI OS"}, {"attributes", 1}, {"group", 1}, {"group_header", true}},
      {{"description", "UEFI OS (Disk 0)"}, {"attributes", 1}, {"group", 1}},
      {{"description", "UEFI Shell"}, {"attributes", 9}, {"group", 2}},
      {{"description", "UEFI PXE IPv4"}, {"attributes", 0}, {"group", 3}},
  });
  // A TPM answers at 0xFED40000 (locality-0 access register).
  d["tpm"] = {{"present", true}, {"access", "0xA1"}};
  // PCH: the password-clear jumper (GPIO group 2 pad 8) open (high), and
  // the PCH reset protocol.
  d["chipset"] = {{"gpio", json::array({{{"group", 2}, {"pad", 8}, {"level", 1}}})}, {"pch_reset", true}};

  const uint64_t dimmBytes = 32ull << 30;
  const uint64_t totalBytes = 48 * dimmBytes;
  d["hobs"] = json::array({
      {{"type", "handoff"}, {"boot_mode", 0}},
      {{"type", "cpu"}, {"memory_bits", 46}, {"io_bits", 16}},
      {{"type", "resource"}, {"resource_type", "system_memory"}, {"attributes", 7},
       {"start", "0x0"}, {"length", "0x40000000"}},
      {{"type", "resource"}, {"resource_type", "system_memory"}, {"attributes", 7},
       {"start", "0x42000000"}, {"length", "0x3E000000"}},
      {{"type", "resource"}, {"resource_type", "system_memory"}, {"attributes", 7},
       {"start", "0x100000000"}, {"length", Hex(totalBytes - 0x80000000ull)}},
      {{"type", "resource"}, {"resource_type", "mmio"}, {"attributes", 1},
       {"start", "0x80000000"}, {"length", "0x10000000"}},
      {{"type", "resource"}, {"resource_type", "mmio"}, {"attributes", 1},
       {"start", "0xFED40000"}, {"length", "0x5000"}},
      // Memory map of the memory initialisation: MemoryMapHobData().
      {{"type", "guid"}, {"guid", "F8870015-6994-4B98-95A2-BD56DA91C07F"},
       {"data", MemoryMapHobData(totalBytes)}},
      // Processor information: per-socket core bitmaps at +0x6F8 (24 cores)
      // and thread bitmaps at +0x708 (48 threads as two 24-bit halves).
      {{"type", "guid"}, {"guid", "7FF396A1-EE7D-431E-BA53-8FCA127C44C0"},
       {"data", std::string(0x6F8 * 2, '0') + Repeat(LittleEndianHex(0x00FFFFFF, 4), 4) +
                    Repeat(LittleEndianHex(0x00FFFFFF, 4), 4)}},
  });

  // What the memory initialisation hands over besides the raw HOBs above:
  // every DIMM of the SMBIOS table present, made by Samsung, no DIMM test
  // run (docs/machine.md, "memory_init").
  json dimms = json::array();
  for (int s = 0; s < 4; s++)
    for (int ch = 0; ch < 6; ch++)
      for (int m = 0; m < 2; m++)
        dimms.push_back({{"socket", s}, {"channel", ch}, {"dimm", m}, {"maker", "samsung"}});
  d["memory_init"] = {
      {"tests", {{"hynix", false}, {"samsung", false}, {"micron", false}, {"spd", false}}},
      {"sockets", json::array({true, true, true, true})},
      {"dimms", dimms},
  };
  // The platform firmware's JSON processing protocol.
  d["json_protocol"] = {{"absent", false}};

  d["cmos"] = {{"upper", {{"0x54", 0}, {"0x55", 0}, {"0x56", 0}}}};

  // The memory the simulated firmware allocates from: 8 GiB, of which
  // boot-services pool and pages may hold half at a time.
  d["memory"] = {
      {"size", Hex(Machine::kDefaultMemorySize)},
      {"boot_services", Hex(Machine::kDefaultMemorySize / 2)},
      {"areas", json::array({
                    {{"name", "debug-log-live"}, {"base", "0x40000000"}, {"size", "0x1000000"}},
                    {{"name", "debug-log-saved"}, {"base", "0x41000000"}, {"size", "0x1000000"}},
                })},
      {"device_space", json::array({
                           {{"name", "pci-and-platform"}, {"base", "0x80000000"}, {"size", "0x80000000"}},
                       })},
  };

  // SMBIOS: BIOS, system, board, chassis, four processors, the memory array
  // and 48 DIMMs (4 sockets x 6 channels x 2 slots, 32 GiB each).
  json recs = json::array();
  recs.push_back({{"type", 0}, {"handle", 0}, {"length", 0x18},
                  {"fields", {Field(4, 1, 1), Field(5, 1, 2), Field(6, 2, 0xF000), Field(8, 1, 3),
                              Field(9, 1, 0xFF), Field(0x0A, 8, 0x08), Field(0x14, 1, 5), Field(0x15, 1, 21)}},
                  {"strings", {"Kro", "5.21.0103", "12/01/2026"}}});
  recs.push_back({{"type", 1}, {"handle", 1}, {"length", 0x1B},
                  {"fields", {Field(4, 1, 1), Field(5, 1, 2), Field(6, 1, 3), Field(7, 1, 4), Field(0x18, 1, 6),
                              Field(0x19, 1, 5), Field(0x1A, 1, 6)}},
                  {"strings", {"Kro", "KR4180", "V1.0", "KR4180-0001", "KR4180", "Purley"}}});
  recs.back()["fields"].push_back(Field(8, 8, 0x4AD2C8E1B3F07A51ull));
  recs.back()["fields"].push_back(Field(0x10, 8, 0x9C3E7D1F20A4B865ull));
  recs.push_back({{"type", 2}, {"handle", 2}, {"length", 0x0F},
                  {"fields", {Field(4, 1, 1), Field(5, 1, 2), Field(6, 1, 3), Field(7, 1, 4), Field(9, 1, 1),
                              Field(0x0B, 2, 3), Field(0x0D, 1, 0x0A)}},
                  {"strings", {"Kro", "BC13PRL", "V1.0", "BC13PRL-0001"}}});
  recs.push_back({{"type", 3}, {"handle", 3}, {"length", 0x0D},
                  {"fields", {Field(4, 1, 1), Field(5, 1, 0x17), Field(6, 1, 2), Field(7, 1, 3), Field(9, 1, 3),
                              Field(0x0A, 1, 3), Field(0x0B, 1, 3), Field(0x0C, 1, 3)}},
                  {"strings", {"Kro", "V1.0", "CH-0001"}}});
  for (int s = 0; s < 4; s++) {
    recs.push_back({{"type", 4}, {"handle", 0x10 + s}, {"length", 0x30},
                    {"fields", {Field(4, 1, 1), Field(5, 1, 3), Field(6, 1, 0xB3), Field(7, 1, 2),
                                Field(8, 8, 0xBFEBFBFF00050654ull), Field(0x10, 1, 3), Field(0x12, 2, 100),
                                Field(0x14, 2, 4000), Field(0x16, 2, 2500), Field(0x18, 1, 0x41),
                                Field(0x19, 1, 0x3F), Field(0x1A, 2, 0x70 + 3 * s), Field(0x1C, 2, 0x71 + 3 * s),
                                Field(0x1E, 2, 0x72 + 3 * s), Field(0x23, 1, 24), Field(0x24, 1, 24),
                                Field(0x25, 1, 48), Field(0x26, 2, 0xEC), Field(0x28, 2, 0xB3)}},
                    {"strings", {"Processor " + std::to_string(s + 1), "Intel(R) Corporation",
                                 "Intel(R) Xeon(R) Gold 6248 CPU @ 2.50GHz"}}});
  }
  // Caches of each processor (type 7, handles 0x70 + 3 x socket + level - 1):
  // L1 1536 KB, L2 24 MB, L3 35.75 MB (64 KB granularity).
  for (int s = 0; s < 4; s++) {
    const struct {
      const char* name;
      int level;
      uint16_t size;
      uint32_t size2;
      int type, assoc;
    } caches[] = {{"L1-Cache", 1, 1536, 1536, 4, 7}, {"L2-Cache", 2, 24576, 24576, 5, 8},
                  {"L3-Cache", 3, 0x8000 | 572, 0x80000000u | 572, 5, 0x0E}};
    for (const auto& c : caches) {
      recs.push_back({{"type", 7}, {"handle", 0x70 + 3 * s + c.level - 1}, {"length", 0x1B},
                      {"fields", {Field(4, 1, 1), Field(5, 2, 0x0180 | (c.level - 1)), Field(7, 2, c.size),
                                  Field(9, 2, c.size), Field(0x0B, 2, 0x02), Field(0x0D, 2, 0x02),
                                  Field(0x10, 1, 5), Field(0x11, 1, c.type), Field(0x12, 1, c.assoc),
                                  Field(0x13, 4, c.size2), Field(0x17, 4, c.size2)}},
                      {"strings", {c.name}}});
    }
  }
  recs.push_back({{"type", 16}, {"handle", 0x20}, {"length", 0x17},
                  {"fields", {Field(4, 1, 3), Field(5, 1, 3), Field(6, 1, 6), Field(7, 4, 0x80000000u),
                              Field(0x0B, 2, 0xFFFE), Field(0x0D, 2, 48), Field(0x0F, 8, totalBytes >> 10)}}});
  int h = 0x30;
  for (int s = 0; s < 4; s++) {
    for (int ch = 0; ch < 6; ch++) {
      for (int slot = 0; slot < 2; slot++) {
        std::string loc = "CPU" + std::to_string(s) + "_DIMM_" + std::string(1, static_cast<char>('A' + ch)) +
                          std::to_string(slot);
        char serial[16];
        std::snprintf(serial, sizeof serial, "3A%06X", h * 7919);
        // 32 GiB modules give their size in the extended field (0x7FFF); the
        // second slot of each socket's last channel holds a 16 GiB module
        // with a long part number.
        const bool small = ch == 5 && slot == 1;
        recs.push_back({{"type", 17}, {"handle", h++}, {"length", 0x22},
                        {"fields", {Field(4, 2, 0x20), Field(6, 2, 0xFFFE), Field(8, 2, 72), Field(0x0A, 2, 64),
                                    Field(0x0C, 2, small ? 16384 : 0x7FFF), Field(0x0E, 1, 9), Field(0x10, 1, 1),
                                    Field(0x11, 1, 2), Field(0x12, 1, 0x1A), Field(0x13, 2, 0x80),
                                    Field(0x15, 2, 2933), Field(0x17, 1, 3), Field(0x18, 1, 4), Field(0x19, 1, 5),
                                    Field(0x1A, 1, 6), Field(0x1B, 1, 2), Field(0x1C, 4, small ? 0 : 32768),
                                    Field(0x20, 2, 2666)}},
                        {"strings", {loc, "NODE " + std::to_string(s), small ? "SK Hynix" : "Samsung", serial,
                                     loc + "_AssetTag", small ? "HMA82GR7CJR8N-WMT4AD-X" : "M393A4K40CB2-CVF"}}});
      }
    }
  }
  d["smbios"] = {{"version", "3.2"}, {"records", recs}};

  // The agent's web content: the archive the build packs from
  // OrvikPkg/Application/Orvik/Web/ (left out when it was not built).
  d["firmware_volumes"] = json::array({
      {{"name", "orvik-web"},
       {"guid", "6D3F1E2A-8B47-4C59-9E0A-2F7B4C1D8E63"},
       {"files", json::array({
                     {{"guid", "544A6B22-B9B2-4143-A921-5D53089819CC"},
                      {"type", "freeform"},
                      {"optional", true},
                      {"sections", json::array({{{"type", "raw"}, {"file", "web/orvik-web.tar"}},
                                                {{"type", "ui"}, {"text", "OrvikWeb"}}})}},
                 })}},
  });
  AddBootScreen(d);
  d["pci"] = PciBus::DefaultPciSection();
  // The first serial port, with no one typing on it.
  d["serial"] = {{"input", ""}};
  d["bmc"] = json::object();
  // Boot logos the BMC serves over the transfer channel: one plain bitmap,
  // one gzip, one UEFI-compressed (paths below the source tree).
  d["logos"] = {{"bios_logo_early.bmp", "tests/data/logos/logo-early.bmp"},
                {"bios_logo_post.bmp", "tests/data/logos/logo-post.bmp.gz"},
                {"bios_logo_quiet.bmp", "tests/data/logos/logo-quiet.bmp.efi"}};
  // Hand-over slots the BMC leaves for the firmware at power-on: none.
  d["handover"] = json::object();
  // Network interfaces: the two onboard LAN ports (link up) and a USB
  // network adapter behind the xHCI controller (no link).
  d["network"] = {{"interfaces", json::array({
      {{"name", "eth0"}, {"mac", "00:1E:67:A0:10:00"}, {"link", true},
       {"device_path", "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/MAC(001E67A01000,0x1)"}},
      {{"name", "eth1"}, {"mac", "00:1E:67:A0:10:01"}, {"link", true},
       {"device_path", "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x1)/MAC(001E67A01001,0x1)"}},
      {{"name", "usb0"}, {"mac", "02:1E:67:B0:00:01"}, {"link", false},
       {"device_path", "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)/MAC(021E67B00001,0x1)"}}})}};
  return d;
}

}  // namespace krosim
