// The simulator's EFI_DECOMPRESS_PROTOCOL: installed at every boot, found
// through the boot services as a driver finds it, and decoding our
// compressor's streams.
#include <gtest/gtest.h>

#include <Uefi.h>
#include <Protocol/Decompress.h>

#include "Core/DxeCore.h"
#include "EfiCompressTestUtil.h"
#include "Machine/Machine.h"

using namespace efitest;

namespace {

// Asks the boot services for the first installed decompress protocol, with no registration key.
// Any failure status becomes nullptr, which the callers assert against.
EFI_DECOMPRESS_PROTOCOL* Locate(krosim::DxeCore& core) {
  VOID* iface = nullptr;
  EFI_GUID guid = EFI_DECOMPRESS_PROTOCOL_GUID;
  if (core.BootServices()->LocateProtocol(&guid, nullptr, &iface) != EFI_SUCCESS) return nullptr;
  return static_cast<EFI_DECOMPRESS_PROTOCOL*>(iface);
}

}  // namespace

TEST(DecompressProtocol, InstalledOncePerBootAndDecodes) {
  auto machine = krosim::Machine::FromJson(krosim::Machine::DefaultDescription());
  Bytes data = ToBytes(FirmwareLog(200000, 9));
  Bytes stream = Compress(data);
  for (int boot = 1; boot <= 2; ++boot) {
    SCOPED_TRACE(boot);
    // Each pass builds a fresh core with its boot number on the same machine. A handle count of 1
    // therefore shows the protocol is installed per boot, neither missing nor doubled.
    krosim::DxeCore core(*machine, boot);
    machine->BeginBoot(core);
    EXPECT_EQ(core.HandlesWith(gEfiDecompressProtocolGuid).size(), 1u);
    EFI_DECOMPRESS_PROTOCOL* p = Locate(core);
    ASSERT_NE(p, nullptr);

    UINT32 dstSize = 0, scratchSize = 0;
    ASSERT_EQ(p->GetInfo(p, stream.data(), (UINT32)stream.size(), &dstSize, &scratchSize), EFI_SUCCESS);
    ASSERT_EQ(dstSize, data.size());
    Bytes out(dstSize), scratch(scratchSize);
    ASSERT_EQ(p->Decompress(p, stream.data(), (UINT32)stream.size(), out.data(), dstSize, scratch.data(), scratchSize),
              EFI_SUCCESS);
    EXPECT_TRUE(out == data);
    // The boot is ended before the next pass starts another one on the same machine.
    machine->EndBoot();
  }
}

// Damaged data is EFI_INVALID_PARAMETER at the protocol, as are short
// headers and small buffers.
TEST(DecompressProtocol, DamagedDataIsInvalidParameter) {
  auto machine = krosim::Machine::FromJson(krosim::Machine::DefaultDescription());
  krosim::DxeCore core(*machine, 1);
  machine->BeginBoot(core);
  EFI_DECOMPRESS_PROTOCOL* p = Locate(core);
  ASSERT_NE(p, nullptr);

  Bytes stream = Compress(ToBytes(FirmwareLog(10000, 10)));
  UINT32 dstSize = 0, scratchSize = 0;
  ASSERT_EQ(p->GetInfo(p, stream.data(), (UINT32)stream.size(), &dstSize, &scratchSize), EFI_SUCCESS);
  Bytes out(dstSize), scratch(scratchSize);
  Bytes garbage = stream;
  // Only bytes from 8 on are overwritten, so the header still gives the sizes GetInfo reported,
  // and the failure must come from decoding the body.
  for (size_t i = 8; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37);
  // At the protocol, damage is EFI_INVALID_PARAMETER, while the library-level corruption tests
  // expect EFI_VOLUME_CORRUPTED.
  EXPECT_EQ(p->Decompress(p, garbage.data(), (UINT32)garbage.size(), out.data(), dstSize, scratch.data(), scratchSize),
            EFI_INVALID_PARAMETER);
  // Four bytes cannot hold the 8-byte header of two sizes.
  EXPECT_EQ(p->GetInfo(p, stream.data(), 4, &dstSize, &scratchSize), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->Decompress(p, stream.data(), (UINT32)stream.size(), out.data(), dstSize - 1, scratch.data(), scratchSize),
            EFI_INVALID_PARAMETER);
  machine->EndBoot();
}
