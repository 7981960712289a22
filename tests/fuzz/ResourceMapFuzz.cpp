// ResourceMapReporter's readers of hardware: the capability walks and the
// tree node registers over a function's configuration space (the input's
// first part; reads past it fail as a missing function's do), the nesting
// of tree nodes by device path (paths that pass IsDevicePathValid, as the
// device-path protocol hands them out), the resource sort, and the RTC
// time stamp over fuzzed CMOS registers.
//
// Input: UINT16 configuration length, the configuration bytes, 16 RTC
// bytes (registers 0x00-0x0D, then the century byte and the index port's
// mask bit), then device paths, each a length byte and that many bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

#include "FuzzPlatform.h"
#include "ResourceMapReporterInternal.h"

namespace {

constexpr size_t kConfigMax = 0x1000;
constexpr size_t kRtcBytes = 16;
constexpr size_t kMaxNodes = 24;

std::vector<uint8_t> mConfig;
uint8_t mRtc[kRtcBytes];
uint8_t mRtcIndex;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(resource_map): %s\n", What);
  std::abort();
}

EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                             VOID *Buffer) {
  return kfuzz::ConfigSpaceRead(mConfig, Width, Offset, Count, Buffer);
}

uint64_t RtcPortRead(uint64_t Port, unsigned) {
  if (Port == 0x70) return mRtcIndex | (mRtc[15] & 0x80);
  if (Port != 0x71) return 0xFF;
  if (mRtcIndex <= 0x0D) return mRtc[mRtcIndex];
  if (mRtcIndex == 0x32) return mRtc[14];
  return 0xFF;
}

void RtcPortWrite(uint64_t Port, unsigned, uint64_t Value) {
  if (Port == 0x70) {
    mRtcIndex = static_cast<uint8_t>(Value & 0x7F);
  } else if (Port == 0x71 && mRtcIndex == 0x32) {
    mRtc[14] = static_cast<uint8_t>(Value);
  }
}

// The walks find a capability only where the list holds it.
void CheckWalks(EFI_PCI_IO_PROTOCOL *PciIo) {
  for (unsigned id = 0; id < 0x16; ++id) {
    UINT8 at = KroRasFindCapability(PciIo, static_cast<UINT8>(id));
    if (at != 0 && (at <= 0x34 || at + 2u > mConfig.size() || mConfig[at] != id)) Fail("a capability found where the list does not have it");
  }
  for (unsigned id : {0x01u, 0x03u, 0x19u, 0x1Du}) {
    UINT16 at = KroRasFindExtCapability(PciIo, static_cast<UINT16>(id));
    if (at != 0 && (at < 0x100 || at + 4u > mConfig.size() || (mConfig[at] | mConfig[at + 1] << 8) != id)) {
      Fail("an extended capability found where the list does not have it");
    }
  }
}

// Counts the paths a subtree owns and checks each child extends its parent.
size_t CheckSubtree(const KRO_RAS_PCI_NODE &Node) {
  size_t owned = Node.DevicePath != nullptr ? 1 : 0;
  for (UINT64 i = 0; i < Node.ChildCount; ++i) {
    const KRO_RAS_PCI_NODE &Child = Node.Children[i];
    if (Child.Depth != Node.Depth + 1) Fail("a child one level below its parent");
    UINTN parentLength = GetDevicePathSize(Node.DevicePath) - END_DEVICE_PATH_LENGTH;
    if (GetDevicePathSize(Child.DevicePath) - END_DEVICE_PATH_LENGTH < parentLength ||
        std::memcmp(Child.DevicePath, Node.DevicePath, parentLength) != 0) {
      Fail("a child whose path does not extend its parent's");
    }
    owned += CheckSubtree(Child);
  }
  return owned;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  size_t at = 0;
  size_t configSize = 0;
  if (Size >= 2) {
    configSize = (Data[0] | Data[1] << 8) % (kConfigMax + 1);
    at = 2;
  }
  configSize = std::min(configSize, Size - at);
  mConfig.assign(Data + at, Data + at + configSize);
  at += configSize;

  EFI_PCI_IO_PROTOCOL pciIo;
  std::memset(&pciIo, 0, sizeof pciIo);
  pciIo.Pci.Read = ConfigRead;
  CheckWalks(&pciIo);
  if (mConfig.size() >= 64) {
    KRO_RAS_PCI_NODE node;
    std::memset(&node, 0, sizeof node);
    KroRasReadNodeRegisters(&pciIo, mConfig.data(), &node);
  }

  std::memset(mRtc, 0, sizeof mRtc);
  std::memcpy(mRtc, Data + at, std::min(kRtcBytes, Size - at));
  at += std::min(kRtcBytes, Size - at);
  mRtcIndex = 0;
  kfuzz::SetIo(RtcPortRead, RtcPortWrite);
  UINT32 seconds = 0;
  KroRasReadRtcSeconds(&seconds);

  // Tree nodes from the remaining paths, nested and freed; every path is
  // owned exactly once afterwards.
  KRO_RAS_PCI_NODE *nodes = static_cast<KRO_RAS_PCI_NODE *>(AllocateZeroPool(kMaxNodes * sizeof(KRO_RAS_PCI_NODE)));
  size_t count = 0;
  size_t valid = 0;
  UINT8 maxDepth = 0;
  std::vector<KRO_RAS_PCI_RES_INFO> res;
  while (at < Size && count < kMaxNodes) {
    size_t length = std::min<size_t>(Data[at], Size - at - 1);
    const uint8_t *raw = Data + at + 1;
    at += 1 + length;
    KRO_RAS_PCI_NODE &n = nodes[count++];
    if (length < END_DEVICE_PATH_LENGTH) continue;
    auto *path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(std::malloc(length));
    std::memcpy(path, raw, length);
    if (IsDevicePathValid(path, length)) {
      n.DevicePath = DuplicateDevicePath(path);
      if (n.DevicePath != nullptr) {
        n.Depth = GetDevicePathDepth(n.DevicePath);
        n.Valid = 1;
        maxDepth = std::max(maxDepth, n.Depth);
        ++valid;
      }
    }
    // The same bytes as a resource range for the sort.
    KRO_RAS_PCI_RES_INFO r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(&r.Start, raw, std::min<size_t>(8, length));
    if (length > 8) std::memcpy(&r.End, raw + 8, std::min<size_t>(8, length - 8));
    r.HeaderType = length > 16 ? raw[16] & 1 : 0;
    res.push_back(r);
    std::free(path);
  }
  KroRasNestPciTree(nodes, count, maxDepth);
  size_t owned = 0;
  for (size_t i = 0; i < count; ++i) {
    if (nodes[i].Valid) owned += CheckSubtree(nodes[i]);
    else if (nodes[i].DevicePath != nullptr || nodes[i].Children != nullptr) Fail("a moved node still owns its path");
  }
  if (owned != valid) Fail("every collected path is owned by exactly one node");
  KroRasFreePciTree(nodes, count);

  KroRasSortPciRes(res.data(), res.size());
  for (size_t i = 1; i < res.size(); ++i) {
    const KRO_RAS_PCI_RES_INFO &a = res[i - 1], &b = res[i];
    bool ordered = a.Start < b.Start || (a.Start == b.Start && (a.End > b.End || (a.End == b.End && !(b.HeaderType && !a.HeaderType))));
    if (!ordered) Fail("the resource list is not in order");
  }
  return 0;
}
