// BmcInventorySync's readers on a machine built from the input: the BIOS
// version texts and bytes (PCDs), an SMBIOS table (processor, cache and
// memory-device records and any others, with their strings) behind the
// SMBIOS protocol, the memory-map and DIMM-map HOBs in the HOB list, and
// the boot manager's boot option list. Runs the BIOS version report, the
// processor and DIMM inventories, the no-bootable-media walk and the
// SMBIOS string lookup, with the BMC's transport and the transfer channel
// taking what they send.
//
// Input: flags, the PCDs (texts not necessarily terminated), SMBIOS
// records (type, formatted length and bytes, strings), the memory-map HOB
// (length, then bytes poked at offsets), the DIMM map (entries and a
// partial one), the boot options (attributes, group key and header flag,
// next link, description or none).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <PiDxe.h>
#include <Library/HobLib.h>
#include <Protocol/Smbios.h>
#include <Protocol/VgaTransmit.h>

#include "BmcInventorySyncInternal.h"
#include "FuzzPlatform.h"

namespace {

constexpr size_t kDimmRecordSize = 512;
constexpr size_t kDimmRecordsMax = 48;
constexpr size_t kBootOptionSize = 0x70;

using kfuzz::Reader;

struct SmbiosRecord {
  uint8_t *Bytes;  // the formatted area, the strings and the closing NUL, exactly
  std::vector<std::string> Strings;
};

const EFI_GUID kMemoryMapHobGuid = {0xF8870015, 0x6994, 0x4B98, {0x95, 0xA2, 0xBD, 0x56, 0xDA, 0x91, 0xC0, 0x7F}};
const EFI_GUID kDimmMapHobGuid = {0x7938B58D, 0xCB8F, 0x47F7, {0x9C, 0x30, 0x77, 0xAF, 0x2A, 0x7F, 0x71, 0xA1}};
const EFI_GUID kOtherHobGuid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

std::vector<SmbiosRecord> mRecords;
size_t mType17Records;
EFI_SMBIOS_PROTOCOL mSmbios;
EFI_IPMI_TRANSPORT mIpmi;
VGA_TRANSMIT_PROTOCOL mVga;
PLATFORM_HUB_DATA *mHub;
// The HOB list's space (kfuzz::SetHobList).
constexpr size_t kHobSpace = 3 * 0x10000;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(bmc_inventory): %s\n", What);
  std::abort();
}

EFI_STATUS EFIAPI SmbiosGetNext(CONST EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *Handle, EFI_SMBIOS_TYPE *Type,
                                EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *Producer) {
  if (Handle == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  size_t start = 0;
  if (*Handle != SMBIOS_HANDLE_PI_RESERVED_VALUE) {
    start = mRecords.size();
    for (size_t i = 0; i < mRecords.size(); ++i) {
      if (i == *Handle) start = i + 1;
    }
  }
  for (size_t i = start; i < mRecords.size(); ++i) {
    auto *header = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(mRecords[i].Bytes);
    if (Type != nullptr && header->Type != *Type) continue;
    *Handle = header->Handle;
    *Record = header;
    if (Producer != nullptr) *Producer = nullptr;
    return EFI_SUCCESS;
  }
  *Handle = SMBIOS_HANDLE_PI_RESERVED_VALUE;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SendIpmi(EFI_IPMI_TRANSPORT *, UINT8, UINT8, UINT8, UINT8 *Request, UINT8 RequestSize,
                           UINT8 *Response, UINT8 *ResponseSize) {
  if (Response == nullptr || ResponseSize == nullptr || (RequestSize != 0 && Request == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> sent(Request, Request + RequestSize);  // the whole request is readable
  if (*ResponseSize < OEM_IANA_NUMBER_SIZE) return EFI_BUFFER_TOO_SMALL;
  KroWriteOemIana(Response);
  *ResponseSize = OEM_IANA_NUMBER_SIZE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SendCommand(UINT32 Command, VOID *ReqParams, UINT32 DataLength, VOID *Data, VOID *RespParams) {
  if (ReqParams == nullptr || RespParams == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 count;
  std::memcpy(&count, ReqParams, sizeof count);
  if (Command != 7 || DataLength != count * kDimmRecordSize) Fail("a DIMM block whose length is not its count's");
  if (count > kDimmRecordsMax || count > mType17Records) Fail("more DIMM records than memory devices");
  auto *records = static_cast<const uint8_t *>(Data);
  for (UINT32 i = 0; i < count; ++i) {
    const uint8_t *record = records + i * kDimmRecordSize;
    if (record[9] != 1) Fail("a DIMM record of an absent DIMM");
    if (std::memchr(record + 45, 0, kDimmRecordSize - 45) == nullptr) Fail("a serial number without its NUL");
  }
  std::memset(RespParams, 0, VGA_TRANSMIT_PARAMS_SIZE);
  return EFI_SUCCESS;
}

void SetTextPcd(Reader &In, const char *Name) {
  std::vector<uint8_t> text = In.Bytes(In.Byte() % 64);
  kfuzz::SetPcd(Name, text.data(), text.size());
}

void SetNumberPcd(const char *Name, uint32_t Value, size_t Size) { kfuzz::SetPcd(Name, &Value, Size); }

void BuildSmbios(Reader &In) {
  size_t count = In.Byte() % 24;
  static const uint8_t kTypes[] = {4, 7, 17, 17};
  for (size_t i = 0; i < count && !In.Empty(); ++i) {
    uint8_t pick = In.Byte();
    uint8_t type = pick < 0xC0 ? kTypes[pick & 3] : pick;
    uint8_t length = In.Byte();
    if (length < sizeof(EFI_SMBIOS_TABLE_HEADER)) length = sizeof(EFI_SMBIOS_TABLE_HEADER);
    std::vector<uint8_t> formatted = In.Bytes(length - sizeof(EFI_SMBIOS_TABLE_HEADER));
    formatted.resize(length - sizeof(EFI_SMBIOS_TABLE_HEADER));
    SmbiosRecord record;
    size_t strings = In.Byte() % 8;
    size_t textSize = 0;
    for (size_t s = 0; s < strings; ++s) {
      std::vector<uint8_t> bytes = In.Bytes(In.Byte() % 80);
      std::string text;
      for (uint8_t b : bytes) text.push_back(b == 0 ? '?' : static_cast<char>(b));
      if (text.empty()) break;  // an empty string would end the set
      textSize += text.size() + 1;
      record.Strings.push_back(text);
    }
    // A record as the SMBIOS protocol holds it: the formatted area, the
    // strings and an empty string (two NULs when there are none).
    size_t total = length + (textSize == 0 ? 2 : textSize + 1);
    record.Bytes = static_cast<uint8_t *>(std::malloc(total));
    auto *header = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(record.Bytes);
    header->Type = type;
    header->Length = length;
    header->Handle = static_cast<SMBIOS_HANDLE>(i);
    if (!formatted.empty()) std::memcpy(record.Bytes + sizeof *header, formatted.data(), formatted.size());
    uint8_t *at = record.Bytes + length;
    for (const std::string &s : record.Strings) {
      std::memcpy(at, s.c_str(), s.size() + 1);
      at += s.size() + 1;
    }
    *at++ = 0;
    if (textSize == 0) *at = 0;
    if (type == 17) ++mType17Records;
    mRecords.push_back(std::move(record));
  }
}

void BuildHobs(Reader &In, uint8_t Flags) {
  std::vector<uint8_t> hobs;
  kfuzz::AddHob(hobs, EFI_HOB_TYPE_GUID_EXTENSION, &kOtherHobGuid, In.Bytes(In.Byte() % 32));
  if (Flags & 8) {
    size_t entries = In.Byte() % 64;
    kfuzz::AddHob(hobs, EFI_HOB_TYPE_GUID_EXTENSION, &kDimmMapHobGuid, In.Bytes(entries * 9 + In.Byte() % 9));
  }
  if (Flags & 16) {
    // The memory map: its size, then bytes at chosen offsets (the fields it
    // holds are far apart).
    size_t size = In.Number(2) % (0x8000 - sizeof(EFI_HOB_GUID_TYPE));
    std::vector<uint8_t> map(size, 0);
    size_t pokes = In.Byte();
    for (size_t i = 0; i < pokes && !In.Empty(); ++i) {
      size_t offset = In.Number(2);
      uint8_t value = In.Byte();
      if (offset >= sizeof(EFI_HOB_GUID_TYPE) && offset - sizeof(EFI_HOB_GUID_TYPE) < size) {
        map[offset - sizeof(EFI_HOB_GUID_TYPE)] = value;
      }
    }
    kfuzz::AddHob(hobs, EFI_HOB_TYPE_GUID_EXTENSION, &kMemoryMapHobGuid, map);
  }
  kfuzz::SetHobList(hobs, kHobSpace);
}

std::vector<std::vector<uint8_t>> mBootOptions;
std::vector<std::u16string> mDescriptions;
VOID *mBootListHeader[2];

void BuildBootOptions(Reader &In) {
  size_t count = In.Byte() % 12;
  mBootOptions.assign(count, std::vector<uint8_t>(kBootOptionSize, 0));
  mDescriptions.assign(count, u"");
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> &entry = mBootOptions[i];
    uint32_t attributes = In.Number(1) | (In.Number(1) << 8);
    uint16_t key = static_cast<uint16_t>(In.Number(1) % 4);
    entry[0x69] = In.Byte() & 1;
    uint8_t next = In.Byte();
    std::memcpy(&entry[0x10], &attributes, 4);
    std::memcpy(&entry[0x40], &key, 2);
    // The next link: the following entry, another one (the list may turn
    // back on itself) or the end.
    void *link = next < 0xC0 ? (i + 1 < count ? mBootOptions[i + 1].data() : nullptr)
                 : next < 0xF0 ? mBootOptions[next % count].data()
                               : nullptr;
    std::memcpy(&entry[0], &link, sizeof link);
    void *description = nullptr;
    if (In.Byte() & 1) {
      for (uint8_t b : In.Bytes(In.Byte() % 16)) mDescriptions[i].push_back(b == 0 ? u'?' : char16_t(b));
      description = mDescriptions[i].data();
    }
    std::memcpy(&entry[0x18], &description, sizeof description);
  }
  mBootListHeader[0] = nullptr;
  mBootListHeader[1] = count > 0 ? mBootOptions[0].data() : nullptr;
}

void CheckStrings() {
  static const size_t kSizes[] = {1, 2, 9, 64, 512};
  for (const SmbiosRecord &record : mRecords) {
    auto *header = reinterpret_cast<const EFI_SMBIOS_TABLE_HEADER *>(record.Bytes);
    for (size_t number = 0; number <= record.Strings.size() + 1; ++number) {
      for (size_t size : kSizes) {
        std::vector<CHAR8> buffer(size, 'x');
        UINTN length = KroSmbiosString(header, static_cast<UINT8>(number), buffer.data(), size);
        std::string expected = number >= 1 && number <= record.Strings.size() ? record.Strings[number - 1] : "";
        if (expected.size() > size - 1) expected.resize(size - 1);
        if (length != expected.size() || std::memcmp(buffer.data(), expected.c_str(), length + 1) != 0) {
          Fail("an SMBIOS string other than the record's");
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  Reader in{Data, Size};
  uint8_t flags = in.Byte();

  SetTextPcd(in, "PcdBiosVersionNumber");
  SetTextPcd(in, "PcdBiosVersionString");
  SetNumberPcd("PcdBiosVersionExtra0", in.Byte(), 1);
  SetNumberPcd("PcdBiosVersionExtra1", in.Byte(), 1);
  SetNumberPcd("PcdBiosVersionExtra2", in.Byte(), 1);
  SetNumberPcd("PcdBiosVersionExtra3", in.Byte(), 1);
  SetNumberPcd("PcdCustomId", (flags & 1) ? 2 : 0, 1);
  SetNumberPcd("PcdToken239", in.Byte(), 4);
  SetNumberPcd("PcdNvramChecksumErrorMask", 0, 1);
  static const char *const kPpin[] = {"PcdProcessorPpinHigh", "PcdProcessorPpinLow"};
  for (const char *name : kPpin) {
    for (int socket = 0; socket < 8; ++socket) {
      SetNumberPcd((std::string(name) + char('0' + socket)).c_str(), 0x1000u * socket + 1, 4);
    }
  }

  mType17Records = 0;
  BuildSmbios(in);
  BuildHobs(in, flags);
  BuildBootOptions(in);

  mSmbios = {};
  mSmbios.GetNext = SmbiosGetNext;
  mSmbios.MajorVersion = 3;
  std::memset(&mIpmi, 0, sizeof mIpmi);
  mIpmi.SendIpmiCommand = SendIpmi;
  std::memset(&mVga, 0, sizeof mVga);
  mVga.SendCommand = SendCommand;
  if (mHub == nullptr) mHub = static_cast<PLATFORM_HUB_DATA *>(std::calloc(1, sizeof(PLATFORM_HUB_DATA)));
  std::memset(mHub, 0, sizeof(PLATFORM_HUB_DATA));
  mHub->BootMode = (flags >> 1) & 1;
  mHub->BootOptionList = mBootListHeader;
  mHubData = mHub;

  const EFI_GUID smbiosGuid = EFI_SMBIOS_PROTOCOL_GUID;
  kfuzz::InstallProtocol(gEfiDxeIpmiTransportProtocolGuid, &mIpmi);
  kfuzz::InstallProtocol(smbiosGuid, &mSmbios);
  if (flags & 4) kfuzz::InstallProtocol(gVgaTransmitProtocolGuid, &mVga);

  SendBiosVersionToBmc();
  UpdateProccessorInfo();
  UpdateDimmInfoOverPcie();
  NoBootableMediaCallback(nullptr, nullptr);
  CheckStrings();

  // Nothing of this input outlives it (libFuzzer counts what is left).
  for (SmbiosRecord &r : mRecords) std::free(r.Bytes);
  mRecords = {};
  mBootOptions = {};
  mDescriptions = {};
  mBootListHeader[1] = nullptr;
  return 0;
}
