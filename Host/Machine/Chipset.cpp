#include "Machine/Chipset.h"

#include <cstring>
#include <memory>

#include <Uefi.h>

#include "Core/CoreHost.h"
#include "Core/DxeCore.h"
#include "Machine/Json.h"
#include "Machine/Machine.h"

namespace krosim {

namespace {

// PCH reset protocol (Intel reference code): Reset(This, Type, DataSize,
// Data) and GetResetData(Guid, *DataSize).
constexpr EFI_GUID kPchResetProtocolGuid = {0xdb63592c, 0xb8cc, 0x44c8, {0x91, 0x8c, 0x51, 0xf5, 0x34, 0x59, 0x8a, 0x5a}};
// Reset data of a PCH global reset.
constexpr EFI_GUID kPchGlobalResetGuid = {0x9db31b4c, 0xf5ef, 0x48bb, {0x94, 0x2b, 0x18, 0x1f, 0x7e, 0x3a, 0x3e, 0x40}};

struct PchResetProtocol {
  EFI_STATUS(EFIAPI* Reset)(PchResetProtocol* This, UINTN Type, UINTN DataSize, VOID* Data);
  VOID*(EFIAPI* GetResetData)(EFI_GUID* Guid, UINTN* DataSize);
};

// "PCH global reset" in UCS-2 with its NUL, then the GUID (no padding).
constexpr char16_t kGlobalResetText[] = u"PCH global reset";
uint8_t gGlobalResetData[sizeof kGlobalResetText + sizeof(EFI_GUID)];

uint8_t* GlobalResetData() {
  std::memcpy(gGlobalResetData, kGlobalResetText, sizeof kGlobalResetText);
  std::memcpy(gGlobalResetData + sizeof kGlobalResetText, &kPchGlobalResetGuid, sizeof(EFI_GUID));
  return gGlobalResetData;
}

EFI_STATUS EFIAPI PchReset(PchResetProtocol*, UINTN type, UINTN dataSize, VOID* data) {
  ResetRequest request;
  // Type 4 (global reset) powers the whole platform down and up: cold.
  request.type = type <= 3 ? static_cast<EFI_RESET_TYPE>(type) : EfiResetCold;
  request.via = "pch";
  request.pchType = static_cast<int>(type);
  if (data != nullptr && dataSize != 0 && dataSize <= 4096) {
    auto* p = static_cast<const uint8_t*>(data);
    request.data.assign(p, p + dataSize);
  }
  if (DxeCore* core = DxeCore::Current()) {
    core->DebugWrite(0x40, "PchReset(" + std::to_string(type) + ")\n", core->CurrentImageName());
  }
  throw request;
}

VOID* EFIAPI PchGetResetData(EFI_GUID* guid, UINTN* dataSize) {
  if (guid == nullptr || dataSize == nullptr) return nullptr;
  if (std::memcmp(guid, &kPchGlobalResetGuid, sizeof(EFI_GUID)) != 0) return nullptr;
  *dataSize = sizeof gGlobalResetData;
  return GlobalResetData();
}

PchResetProtocol gPchReset = {PchReset, PchGetResetData};

class GpioBlock : public MmioDevice {
 public:
  explicit GpioBlock(const Chipset& chipset) : chipset_(chipset) {}
  std::string Name() const override { return "pch-gpio"; }
  uint64_t MmioRead(uint64_t address, int width) override {
    const uint64_t offset = address - Chipset::kGpioBase;
    if (offset < 0x400 || width != 4 || (offset & 7) != 0) return 0;
    const uint64_t pad = (offset - 0x400) / 8;
    const unsigned group = static_cast<unsigned>(pad / 32);
    if (group >= Chipset::kGpioGroups) return 0;
    // DW0: GPIO mode, output buffer disabled (bit 8), input level in bit 1.
    return 0x100u | (chipset_.PadLevel(group, static_cast<unsigned>(pad % 32)) << 1);
  }
  void MmioWrite(uint64_t, int, uint64_t) override {}

 private:
  const Chipset& chipset_;
};

}  // namespace

Chipset::Chipset(Machine& machine, const nlohmann::json& section, const std::string& source) : machine_(machine) {
  if (!section.is_null()) {
    JsonAt root(section, "/chipset", source);
    root.ExpectKeys({"gpio", "pch_reset"});
    if (root.Has("pch_reset")) pchReset_ = root["pch_reset"].Bool();
    if (root.Has("gpio")) {
      JsonAt gpio = root["gpio"];
      gpio.ExpectArray();
      for (size_t i = 0; i < gpio.Size(); ++i) {
        JsonAt pad = gpio[i];
        pad.ExpectKeys({"group", "pad", "level"});
        if (!pad.Has("group") || !pad.Has("pad") || !pad.Has("level")) pad.Fail("expected \"group\", \"pad\" and \"level\"");
        const auto g = static_cast<unsigned>(pad["group"].Uint(0, kGpioGroups - 1));
        const auto p = static_cast<unsigned>(pad["pad"].Uint(0, kGpioPadsPerGroup - 1));
        levels_[{g, p}] = static_cast<unsigned>(pad["level"].Uint(0, 1));
      }
    }
  }
  machine_.AddMmioDevice(kGpioBase, kGpioSize, std::make_unique<GpioBlock>(*this));
}

unsigned Chipset::PadLevel(unsigned group, unsigned pad) const {
  auto it = levels_.find({group, pad});
  return it == levels_.end() ? 1 : it->second;
}

void Chipset::Install(DxeCore& core) {
  optionRoms_.clear();
  toolDisk_.reset();
  if (!pchReset_) return;
  EFI_HANDLE handle = nullptr;
  core.InstallProtocol(&handle, kPchResetProtocolGuid, &gPchReset);
}

}  // namespace krosim
