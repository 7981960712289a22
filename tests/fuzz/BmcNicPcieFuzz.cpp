// BmcInventorySync's NIC and PCIe readers on a machine built from the
// input: handles in the handle database, each with a device path (a root
// bridge, a PCI node, a MAC node or a raw node of any declared length
// below an earlier handle; the end node sometimes malformed), PCI I/O on
// the functions (IDs of the card models the readers know and others,
// configuration space of 256 bytes or 4 KiB with a PCI Express capability,
// the vendor-specific MAC window and a serial number, bytes poked
// anywhere, reads that fail at chosen dwords or everywhere, a location
// that fails), firmware management protocols (GetImageInfo sizes,
// failures, version names of any length and characters, or none) and the
// BMC's answers (failures of chosen requests).
//
// The MAC window is a device model: a semaphore that is busy for a number
// of polls or never frees, claims that another agent wins, a counter
// handing out tickets, and MAC registers that read 0 unless the window is
// held with the MAC space selected.
//
// Runs UpdatePciDeviceInfo (the Mellanox path scan, the walk with its
// device rules, UpdateNicInfo with the Broadcom, Mellanox and MAC-path
// lookups, GetNicFirmwareVersion, the X722 and upstream-function rules),
// then UpdateNicInfo and GetNicFirmwareVersion once more on a chosen
// handle. Checked beyond the sanitizers:
// - each wait for the window's semaphore ends within 1 s of virtual time,
//   and every window is left released;
// - every NIC record has its 141 bytes, a port count of 1 to 4 with the
//   ports numbered in order in one slot and nothing after them, and each
//   MAC comes from a window the driver held, from a MAC node of a device
//   path, or from the serial number of a Broadcom function;
// - every PCIe device record has its 52 bytes, indexes 0, 1, 2, ... in
//   order, a speed code that matches its maximum speed, a terminated
//   firmware text and only for network and Fibre Channel controllers; the
//   count record carries the number of device records and comes last.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <IndustryStandard/Pci.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/PciIo.h>

#include "BmcInventorySyncInternal.h"
#include "FuzzPlatform.h"

namespace {

using kfuzz::Reader;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(bmc_nic_pcie): %s\n", What);
  std::abort();
}

using Mac6 = std::basic_string<uint8_t>;

const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
const EFI_GUID kFmpGuid = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;

// ---- card models ----

struct Model {
  uint16_t Vendor, Device, SubVendor, SubDevice;
  uint32_t Class;
};

const Model kModels[] = {
    // Mellanox models with a MAC window.
    {0x15B3, 0x1017, 0x15B3, 0x0006, 0x020000},
    {0x15B3, 0x1015, 0x15B3, 0x0003, 0x020000},
    {0x15B3, 0x1003, 0x15B3, 0x0050, 0x020000},
    {0x15B3, 0x101F, 0x15B3, 0x0001, 0x020000},
    {0x15B3, 0xA2D2, 0x15B3, 0x0028, 0x020000},
    {0x15B3, 0x1017, 0x15B3, 0x0099, 0x020000},  // not in the table
    // Broadcom models of table A and table B.
    {0x14E4, 0xD802, 0x14E4, 0x8021, 0x020000},
    {0x14E4, 0xD802, 0x14E4, 0x8028, 0x020000},
    {0x14E4, 0x16D7, 0x14E4, 0x1402, 0x020000},
    {0x14E4, 0x16C9, 0x14E4, 0x0205, 0x020000},
    {0x14E4, 0x1750, 0x14E4, 0x2100, 0x020000},
    // Other network controllers.
    {0x8086, 0x1521, 0x8086, 0x0001, 0x020000},
    {0x8086, 0x1581, 0x8086, 0x0000, 0x020000},
    {0x8086, 0x37D0, 0x8086, 0x0002, 0x020000},
    {0x8086, 0x37C8, 0x8086, 0x0000, 0x0B4000},
    // Models with rules of their own.
    {0x8086, 0x37CC, 0x8086, 0x0000, 0x020000},
    {0x19E5, 0x3559, 0x19E5, 0x0000, 0x010802},
    {0x19E5, 0x3536, 0x19E5, 0x0000, 0x010802},
    {0xCABC, 0x0100, 0xCABC, 0x0000, 0x120000},
    {0x8086, 0x490D, 0x8086, 0x0000, 0x030000},
    {0x8086, 0x0B30, 0x8086, 0x0000, 0x120000},
    {0x1172, 0x1001, 0x1172, 0x0000, 0x120000},
    {0x1000, 0xC010, 0x1000, 0x0000, 0x058000},
    {0x1000, 0x0014, 0x1000, 0x9460, 0x010400},
    {0x19E5, 0xD100, 0x0200, 0x0100, 0x120000},
    {0x1077, 0x2532, 0x1077, 0x015D, 0x0C0400},
    {0x1A03, 0x2000, 0x1A03, 0x2000, 0x030000},
    {0x10DE, 0x1DB4, 0x10DE, 0x1213, 0x030200},
    // Bridges: a root port, the riser switches the slot walk passes over.
    {0x8086, 0x2030, 0x0000, 0x0000, 0x060400},
    {0x10B5, 0x8747, 0x10B5, 0x8747, 0x060400},
    {0x10B5, 0x8624, 0x0000, 0x0000, 0x060400},
};
constexpr size_t kModelCount = sizeof kModels / sizeof kModels[0];

// ---- the MAC window and the functions ----

constexpr uint32_t kWindowAt = 0x60;
constexpr size_t kMaxFunctions = 24;  // one per handle at most
constexpr uint64_t kWaitBound = 10000000;  // 1 s in 100 ns units

std::vector<Mac6> mWindowMacs;  // MACs the windows served while held

struct Window {
  bool Present = false;
  bool Stuck = false;
  uint32_t Busy = 0;    // polls the semaphore still reads busy
  uint32_t Steals = 0;  // claims another agent still wins
  uint32_t NextTicket = 1;
  uint32_t Ticket = 0;
  uint32_t Semaphore = 0;
  bool Held = false;
  uint16_t Selector = 0;
  uint16_t High = 0;
  uint32_t Low = 0;
  uint8_t Mac[6] = {};
  uint32_t Polls = 0;  // semaphore reads since the IDs were last read
  uint64_t FirstPoll = 0;
};

// A function's configuration space: a slot of a pool kept for the run (a
// fresh 4 KiB allocation per function would cost more than the readers).
struct Space {
  uint8_t *Bytes = nullptr;
  size_t Length = 0;
  uint8_t *data() { return Bytes; }
  const uint8_t *data() const { return Bytes; }
  size_t size() const { return Length; }
  uint8_t &operator[](size_t At) { return Bytes[At]; }
};

struct Function {
  EFI_PCI_IO_PROTOCOL Io;  // first: the protocol pointer is the function
  Space Config;
  bool AllFail = false;
  std::vector<uint32_t> FailingDwords;
  bool LocationFails = false;
  UINTN Segment = 0, Bus = 0, Device = 0, Fn = 0;
  Window Win;
};

Function *AsFunction(EFI_PCI_IO_PROTOCOL *Io) { return reinterpret_cast<Function *>(Io); }

unsigned Unit(EFI_PCI_IO_PROTOCOL_WIDTH Width) {
  switch (Width) {
    case EfiPciIoWidthUint8: return 1;
    case EfiPciIoWidthUint16: return 2;
    case EfiPciIoWidthUint32: return 4;
    default: return 0;
  }
}

bool ReadFails(const Function &F, uint32_t Offset, uint32_t Size) {
  if (F.AllFail) return true;
  for (uint32_t d : F.FailingDwords) {
    if (Offset < d + 4 && d < Offset + Size) return true;
  }
  return false;
}

uint32_t Raw(const Function &F, uint32_t Offset, unsigned Size) {
  uint32_t v = 0;
  std::memcpy(&v, F.Config.data() + Offset, Size);
  return v;
}

// What a 32-bit read of Offset gives the driver (0 when it fails), without
// the window's side effects.
uint32_t Seen32(const Function &F, uint32_t Offset) {
  if (Offset + 4 > F.Config.size() || ReadFails(F, Offset, 4)) return 0;
  return Raw(F, Offset, 4);
}

uint32_t WindowRead(Function &F, uint32_t Register, unsigned Size, uint32_t Offset) {
  Window &w = F.Win;
  if (Register == 0x0C && Size == 4) {
    if (w.Polls++ == 0) w.FirstPoll = kfuzz::Now();
    if (w.Polls > 100000 || kfuzz::Now() - w.FirstPoll > kWaitBound) Fail("the wait for the window's semaphore has no end");
    // Another agent's hold shows its own ticket, never the one the driver
    // drew last.
    const uint32_t other = w.Ticket + 1 != 0 ? w.Ticket + 1 : 1;
    if (w.Stuck) return other;
    if (w.Busy > 0) {
      --w.Busy;
      return other;
    }
    return w.Semaphore;
  }
  if (Register == 0x08 && Size == 4) {
    w.Ticket = w.NextTicket++;
    if (w.Ticket == 0) w.Ticket = w.NextTicket++;  // the counter never hands out 0
    return w.Ticket;
  }
  if (Register == 0x10 && Size == 2) {
    uint16_t v = (w.Held && w.Selector == 0x000F) ? static_cast<uint16_t>(w.Mac[0] << 8 | w.Mac[1]) : 0;
    if (w.Held) w.High = v;
    return v;
  }
  if (Register == 0x14 && Size == 4) {
    uint32_t v = (w.Held && w.Selector == 0x000F)
                     ? uint32_t{w.Mac[2]} << 24 | uint32_t{w.Mac[3]} << 16 | uint32_t{w.Mac[4]} << 8 | w.Mac[5]
                     : 0;
    if (w.Held) w.Low = v;
    return v;
  }
  return Raw(F, Offset, Size);
}

void WindowWrite(Function &F, uint32_t Register, unsigned Size, uint32_t Value) {
  Window &w = F.Win;
  if (Register == 0x04 && Size == 2) {
    w.Selector = static_cast<uint16_t>(Value);
  } else if (Register == 0x0C && Size == 4) {
    if (Value == 0) {
      if (w.Held) {
        const uint8_t mac[6] = {uint8_t(w.High >> 8), uint8_t(w.High), uint8_t(w.Low >> 24),
                                uint8_t(w.Low >> 16), uint8_t(w.Low >> 8), uint8_t(w.Low)};
        mWindowMacs.emplace_back(mac, 6);
      }
      w.Held = false;
      w.Semaphore = 0;
    } else if (w.Semaphore == 0 && !w.Stuck && w.Busy == 0 && Value == w.Ticket) {
      if (w.Steals > 0) {
        // Another agent's claim wins: it holds the window for a few polls.
        --w.Steals;
        w.Busy = 3;
      } else {
        w.Semaphore = Value;
        w.Held = true;
        w.High = 0;
        w.Low = 0;
      }
    }
  }
}

bool InWindow(const Function &F, uint32_t Offset) {
  return F.Win.Present && Offset >= kWindowAt + 4 && Offset < kWindowAt + 0x18;
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID *Buffer) {
  Function &f = *AsFunction(This);
  const unsigned unit = Unit(Width);
  if (unit == 0 || Buffer == nullptr || Count == 0) return EFI_INVALID_PARAMETER;
  if ((Offset & (unit - 1)) != 0 || Offset + uint64_t{unit} * Count > f.Config.size()) return EFI_UNSUPPORTED;
  if (Offset == PCI_VENDOR_ID_OFFSET) f.Win.Polls = 0;  // the IDs come first in every look at a card
  if (ReadFails(f, Offset, static_cast<uint32_t>(unit * Count))) return EFI_DEVICE_ERROR;
  for (UINTN i = 0; i < Count; ++i) {
    const uint32_t at = Offset + static_cast<uint32_t>(i * unit);
    const uint32_t v = InWindow(f, at) ? WindowRead(f, at - kWindowAt, unit, at) : Raw(f, at, unit);
    std::memcpy(static_cast<uint8_t *>(Buffer) + i * unit, &v, unit);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                           VOID *Buffer) {
  Function &f = *AsFunction(This);
  const unsigned unit = Unit(Width);
  if (unit == 0 || Buffer == nullptr || Count == 0) return EFI_INVALID_PARAMETER;
  if ((Offset & (unit - 1)) != 0 || Offset + uint64_t{unit} * Count > f.Config.size()) return EFI_UNSUPPORTED;
  for (UINTN i = 0; i < Count; ++i) {
    const uint32_t at = Offset + static_cast<uint32_t>(i * unit);
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t *>(Buffer) + i * unit, unit);
    // Everything outside the window is read-only for these readers.
    if (InWindow(f, at)) WindowWrite(f, at - kWindowAt, unit, v);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Fn) {
  Function &f = *AsFunction(This);
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Fn == nullptr) return EFI_INVALID_PARAMETER;
  if (f.LocationFails) return EFI_DEVICE_ERROR;
  *Segment = f.Segment;
  *Bus = f.Bus;
  *Device = f.Device;
  *Fn = f.Fn;
  return EFI_SUCCESS;
}

void Put16(Space &C, size_t At, uint16_t V) {
  C[At] = static_cast<uint8_t>(V);
  C[At + 1] = static_cast<uint8_t>(V >> 8);
}

void Put32(Space &C, size_t At, uint32_t V) {
  for (int i = 0; i < 4; ++i) C[At + i] = static_cast<uint8_t>(V >> (8 * i));
}

// A function's configuration space: IDs and class, the PCI Express
// capability (a port with its slot for bridges), the MAC window, the
// serial number, then bytes poked anywhere.
void BuildFunction(Reader &In, Function &F, size_t Index, uint8_t Dev, uint8_t Fn) {
  std::memset(&F.Io, 0, sizeof F.Io);
  F.Io.Pci.Read = PciRead;
  F.Io.Pci.Write = PciWrite;
  F.Io.GetLocation = GetLocation;
  const Model &m = kModels[In.Byte() % kModelCount];
  const uint8_t flags = In.Byte();
  const bool bridge = (m.Class >> 8) == 0x0604;
  static uint8_t pool[kMaxFunctions][0x1000];
  F.Config.Bytes = pool[Index];
  F.Config.Length = (flags & 1) ? 0x100 : 0x1000;
  std::memset(F.Config.Bytes, 0, F.Config.Length);
  Space &c = F.Config;
  Put16(c, 0x00, m.Vendor);
  Put16(c, 0x02, m.Device);
  Put16(c, 0x06, 0x0010);
  Put32(c, 0x08, m.Class << 8);
  c[0x0E] = static_cast<uint8_t>((bridge ? 1 : 0) | ((flags & 2) ? 0x80 : 0));
  Put16(c, 0x2C, m.SubVendor);
  Put16(c, 0x2E, m.SubDevice);
  c[0x34] = 0x40;
  const uint8_t link = In.Byte();
  const uint8_t slot = In.Byte();
  c[0x40] = EFI_PCI_CAPABILITY_ID_PCIEXP;
  c[0x41] = (flags & 4) ? kWindowAt : 0;
  Put16(c, 0x42, static_cast<uint16_t>(0x0002 | (bridge ? (slot != 0 ? 0x0140 : 0x0040) : 0x0000)));
  Put32(c, 0x4C, (link & 0x7) | static_cast<uint32_t>((link >> 3) & 0x1F) << 4);
  Put16(c, 0x52, static_cast<uint16_t>((link & 0x3) | ((link >> 2) & 0x3F) << 4));
  Put32(c, 0x54, uint32_t{slot} << 19);
  if (flags & 4) {
    F.Win = Window{};
    F.Win.Present = true;
    c[kWindowAt] = EFI_PCI_CAPABILITY_ID_VENDOR;
    c[kWindowAt + 2] = 0x18;
    const uint8_t busy = In.Byte();
    F.Win.Stuck = busy == 0xFF;
    F.Win.Busy = uint32_t{busy} * busy / 4;  // up to past the driver's patience
    F.Win.Steals = In.Byte() % 12;
    F.Win.NextTicket = In.Number(4);
    for (uint8_t &b : F.Win.Mac) b = In.Byte();
  }
  if (c.size() > 0x100 && (flags & 8)) {
    Put32(c, 0x13C, 0x00010003);  // Device Serial Number capability
    Put32(c, 0x140, In.Number(4));
    Put32(c, 0x144, In.Number(4));
  }
  F.AllFail = (flags & 0x10) != 0 && (flags & 0x20) != 0;
  F.LocationFails = (flags & 0x30) == 0x30 && (link & 0x80) != 0;
  if (flags & 0x20) {
    const size_t failing = In.Byte() % 4;
    for (size_t i = 0; i < failing; ++i) F.FailingDwords.push_back(uint32_t{In.Byte()} * 4);
  }
  if (flags & 0x40) {
    const size_t pokes = In.Byte() % 8;
    for (size_t i = 0; i < pokes; ++i) {
      const size_t at = In.Number(2) % c.size();
      c[at] = In.Byte();
    }
  }
  F.Segment = 0;
  F.Bus = In.Byte();
  F.Device = Dev;
  F.Fn = Fn;
}

// ---- firmware management ----

struct Fmp {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Protocol;  // first
  EFI_STATUS SizeStatus;   // answer to the size question
  UINTN Needed;            // the size it names
  UINTN NeededLater;       // the size it wants when asked with a buffer
  EFI_STATUS InfoStatus;   // answer with a large enough buffer
  bool HasName;
  std::u16string Name;
};

EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize,
                               EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo, UINT32 *DescriptorVersion,
                               UINT8 *DescriptorCount, UINTN *DescriptorSize, UINT32 *PackageVersion,
                               CHAR16 **PackageVersionName) {
  Fmp &m = *reinterpret_cast<Fmp *>(This);
  if (ImageInfoSize == nullptr) return EFI_INVALID_PARAMETER;
  if (*ImageInfoSize == 0 && ImageInfo == nullptr) {
    *ImageInfoSize = m.Needed;
    return m.SizeStatus;
  }
  if (*ImageInfoSize < m.NeededLater) {
    *ImageInfoSize = m.NeededLater;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (ImageInfo == nullptr || DescriptorVersion == nullptr || DescriptorCount == nullptr ||
      DescriptorSize == nullptr || PackageVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (m.InfoStatus != EFI_SUCCESS) return m.InfoStatus;
  std::memset(ImageInfo, 0xA5, m.NeededLater);
  *ImageInfoSize = m.NeededLater;
  *DescriptorVersion = 4;
  *DescriptorCount = 1;
  *DescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  *PackageVersion = 0x12345678;
  if (PackageVersionName != nullptr && m.HasName) {
    CHAR16 *name = nullptr;
    const size_t bytes = (m.Name.size() + 1) * sizeof(CHAR16);
    if (gBS->AllocatePool(EfiBootServicesData, bytes, reinterpret_cast<VOID **>(&name)) != EFI_SUCCESS) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(name, m.Name.c_str(), bytes);
    *PackageVersionName = name;
  }
  return EFI_SUCCESS;
}

void BuildFmp(Reader &In, Fmp &M) {
  std::memset(&M.Protocol, 0, sizeof M.Protocol);
  M.Protocol.GetImageInfo = GetImageInfo;
  const uint8_t shape = In.Byte();
  static const EFI_STATUS kSizeAnswers[] = {EFI_BUFFER_TOO_SMALL, EFI_BUFFER_TOO_SMALL, EFI_BUFFER_TOO_SMALL,
                                            EFI_SUCCESS, EFI_UNSUPPORTED, EFI_DEVICE_ERROR, EFI_BUFFER_TOO_SMALL,
                                            EFI_BUFFER_TOO_SMALL};
  static const EFI_STATUS kInfoAnswers[] = {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_DEVICE_ERROR};
  M.SizeStatus = kSizeAnswers[shape & 7];
  switch ((shape >> 3) & 3) {
    case 0: M.Needed = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR); break;
    case 1: M.Needed = 0; break;
    case 2: M.Needed = In.Byte(); break;
    default: M.Needed = In.Number(2) * 4u; break;
  }
  M.NeededLater = (shape & 0x20) ? M.Needed + In.Byte() + 1 : M.Needed;
  M.InfoStatus = kInfoAnswers[(shape >> 6) & 3];
  const uint8_t name = In.Byte();
  M.HasName = (name & 0xC0) != 0xC0;
  M.Name.clear();
  const size_t length = name & 0x3F;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = In.Byte();
    // Mostly ASCII; a high byte makes a character beyond Latin-1.
    M.Name.push_back(b >= 0xF0 ? static_cast<char16_t>((b << 8) | 0x20) : static_cast<char16_t>(b));
  }
}

// ---- the handles ----

constexpr size_t kMaxHandles = 24;
static_assert(kMaxFunctions >= kMaxHandles, "a configuration space for every handle");

struct Handle {
  std::vector<uint8_t> Prefix;  // the path without its end node, for children
  std::vector<uint8_t> Path;    // as installed
  bool IsFunction = false;
};

std::vector<Handle> mHandles;
std::vector<Function> mFunctions;
std::vector<Fmp> mFmps;

void AddNode(std::vector<uint8_t> &P, uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Data) {
  const size_t length = 4 + Data.size();
  P.push_back(Type);
  P.push_back(SubType);
  P.push_back(static_cast<uint8_t>(length));
  P.push_back(static_cast<uint8_t>(length >> 8));
  P.insert(P.end(), Data.begin(), Data.end());
}

void BuildHandles(Reader &In) {
  const size_t count = In.Byte() % (kMaxHandles + 1);
  mHandles.clear();
  mHandles.reserve(count);
  mFunctions.clear();
  mFunctions.reserve(count);
  mFmps.clear();
  mFmps.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Handle h;
    const uint8_t parentPick = In.Byte();
    const uint8_t kind = In.Byte();
    const size_t parent = parentPick % (i + 1);
    uint8_t dev = 0, fn = 0;
    if (parent == i) {
      // A root bridge: PciRoot(uid).
      std::vector<uint8_t> acpi = {0xD0, 0x41, 0x03, 0x0A, In.Byte(), 0, 0, 0};
      AddNode(h.Prefix, ACPI_DEVICE_PATH, ACPI_DP, acpi);
    } else {
      h.Prefix = mHandles[parent].Prefix;
      switch (kind & 3) {
        case 0:
        case 1: {
          const uint8_t at = In.Byte();
          fn = at >> 5;
          dev = at & 0x1F;
          AddNode(h.Prefix, HARDWARE_DEVICE_PATH, HW_PCI_DP, {fn, dev});
          break;
        }
        case 2: {
          // A network driver's port: MAC(address, interface type).
          std::vector<uint8_t> mac(33, 0);
          for (size_t b = 0; b < 6; ++b) mac[b] = In.Byte();
          mac[32] = 1;
          AddNode(h.Prefix, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, mac);
          break;
        }
        default: {
          // A raw node of any declared length: one shorter than its header
          // ends every walk there.
          const uint8_t type = In.Byte();
          const uint8_t sub = In.Byte();
          const uint8_t declared = In.Byte() % 48;
          const size_t at = h.Prefix.size();
          AddNode(h.Prefix, type == END_DEVICE_PATH_TYPE ? MESSAGING_DEVICE_PATH : type, sub,
                  std::vector<uint8_t>(declared > 4 ? declared - 4 : 0, In.Byte()));
          h.Prefix[at + 2] = declared;
          break;
        }
      }
    }
    h.Path = h.Prefix;
    // The end: mostly a proper one; sometimes a second instance, or an end
    // node of the wrong length.
    switch ((kind >> 2) & 7) {
      case 6:
        AddNode(h.Path, END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {});
        h.Path.insert(h.Path.end(), h.Prefix.begin(), h.Prefix.end());
        AddNode(h.Path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
        break;
      case 7:
        AddNode(h.Path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {0, 0, 0, 0});
        break;
      default:
        AddNode(h.Path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
        break;
    }
    mHandles.push_back(std::move(h));
    Handle &added = mHandles.back();
    if ((kind & 0x20) == 0) kfuzz::InstallOnHandle(i, kDevicePathGuid, added.Path.data());
    // PCI I/O on PCI nodes (and, now and then, on other handles).
    const bool pciNode = parent != i && (kind & 3) <= 1;
    if (pciNode != ((kind & 0x40) != 0)) {
      mFunctions.emplace_back();
      BuildFunction(In, mFunctions.back(), mFunctions.size() - 1, dev, fn);
      kfuzz::InstallOnHandle(i, kPciIoGuid, &mFunctions.back().Io);
      added.IsFunction = true;
    }
    if (kind & 0x80) {
      mFmps.emplace_back();
      BuildFmp(In, mFmps.back());
      kfuzz::InstallOnHandle(i, kFmpGuid, &mFmps.back().Protocol);
    }
  }
}

// Every MAC a port may carry: the first six bytes of each MAC node that
// ends a path, and the serial-number MACs of each Broadcom function.
std::set<Mac6> PathAndSerialMacs() {
  std::set<Mac6> macs;
  for (const Handle &h : mHandles) {
    // Walk the first instance as GetMacAddressFromDevicePath does.
    size_t at = 0, last = SIZE_MAX;
    while (at + 4 <= h.Path.size() && h.Path[at] != END_DEVICE_PATH_TYPE) {
      const size_t length = h.Path[at + 2] | h.Path[at + 3] << 8;
      if (length < 4) break;
      last = at;
      at += length;
    }
    if (last != SIZE_MAX && h.Path[last] == MESSAGING_DEVICE_PATH && h.Path[last + 1] == MSG_MAC_ADDR_DP &&
        last + 10 <= h.Path.size()) {
      macs.insert(Mac6(&h.Path[last + 4], 6));
    }
  }
  for (const Function &f : mFunctions) {
    if ((Seen32(f, 0x00) & 0xFFFF) != 0x14E4) continue;  // serial-number MACs are Broadcom's
    const uint32_t low = Seen32(f, 0x140), high = Seen32(f, 0x144);
    for (uint32_t add = 0; add < 12; ++add) {
      const uint32_t low24 = (low + add) & 0xFFFFFF;
      const uint8_t mac[6] = {uint8_t(high >> 24), uint8_t(high >> 16), uint8_t(high >> 8),
                              uint8_t(low24 >> 16), uint8_t(low24 >> 8), uint8_t(low24)};
      macs.insert(Mac6(mac, 6));
    }
  }
  return macs;
}

// ---- the BMC ----

struct Request {
  uint8_t Cmd;
  std::vector<uint8_t> Bytes;
};

std::vector<Request> mRequests;
uint32_t mFailing;  // bit n: request n fails
bool mArmed;
EFI_IPMI_TRANSPORT mIpmi;

EFI_STATUS EFIAPI SendIpmi(EFI_IPMI_TRANSPORT *, UINT8 NetFn, UINT8, UINT8 Cmd, UINT8 *Data, UINT8 DataSize,
                           UINT8 *Response, UINT8 *ResponseSize) {
  if (Response == nullptr || ResponseSize == nullptr || (DataSize != 0 && Data == nullptr)) return EFI_INVALID_PARAMETER;
  if (!mArmed) {
    *ResponseSize = 0;
    return EFI_SUCCESS;
  }
  if (NetFn != IPMI_NETFN_OEM) Fail("a request outside the OEM commands");
  mRequests.push_back({Cmd, std::vector<uint8_t>(Data, Data + DataSize)});
  const size_t n = mRequests.size() - 1;
  if (n < 32 && (mFailing >> n) & 1) return (n & 1) ? EFI_TIMEOUT : EFI_DEVICE_ERROR;
  if (*ResponseSize < OEM_IANA_NUMBER_SIZE) return EFI_BUFFER_TOO_SMALL;
  KroWriteOemIana(Response);
  *ResponseSize = OEM_IANA_NUMBER_SIZE;
  return EFI_SUCCESS;
}

bool IsIana(const std::vector<uint8_t> &R) { return R.size() >= 4 && KroCheckOemIana(R.data(), R.size()); }

void CheckNicRecord(const std::vector<uint8_t> &R, const std::set<Mac6> &Macs) {
  if (R.size() != 141) Fail("a NIC record that is not 141 bytes");
  const size_t n = R[4];
  if (n < 1 || n > 4) Fail("a NIC record whose port count is not 1 to 4");
  for (size_t k = 0; k < n; ++k) {
    const uint8_t *port = &R[5 + 8 * k];
    if (port[0] != k + 1 || port[1] != R[6]) Fail("NIC ports out of order or in another slot");
    const Mac6 mac(port + 2, 6);
    bool known = Macs.count(mac) != 0;
    for (const Mac6 &w : mWindowMacs) known = known || w == mac;
    if (!known) Fail("a MAC from no held window, no MAC path and no serial number");
  }
  for (size_t i = 5 + 8 * n; i < R.size(); ++i) {
    if (R[i] != 0) Fail("bytes after the last NIC port");
  }
}

uint8_t SpeedCode(uint8_t MaxSpeed) {
  switch (MaxSpeed) {
    case 1: return 25;
    case 2: return 50;
    case 4: return 96;
    default: return 80;
  }
}

void CheckRequests(const std::set<Mac6> &Macs, bool Walked) {
  size_t devices = 0;
  bool counted = false;
  for (const Request &r : mRequests) {
    if (r.Cmd != KRO_OEM_CMD_INVENTORY || !IsIana(r.Bytes)) Fail("a request without the OEM header");
    if (counted && Walked) Fail("a record after the count");
    switch (r.Bytes[3]) {
      case 0x15:
        CheckNicRecord(r.Bytes, Macs);
        break;
      case 0x1D: {
        const std::vector<uint8_t> &R = r.Bytes;
        if (R.size() != 52) Fail("a PCIe device record that is not 52 bytes");
        if (R[4] != 0 || R[5] != static_cast<uint8_t>(devices)) Fail("PCIe device records out of order");
        if (R[48] != 0 || R[49] != 0 || R[50] != 0 || R[51] != 0) Fail("bytes after the PCIe device record");
        if (R[20] != SpeedCode(R[21])) Fail("a speed code other than the maximum speed's");
        if (R[41] != 0) Fail("a firmware text without its NUL");
        const bool network = R[42] == 0x02 || (R[42] == 0x0C && R[43] == 0x04);
        for (size_t i = 22; i < 42 && !network; ++i) {
          if (R[i] != 0) Fail("a firmware text on a device that is no network or Fibre Channel controller");
        }
        ++devices;
        break;
      }
      case 0x43:
        if (r.Bytes.size() != 5 || r.Bytes[4] != static_cast<uint8_t>(devices)) Fail("a count other than the records sent");
        counted = true;
        break;
      default:
        Fail("an unknown inventory request");
    }
  }
}

void CheckWindowsReleased() {
  for (const Function &f : mFunctions) {
    if (f.Win.Held) Fail("a MAC window left held");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  Reader in{Data, Size};
  const uint8_t flags = in.Byte();
  mFailing = (flags & 1) ? in.Number(4) : 0;
  mWindowMacs.clear();
  BuildHandles(in);

  std::memset(&mIpmi, 0, sizeof mIpmi);
  mIpmi.SendIpmiCommand = SendIpmi;
  kfuzz::InstallProtocol(gEfiDxeIpmiTransportProtocolGuid, &mIpmi);
  // The driver keeps the transport it found first (this one, for the run).
  mArmed = false;
  UINT8 reply[8];
  UINT8 replySize = sizeof reply;
  KroSendIpmi(IPMI_NETFN_OEM, KRO_OEM_CMD_INVENTORY, nullptr, 0, reply, &replySize);
  mArmed = true;
  mRequests.clear();

  UpdatePciDeviceInfo();
  const std::set<Mac6> macs = PathAndSerialMacs();
  CheckRequests(macs, true);
  CheckWindowsReleased();

  // Once more on a chosen handle, as the walk would reach it.
  const uint8_t pick = in.Byte();
  if (!mHandles.empty()) {
    EFI_HANDLE handle = kfuzz::HandleOf(pick % mHandles.size());
    mRequests.clear();
    UpdateNicInfo(handle, in.Byte());
    CHAR8 text[KRO_NIC_FIRMWARE_TEXT_SIZE + 1];
    std::memset(text, 0, sizeof text);
    text[KRO_NIC_FIRMWARE_TEXT_SIZE] = 0x7F;
    GetNicFirmwareVersion(handle, text);
    if (text[KRO_NIC_FIRMWARE_TEXT_SIZE] != 0x7F) Fail("the firmware text ran past its field");
    if (text[KRO_NIC_FIRMWARE_TEXT_SIZE - 1] != 0) Fail("a firmware text without its NUL");
    CheckRequests(macs, false);
    CheckWindowsReleased();
  }

  // Nothing of this input outlives it (libFuzzer counts what is left).
  mHandles = {};
  mFunctions = {};
  mFmps = {};
  mRequests = {};
  mWindowMacs = {};
  kfuzz::Reset();
  return 0;
}
