// The simulator's EFI_DECOMPRESS_PROTOCOL.
