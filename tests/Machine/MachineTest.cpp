// The machine: description validation, CMOS/RTC, HOB list, PCD protocols,
// SMBIOS entry point and state persistence.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <Pi/PiHob.h>
#include <IndustryStandard/SmBios.h>
#include <Protocol/Pcd.h>
#include <Protocol/PiPcdInfo.h>

#include "Core/DxeCore.h"
#include "Core/VariableStore.h"
#include "Core/VirtualClock.h"
#include "Machine/Cmos.h"
#include "Machine/Machine.h"
#include "Machine/PcdDatabase.h"

using krosim::Machine;
using krosim::MachineError;
using nlohmann::json;

namespace {

// A small machine: no memory section (default areas), two PCDs.
json Small() {
  // Each call parses a new copy, so a test may change it freely. The "rtc" time is the base from
  // which the RTC test reads back its hour, day, month and year.
  return json::parse(R"({
    "pcds": [
      {"name": "PcdOemFlag", "token": 2, "type": "UINT8", "value": 5},
      {"name": "PcdBiosVersionString", "token": 11, "type": "POINTER", "value": "KRO.1", "max_size": 16},
      {"name": "PcdPowerOnTime", "token": 19, "type": "UINT64", "value": "0x1122334455667788"}
    ],
    "rtc": {"time": "2026-12-15T08:00:00"}
  })");
}

// One bad mutation of Small() together with the single-line error it must raise.
struct BadCase {
  const char* pointer;  // where to put the value (JSON pointer)
  const char* value;    // JSON text
  const char* message;  // expected what()
};

}  // namespace

// Checks four things: the default description builds, an "x-" key survives into Description(), an
// absent section reads as null, and the two default RAM areas exist.
TEST(MachineDescription, DefaultBuildsAndKeepsUnknownExtensions) {
  json d = Machine::DefaultDescription();
  d["x-logos"] = {{"any", "thing"}};
  auto m = Machine::FromJson(d);
  EXPECT_EQ(m->Description()["x-logos"]["any"], "thing");
  EXPECT_TRUE(m->Section("boot_script").is_null());
  // The PCD count equals the description's array length, so no entry was dropped or added.
  EXPECT_EQ(m->Pcds().All().size(), d["pcds"].size());
  EXPECT_EQ(m->Pcds().GetNumber("PcdPciExpressBaseAddress"), 0x80000000u);
  EXPECT_EQ(m->RamAreas().size(), 2u);
}

// The first part of each message is the file name, the second the JSON pointer of the offending
// value, so a user can find the problem without a stack trace.
TEST(MachineDescription, MalformedDescriptionsNameTheProblemOnOneLine) {
  const BadCase cases[] = {
      {"/bogus", "1", "machine.json: /bogus: unknown section \"bogus\" (extensions use an \"x-\" prefix)"},
      {"/pcds/0/value", "256", "machine.json: /pcds/0/value: expected an integer 0..255 for UINT8"},
      {"/pcds/0/value", "\"0xZZ\"", "machine.json: /pcds/0/value: expected an integer 0..255 for UINT8 (bad number \"0xZZ\")"},
      {"/pcds/0/type", "\"UINT7\"", "machine.json: /pcds/0/type: expected UINT8, UINT16, UINT32, UINT64, BOOLEAN or POINTER"},
      {"/pcds/1/token", "2", "machine.json: /pcds/1/token: token 2 already used by PcdOemFlag"},
      {"/pcds/0/colour", "1", "machine.json: /pcds/0/colour: unknown key \"colour\" (extensions go under \"extra\" or an \"x-\" key)"},
      {"/pcds/1/max_size", "2", "machine.json: /pcds/1/max_size: smaller than the value"},
      {"/rtc/time", "\"2026-02-30T00:00:00\"", "machine.json: /rtc/time: expected a time \"YYYY-MM-DDThh:mm:ss\" (1970..2099)"},
      {"/cmos", "{\"upper\": {\"0x54\": 300}}", "machine.json: /cmos/upper/0x54: expected an integer 0..255 for a CMOS byte"},
      {"/cmos", "{\"lower\": \"0g\"}", "machine.json: /cmos/lower: bad hex \"0g\""},
      {"/variables", "[{\"name\": \"A\", \"guid\": \"1234\", \"data\": \"00\"}]",
       "machine.json: /variables/0/guid: expected a GUID \"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx\""},
      {"/hobs", "[{\"type\": \"weird\"}]",
       "machine.json: /hobs/0/type: unknown HOB type \"weird\" (handoff, guid, resource, memory_allocation, cpu, fv)"},
      {"/hobs", "[{\"type\": \"resource\", \"resource_type\": \"dram\", \"start\": 0, \"length\": 1}]",
       "machine.json: /hobs/0/resource_type: unknown resource type \"dram\" (one of system_memory, mmio, io, firmware_device, mmio_port, memory_reserved, io_reserved)"},
      {"/memory", "{\"areas\": [{\"base\": \"0x90000000\"}]}",
       "machine.json: /memory/areas/0/base: expected an integer 0x10000..0x7FFFF000 for a RAM base below 2 GiB"},
      {"/smbios", "{\"records\": [{\"type\": 1, \"strings\": [\"\"]}]}",
       "machine.json: /smbios/records/0/strings/0: SMBIOS strings must not be empty (use 0 for no string)"},
      {"/smbios", "{\"records\": [{\"type\": 1, \"handle\": 1}, {\"type\": 2, \"handle\": 1}]}",
       "machine.json: /smbios/records/1/handle: SMBIOS handle 1 used twice"},
  };
  for (const BadCase& c : cases) {
    json d = Small();
    // Assigning through a json_pointer creates missing keys, so "/bogus", "/cmos" and "/hobs" add
    // sections instead of failing.
    d[json::json_pointer(c.pointer)] = json::parse(c.value);
    try {
      Machine m(d);
      // Reaching this line means the constructor did not throw.
      ADD_FAILURE() << c.pointer << ": accepted";
    } catch (const MachineError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      // No newline is allowed, so each message stays on one log line.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
}

TEST(Cmos, BanksAreRoutedByTheirPortPairsAndNmiBitIsNotIndex) {
  json d = Small();
  d["cmos"] = {{"upper", {{"0x54", "0x81"}}}, {"lower", {{"0x40", 7}}}};
  Machine m(d);
  Machine::SetCurrent(&m);
  // Index port 0x72 selects byte 0x54 of the upper bank. Data port 0x73 then returns the 0x81
  // given in the description as a hex string.
  m.IoWrite(0x72, 1, 0x54);
  EXPECT_EQ(m.IoRead(0x73, 1), 0x81u);
  m.IoWrite(0x73, 1, 0x02);
  EXPECT_EQ(m.Cmos().Upper(0x54), 0x02);
  // Same index in the lower bank is a different byte; bit 7 masks NMI.
  m.IoWrite(0x70, 1, 0x80 | 0x54);
  EXPECT_TRUE(m.Cmos().NmiMasked());
  m.IoWrite(0x71, 1, 0x33);
  EXPECT_EQ(m.Cmos().Lower(0x54), 0x33);
  EXPECT_EQ(m.Cmos().Upper(0x54), 0x02);
  // Index 0x40 selects the lower byte the description set with a plain integer 7.
  m.IoWrite(0x70, 1, 0x40);
  EXPECT_EQ(m.IoRead(0x71, 1), 7u);
  // A two-byte read from a port nothing claims returns all ones.
  EXPECT_EQ(m.IoRead(0x1234, 2), 0xFFFFu);  // unclaimed port
  // Port 0x80 writes are kept in order, and LastPostCode returns the latest one.
  m.IoWrite(0x80, 1, 0x55);
  m.IoWrite(0x80, 1, 0xAA);
  EXPECT_EQ(m.PostCodes(), (std::vector<uint8_t>{0x55, 0xAA}));
  EXPECT_EQ(m.LastPostCode(), 0xAA);
}

TEST(Cmos, RtcRunsWithTheVirtualClockInBcdOrBinary) {
  Machine m(Small());
  auto rd = [&](uint8_t reg) {
    m.IoWrite(0x70, 1, reg);
    return m.IoRead(0x71, 1);
  };
  // 3723 s = 3600 + 120 + 3, so 08:00:00 becomes 09:02:03.
  m.Clock().AdvanceNs(3723ull * 1000000000ull);  // 1 h 2 min 3 s
  // In BCD each decimal digit takes one nibble: 9 is 0x09, day 15 is 0x15 and month 12 is 0x12.
  // The year register holds only the last two digits.
  EXPECT_EQ(rd(0x04), 0x09u);                    // BCD 09 h
  EXPECT_EQ(rd(0x02), 0x02u);
  EXPECT_EQ(rd(0x00), 0x03u);
  EXPECT_EQ(rd(0x07), 0x15u);  // day 15
  EXPECT_EQ(rd(0x08), 0x12u);  // December
  EXPECT_EQ(rd(0x09), 0x26u);
  EXPECT_EQ(rd(0x06), 0x03u);  // 2026-12-15 is a Tuesday (Sunday = 1)
  // Register D must read with bit 7 set.
  EXPECT_EQ(rd(0x0D) & 0x80, 0x80u);
  // Binary mode by register B bit 2.
  m.IoWrite(0x70, 1, 0x0B);
  // 0x06 sets bits 1 and 2. Bit 2 switches to binary, so day 15 now reads 15 (0x0F) rather than
  // 0x15.
  m.IoWrite(0x71, 1, 0x06);
  EXPECT_EQ(rd(0x07), 15u);
  // Writing the hour moves the clock.
  m.IoWrite(0x70, 1, 0x04);
  // In binary mode 23 is taken as it is. Only the hour moves, so minute 2 and day 15 are
  // unchanged.
  m.IoWrite(0x71, 1, 23);
  EFI_TIME t = m.RtcNow();
  EXPECT_EQ(t.Hour, 23);
  EXPECT_EQ(t.Minute, 2);
  EXPECT_EQ(t.Day, 15);
}

TEST(MachineBoot, HobListStartsWithHandoffAndEndsWithEnd) {
  json d = Small();
  d["hobs"] = json::parse(R"([
    {"type": "handoff", "boot_mode": 2},
    {"type": "guid", "guid": "11111111-2222-3333-4444-555555555555", "data": "010203"},
    {"type": "resource", "resource_type": "system_memory", "start": "0x100000", "length": "0x1000000"}
  ])");
  Machine m(d);
  krosim::DxeCore core(m, 1);
  // BeginBoot builds the HOB list from "hobs" and publishes it as a configuration table. It must
  // come before the lookup and be paired with EndBoot.
  m.BeginBoot(core);
  EFI_GUID hobGuid = EFI_HOB_LIST_GUID;
  auto* p = static_cast<uint8_t*>(core.FindConfigurationTable(hobGuid));
  ASSERT_NE(p, nullptr);
  auto* phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(p);
  EXPECT_EQ(phit->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(phit->BootMode, 2u);
  std::vector<int> types;
  uint8_t* h = p;
  // The walk steps by HobLength until the end HOB, and every length must be a multiple of 8.
  while (reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(h)->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    auto* g = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(h);
    EXPECT_EQ(g->HobLength % 8, 0);
    types.push_back(g->HobType);
    if (g->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      auto* gh = reinterpret_cast<EFI_HOB_GUID_TYPE*>(h);
      EXPECT_EQ(gh->Name.Data1, 0x11111111u);
      // 24 = the 8-byte generic header plus the 16-byte GUID. The data makes 24 + 3 = 27 bytes,
      // padded up to the next multiple of 8, which is 32.
      EXPECT_EQ(g->HobLength, 32);  // 24 + 3 bytes, padded
      // The data starts right after the GUID: 01 at offset 24 and 03 at offset 26.
      EXPECT_EQ(h[24], 1);
      EXPECT_EQ(h[26], 3);
    }
    h += g->HobLength;
  }
  // After the loop, h points at the end HOB, which the handoff's EfiEndOfHobList must name.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h), phit->EfiEndOfHobList);
  // handoff, guid, resource, then the two RAM areas as reserved memory
  EXPECT_EQ(types, (std::vector<int>{1, 4, 3, 3, 3}));
  m.EndBoot();
}

TEST(MachineBoot, SmbiosEntryPointsCheckSumAndPointAtTheTable) {
  auto m = Machine::FromJson(Machine::DefaultDescription());
  krosim::DxeCore core(*m, 1);
  m->BeginBoot(core);
  EFI_GUID g3 = SMBIOS3_TABLE_GUID;
  auto* ep = static_cast<SMBIOS_TABLE_3_0_ENTRY_POINT*>(core.FindConfigurationTable(g3));
  ASSERT_NE(ep, nullptr);
  EXPECT_EQ(std::memcmp(ep->AnchorString, "_SM3_", 5), 0);
  uint8_t sum = 0;
  // The byte sum over EntryPointLength bytes wraps mod 256, and a correct checksum byte brings it
  // to zero.
  for (size_t i = 0; i < ep->EntryPointLength; i++) sum = static_cast<uint8_t>(sum + reinterpret_cast<uint8_t*>(ep)[i]);
  EXPECT_EQ(sum, 0);
  // Walk: count type 17 and end with type 127.
  auto* p = reinterpret_cast<uint8_t*>(ep->TableAddress);
  auto* end = p + ep->TableMaximumSize;
  int dimms = 0, last = -1;
  std::string firstLocator;
  while (p < end) {
    auto* hdr = reinterpret_cast<SMBIOS_STRUCTURE*>(p);
    last = hdr->Type;
    if (hdr->Type == 17) {
      // The first string of the first type 17 record starts right after its formatted area.
      if (dimms++ == 0) firstLocator = reinterpret_cast<char*>(p + hdr->Length);
    }
    uint8_t* s = p + hdr->Length;
    while (s[0] || s[1]) s++;
    p = s + 2;
  }
  // The default description yields 48 type 17 records, and type 127 must come last.
  EXPECT_EQ(dimms, 48);
  EXPECT_EQ(last, 127);
  EXPECT_EQ(firstLocator, "CPU0_DIMM_A0");
  m->EndBoot();
}

TEST(MachineBoot, PcdsByTokenAndNameAreVolatileAcrossBoots) {
  Machine m(Small());
  {
    krosim::DxeCore core(m, 1);
    m.BeginBoot(core);
    EFI_GUID pcdGuid = PCD_PROTOCOL_GUID, infoGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID;
    auto* pcd = static_cast<PCD_PROTOCOL*>(core.FindProtocol(pcdGuid));
    auto* info = static_cast<EFI_GET_PCD_INFO_PROTOCOL*>(core.FindProtocol(infoGuid));
    ASSERT_NE(pcd, nullptr);
    ASSERT_NE(info, nullptr);
    // Walk the tokens as PcdLib does and find a name.
    UINTN token = 0;
    std::vector<std::string> names;
    while (pcd->GetNextToken(nullptr, &token) == EFI_SUCCESS && token != 0) {
      EFI_PCD_INFO pi{};
      ASSERT_EQ(info->GetInfo(nullptr, token, &pi), EFI_SUCCESS);
      names.push_back(pi.PcdName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"gKroTokenSpaceGuid.PcdOemFlag",
                                               "gKroTokenSpaceGuid.PcdBiosVersionString",
                                               "gKroTokenSpaceGuid.PcdPowerOnTime"}));
    EXPECT_EQ(pcd->Get8(2), 5);
    EXPECT_EQ(pcd->Get64(19), 0x1122334455667788ull);
    EXPECT_EQ(pcd->Set8(2, 9), EFI_SUCCESS);
    EXPECT_EQ(pcd->Get8(2), 9);
    // Token 2 is UINT8, so a 16-bit set is refused.
    EXPECT_EQ(pcd->Set16(2, 9), EFI_INVALID_PARAMETER);  // wrong width
    EXPECT_STREQ(static_cast<char*>(pcd->GetPtr(11)), "KRO.1");
    // 17 bytes exceed max_size 16, so the call fails and writes the maximum back into size.
    UINTN size = 17;
    char big[17] = {};
    EXPECT_EQ(pcd->SetPtr(11, &size, big), EFI_INVALID_PARAMETER);
    EXPECT_EQ(size, 16u);  // the maximum comes back
    size = 4;
    // "abc" plus its terminator is 4 bytes.
    EXPECT_EQ(pcd->SetPtr(11, &size, (void*)"abc"), EFI_SUCCESS);
    EXPECT_EQ(pcd->GetSize(11), 4u);
    // Unknown token 99 reads as 0, and the miss is recorded in Problems().
    EXPECT_EQ(pcd->Get8(99), 0);
    EXPECT_FALSE(m.Pcds().Problems().empty());
    m.EndBoot();
  }
  // A new boot reloads the values from the description: 5, and "KRO.1" as 6 bytes with its
  // terminator. The boot-1 writes are gone.
  krosim::DxeCore core(m, 2);
  m.BeginBoot(core);
  EXPECT_EQ(m.Pcds().GetNumber("PcdOemFlag"), 5u);
  EXPECT_EQ(m.Pcds().GetBytes("PcdBiosVersionString").size(), 6u);
  m.EndBoot();
}

TEST(MachineState, RamAreasCmosAndVariablesSurviveSaveAndLoad) {
  namespace fs = std::filesystem;
  // The directory name uses the process id, so concurrent runs do not share a directory.
  fs::path dir = fs::temp_directory_path() / ("kro-machine-state-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  EFI_GUID g{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  {
    Machine m(Small());
    // Guest RAM sits at its guest address in the test process, so this write goes straight to
    // machine memory.
    auto* live = reinterpret_cast<volatile uint32_t*>(0x40000000ull);
    *live = 0xC0FFEE11;
    m.MmioWrite(0x41000010, 4, 0xABCD1234);  // plain memory through the bridge
    m.Cmos().SetUpper(0x55, 0x42);
    // Attributes 7 = NV|BS|RT and 6 = BS|RT. Only the non-volatile variable must come back after
    // LoadState.
    ASSERT_EQ(m.Variables().Set(u"KroTest", g, 7, {1, 2, 3}), EFI_SUCCESS);
    ASSERT_EQ(m.Variables().Set(u"KroVolatile", g, 6, {9}), EFI_SUCCESS);
    m.SaveState(dir.string());
  }
  // No ".tmp" file may be left after SaveState returns.
  for (auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".tmp");
  Machine m(Small());
  // A new machine starts with zeroed RAM, so the value seen after LoadState can only come from the
  // saved state.
  EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(0x40000000ull), 0u);  // fresh machine: zeroed
  m.LoadState(dir.string());
  EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(0x40000000ull), 0xC0FFEE11u);
  EXPECT_EQ(m.MmioRead(0x41000010, 4), 0xABCD1234u);
  EXPECT_EQ(m.Cmos().Upper(0x55), 0x42);
  ASSERT_NE(m.Variables().Find(u"KroTest", g), nullptr);
  EXPECT_EQ(m.Variables().Find(u"KroVolatile", g), nullptr);
  fs::remove_all(dir);
}

TEST(MachineRouting, DeviceSpaceIsNeverPlainMemory) {
  Machine m(Small());
  // A device window with no model returns all ones instead of RAM contents and adds an entry to
  // DeviceLog.
  EXPECT_EQ(m.MmioRead(0xFED40000, 4), 0xFFFFFFFFu);  // TPM window, no model yet
  EXPECT_FALSE(m.DeviceLog().empty());
  struct Reg : krosim::MmioDevice {
    uint32_t value = 0;
    std::string Name() const override { return "reg"; }
    uint64_t MmioRead(uint64_t, int) override { return value; }
    void MmioWrite(uint64_t, int, uint64_t v) override { value = static_cast<uint32_t>(v); }
  };
  // AddMmioDevice returns the installed device, and the cast back to Reg lets the test inspect its
  // value.
  auto& reg = static_cast<Reg&>(m.AddMmioDevice(0xFED40000, 0x5000, std::make_unique<Reg>()));
  m.MmioWrite(0xFED40010, 4, 0x77);
  EXPECT_EQ(reg.value, 0x77u);
  // 0xFED41000 lies inside 0xFED40000..0xFED44FFF, which is already claimed, so the overlapping
  // registration throws.
  EXPECT_THROW(m.AddMmioDevice(0xFED41000, 0x10, std::make_unique<Reg>()), MachineError);
}
