// The BMC's side of the transfer channel as the firmware reads it: every
// reply frame the BMC leaves in the read area, and the hand-over slots,
// come from the input. Drives the driver's operations as its clients do
// (download of a file in chunks, query, logo download and decompression,
// batched IPMI, push, hand-over slots) against a frame buffer on the host.
//
// Each reply is taken from the input: a control byte (bit 0 spoils the
// header CRC, bit 1 the data CRC, bit 2 answers another command, bit 3
// writes no reply, bit 4 fails the IPMI trigger), the result (0, 6, 20 or a
// fuzzed value), the reply parameters and the reply data. The CRCs are
// computed so that frames pass the checks unless spoilt on purpose.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <Library/MemoryAllocationLib.h>
#include <Protocol/Decompress.h>
#include <Library/KroEfiCompressLib.h>

#include "FuzzPlatform.h"
#include "VgaBridgeInternal.h"

VOID PlatformHubInitServices(IN OUT PLATFORM_HUB_DATA *Data);

namespace {

constexpr uint64_t kFrameBufferBase = 0xC0000000;
constexpr uint64_t kFrameBufferSize = 0x1000000;  // 16 MiB; the channel is the top 2 MiB
constexpr uint64_t kModelBase = kFrameBufferBase + kFrameBufferSize - 4 * VGA_CHANNEL_SIZE;
constexpr uint64_t kModelSize = 4 * VGA_CHANNEL_SIZE;  // slots and mirror below the channel too

std::vector<uint8_t> mVram(kModelSize);
FuzzedDataProvider *mIn;
EFI_IPMI_TRANSPORT mIpmi;
unsigned mTriggers;

uint32_t Crc32(const uint8_t *p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void Copy(void *To, const std::vector<uint8_t> &From) {
  if (!From.empty()) std::memcpy(To, From.data(), From.size());
}

uint8_t *Vram(uint64_t Address) { return mVram.data() + (Address - kModelBase); }

uint64_t Read(uint64_t Address, unsigned Width) {
  if (Address < kModelBase || Address + Width > kModelBase + kModelSize) return ~uint64_t{0};
  uint64_t v = 0;
  std::memcpy(&v, Vram(Address), Width);
  return v;
}

void Write(uint64_t Address, unsigned Width, uint64_t Value) {
  if (Address < kModelBase || Address + Width > kModelBase + kModelSize) return;
  std::memcpy(Vram(Address), &Value, Width);
}

// The BMC's answer to a trigger: the next reply of the input.
EFI_STATUS EFIAPI SendIpmi(EFI_IPMI_TRANSPORT *, UINT8 NetFn, UINT8, UINT8 Command, UINT8 *, UINT8, UINT8 *Response,
                           UINT8 *ResponseSize) {
  if (++mTriggers > 64 || mIn->remaining_bytes() == 0) return EFI_DEVICE_ERROR;
  uint8_t control = mIn->ConsumeIntegral<uint8_t>();
  if (control & 0x10) return EFI_TIMEOUT;
  if (Response != nullptr && ResponseSize != nullptr && *ResponseSize > 0) {
    Response[0] = 0;
    *ResponseSize = 1;
  }
  if (control & 0x08) return EFI_SUCCESS;

  const auto *request = reinterpret_cast<const VGA_FRAME_HEADER *>(Vram(mChannelBase + VGA_AREA_SIZE));
  uint8_t *read = Vram(mChannelBase);
  auto *reply = reinterpret_cast<VGA_FRAME_HEADER *>(read);
  std::memset(reply, 0, VGA_FRAME_HEADER_SIZE);
  reply->Signature = VGA_FRAME_SIGNATURE;
  reply->Command = request->Command ^ ((control & 0x04) ? 1 : 0);
  reply->Version = VGA_FRAME_VERSION;
  static const uint32_t kResults[] = {VGA_RESULT_OK, VGA_RESULT_NO_FILE, VGA_RESULT_LAST_CHUNK};
  uint8_t pick = mIn->ConsumeIntegralInRange<uint8_t>(0, 3);
  reply->Result = pick < 3 ? kResults[pick] : mIn->ConsumeIntegral<uint32_t>();
  reply->Flags = (control & 0x20) ? 0 : VGA_FRAME_FLAG_DATA_CRC;
  std::vector<uint8_t> params = mIn->ConsumeBytes<uint8_t>(VGA_TRANSMIT_PARAMS_SIZE);
  Copy(reply->Params, params);
  // Mostly data of the size the bytes give; sometimes a length past them
  // or past the frame's limit.
  uint32_t length = mIn->ConsumeIntegralInRange<uint32_t>(0, 4096);
  if (control & 0x40) length = mIn->ConsumeIntegralInRange<uint32_t>(0, VGA_FRAME_MAX_DATA + 8);
  std::vector<uint8_t> data = mIn->ConsumeBytes<uint8_t>(std::min<uint32_t>(length, VGA_FRAME_MAX_DATA));
  data.resize(std::min<uint32_t>(length, VGA_FRAME_MAX_DATA), 0);
  Copy(read + VGA_FRAME_HEADER_SIZE, data);
  reply->DataLength = length;
  reply->DataCrc32 = Crc32(data.data(), data.size()) ^ ((control & 0x02) ? 1 : 0);
  reply->HeaderCrc32 = Crc32(read + 4, VGA_FRAME_HEADER_SIZE - 4) ^ ((control & 0x01) ? 1 : 0);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL *, VOID *Src, UINT32 SrcSize, UINT32 *DstSize, UINT32 *ScratchSize) {
  return KroEfiDecompressGetInfo(Src, SrcSize, DstSize, ScratchSize);
}
EFI_STATUS EFIAPI Decompress(EFI_DECOMPRESS_PROTOCOL *, VOID *Src, UINT32 SrcSize, VOID *Dst, UINT32 DstSize,
                             VOID *Scratch, UINT32 ScratchSize) {
  return KroEfiDecompress(Src, SrcSize, Dst, DstSize, Scratch, ScratchSize);
}
EFI_DECOMPRESS_PROTOCOL mDecompress = {GetInfo, Decompress};

VOID EFIAPI Progress(UINT32 Total, UINT32 Received) {
  if (Received > Total) {
    std::fprintf(stderr, "fuzz(vga_bridge): progress %u of %u\n", Received, Total);
    std::abort();
  }
}

void Setup() {
  static PLATFORM_HUB_DATA *hub = [] {
    auto *d = static_cast<PLATFORM_HUB_DATA *>(std::calloc(1, sizeof(PLATFORM_HUB_DATA)));
    PlatformHubInitServices(d);
    return d;
  }();
  mPlatformHubData = hub;
  if (mRequestBuffer == nullptr) {
    mRequestBuffer = static_cast<UINT8 *>(AllocateZeroPool(VGA_BUFFER_SIZE));
    mResponseBuffer = static_cast<UINT8 *>(AllocateZeroPool(VGA_BUFFER_SIZE));
  }
  mChannelBase = kFrameBufferBase + kFrameBufferSize - VGA_CHANNEL_SIZE;
  mChannelReady = TRUE;
  for (auto &logo : mLogoCache) {
    if (logo.Data != nullptr) FreePool(logo.Data);
    logo = {};
  }
  kfuzz::SetMmio(Read, Write);
  std::memset(&mIpmi, 0, sizeof mIpmi);
  mIpmi.SendIpmiCommand = SendIpmi;
  kfuzz::InstallProtocol(gEfiDxeIpmiTransportProtocolGuid, &mIpmi);
  kfuzz::InstallProtocol(gEfiDecompressProtocolGuid, &mDecompress);
  mTriggers = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  Setup();
  FuzzedDataProvider in(Data, Size);
  mIn = &in;

  // The hand-over slots as the BMC left them.
  std::vector<uint8_t> slots = in.ConsumeBytes<uint8_t>(VGA_SLOT_AREA_SIZE);
  Copy(Vram(mChannelBase - VGA_AREA_SIZE), slots);

  for (int op = 0; op < 8 && in.remaining_bytes() > 0; ++op) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0: {
        UINT32 size = 0;
        UINT8 *file = nullptr;
        CHAR8 name[] = "logo.bmp";
        if (VgaDownloadFile(name, &size, &file, in.ConsumeBool() ? Progress : nullptr) == EFI_SUCCESS) {
          volatile uint8_t sink = 0;
          for (UINT32 i = 0; i < size; ++i) sink = sink ^ file[i];
          FreePool(file);
        }
        break;
      }
      case 1: {
        INT32 value = 0;
        CHAR8 name[] = "bios_update.bin";
        VgaQueryFile(name, &value);
        break;
      }
      case 2: {
        UINT8 *logo = nullptr;
        UINTN size = 0;
        if (VgaGetLogo(in.ConsumeIntegralInRange<UINTN>(0, VGA_LOGO_COUNT), &logo, &size) == EFI_SUCCESS) {
          if (size > 0) {
            volatile uint8_t sink = logo[size - 1];
            (void)sink;
          }
          FreePool(logo);
        }
        break;
      }
      case 3: {
        UINT8 netFn = in.ConsumeIntegralInRange<UINT8>(0, 0x3F);
        UINT8 cmd = in.ConsumeIntegral<UINT8>();
        UINT8 recordSize = in.ConsumeIntegralInRange<UINT8>(0, 64);
        VgaBatchIpmiBegin(netFn, cmd, recordSize);
        int count = in.ConsumeIntegralInRange(0, 40);
        std::vector<UINT8> record(recordSize == 0 ? 1 : recordSize, 0x5A);
        for (int i = 0; i < count; ++i) VgaBatchIpmiAppend(netFn, cmd, record.data(), recordSize);
        VgaBatchIpmiExecute(netFn, cmd, recordSize);
        break;
      }
      case 4: {
        std::vector<uint8_t> file = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 512));
        CHAR8 name[] = "push_PciTree.json";
        VgaPushFile(name, VGA_TRANSMIT_FILE_JSON, static_cast<UINT32>(file.size()), file.data());
        break;
      }
      case 5: {
        UINT8 buffer[64];
        INT32 slot = in.ConsumeIntegralInRange<INT32>(-1, VGA_SLOT_COUNT);
        VgaReadTempData(in.ConsumeBool(), slot, in.ConsumeIntegralInRange<UINTN>(0, sizeof buffer), buffer);
        break;
      }
      case 6: {
        UINT8 record[64] = {};
        VgaWriteTempData(in.ConsumeIntegralInRange<INT32>(-1, VGA_SLOT_COUNT), record);
        break;
      }
      default: {
        UINT8 params[VGA_TRANSMIT_PARAMS_SIZE] = {}, reply[VGA_TRANSMIT_PARAMS_SIZE];
        UINT8 data[256];
        UINT32 size = in.ConsumeIntegralInRange<UINT32>(0, sizeof data), result = 0;
        VgaTransact(in.ConsumeIntegralInRange<UINT32>(0, 8), params, 0, nullptr, reply, &size, data, &result);
        break;
      }
    }
  }
  return 0;
}
