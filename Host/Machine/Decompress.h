// The simulator's EFI_DECOMPRESS_PROTOCOL: the firmware decompressor
// (KroPkg/Library/KroEfiCompressLib) behind the protocol's two members.
#pragma once

#include <Uefi.h>
#include <Protocol/Decompress.h>

namespace krosim {

class DxeCore;

// Installs the protocol on a new handle of this boot.
void InstallDecompressProtocol(DxeCore& core);

// The interface installed by InstallDecompressProtocol (one per process).
EFI_DECOMPRESS_PROTOCOL* DecompressProtocol();

}  // namespace krosim
