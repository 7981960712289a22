// The PCI subsystem: topology from the description, configuration routing
// (ECAM, ports 0xCF8/0xCFC), BAR windows and enumeration.
#include "Machine/PciBus.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <set>
#include <tuple>

#include <IndustryStandard/Pci.h>
#include <Protocol/DevicePath.h>
#include <Protocol/PciIo.h>

#include "Machine/PciDevice.h"
#include "Machine/PciIoProtocol.h"
#include "Machine/PciNic.h"
#include <Protocol/FirmwareManagement.h>

namespace krosim {

namespace {

constexpr EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
constexpr EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
constexpr EFI_GUID kFirmwareManagementGuid = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;

uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

uint64_t AllOnes(int width) { return width >= 8 ? ~0ull : ((1ull << (8 * width)) - 1); }

enum class Kind { Io, Mem, PMem };

Kind KindOf(const PciBar& b) {
  if (b.type == PciBarType::Io) return Kind::Io;
  if (b.type == PciBarType::Mem64 && b.prefetchable) return Kind::PMem;
  return Kind::Mem;
}

uint64_t Granularity(Kind k) { return k == Kind::Io ? 0x1000 : 0x100000; }

// One resource of a bus: a BAR (bar >= 0) or a bridge window (bar == -1).
struct Item {
  PciDevice* dev;
  int bar;
  uint64_t size;
  uint64_t align;
};

struct Need {
  uint64_t size = 0;
  uint64_t align = 1;
};

Need BusNeed(const std::vector<PciDevice *>& devs, Kind k, std::vector<Item>* itemsOut);

std::vector<Item> BusItems(const std::vector<PciDevice *>& devs, Kind k) {
  std::vector<Item> items;
  for (PciDevice* d : devs) {
    for (int i = 0; i < d->BarCount(); ++i) {
      const PciBar& b = d->Bars()[i];
      if (b.type != PciBarType::None && KindOf(b) == k) items.push_back({d, i, b.size, b.size});
    }
    if (d->IsBridge()) {
      Need n = BusNeed(d->Children(), k, nullptr);
      if (n.size) {
        uint64_t g = Granularity(k);
        items.push_back({d, -1, AlignUp(n.size, g), std::max(g, n.align)});
      }
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.align > b.align; });
  return items;
}

Need BusNeed(const std::vector<PciDevice *>& devs, Kind k, std::vector<Item>* itemsOut) {
  std::vector<Item> items = BusItems(devs, k);
  Need n;
  for (const Item& it : items) {
    n.size = AlignUp(n.size, it.align) + it.size;
    n.align = std::max(n.align, it.align);
  }
  if (itemsOut) *itemsOut = std::move(items);
  return n;
}

void ProgramBar(PciDevice* d, int i, uint64_t addr) {
  uint16_t off = static_cast<uint16_t>(PCI_BASE_ADDRESSREG_OFFSET + 4 * i);
  uint32_t low = d->Read(off, 4) & (d->BarIsIo(i) ? 0x3u : 0xFu);
  if (d->Bars()[i].type == PciBarType::Mem64) d->Write(off + 4, 4, static_cast<uint32_t>(addr >> 32));
  d->Write(off, 4, static_cast<uint32_t>(addr) | low);
}

void ProgramWindow(PciDevice* d, Kind k, uint64_t base, uint64_t size) {
  uint64_t limit = base + size - 1;
  bool open = size != 0;
  switch (k) {
    case Kind::Io:
      if (!open) base = 0xF000, limit = 0;
      d->Write(PCI_BRIDGE_IO_BASE_OFFSET, 1, (base >> 8) & 0xF0);
      d->Write(PCI_BRIDGE_IO_LIMIT_OFFSET, 1, (limit >> 8) & 0xF0);
      d->Write(PCI_BRIDGE_IO_BASE_UPPER_OFFSET, 2, static_cast<uint32_t>(base >> 16));
      d->Write(PCI_BRIDGE_IO_LIMIT_UPPER_OFFSET, 2, static_cast<uint32_t>(limit >> 16));
      break;
    case Kind::Mem:
      if (!open) base = 0xFFF00000, limit = 0;
      d->Write(PCI_BRIDGE_MEMORY_BASE_OFFSET, 2, (base >> 16) & 0xFFF0);
      d->Write(PCI_BRIDGE_MEMORY_LIMIT_OFFSET, 2, (limit >> 16) & 0xFFF0);
      break;
    case Kind::PMem:
      if (!open) base = 0xFFFFFFFFFFF00000ull, limit = 0;
      d->Write(PCI_BRIDGE_PREFETCHABLE_BASE_OFFSET, 2, (base >> 16) & 0xFFF0);
      d->Write(PCI_BRIDGE_PREFETCHABLE_LIMIT_OFFSET, 2, (limit >> 16) & 0xFFF0);
      d->Write(PCI_BRIDGE_PREFETCHABLE_BASE_UPPER_OFFSET, 4, static_cast<uint32_t>(base >> 32));
      d->Write(PCI_BRIDGE_PREFETCHABLE_LIMIT_UPPER_OFFSET, 4, static_cast<uint32_t>(limit >> 32));
      break;
  }
}

void Place(const std::vector<PciDevice *>& devs, Kind k, uint64_t base) {
  std::vector<Item> items;
  BusNeed(devs, k, &items);
  std::set<PciDevice*> windowed;
  uint64_t cur = base;
  for (const Item& it : items) {
    cur = AlignUp(cur, it.align);
    if (it.bar >= 0) {
      ProgramBar(it.dev, it.bar, cur);
    } else {
      ProgramWindow(it.dev, k, cur, it.size);
      Place(it.dev->Children(), k, cur);
      windowed.insert(it.dev);
    }
    cur += it.size;
  }
  for (PciDevice* d : devs)
    if (d->IsBridge() && !windowed.count(d)) ProgramWindow(d, k, 0, 0);
}

void AppendNode(std::vector<uint8_t>& p, const void* node, size_t len) {
  const auto* b = static_cast<const uint8_t*>(node);
  p.insert(p.end(), b, b + len);
}

std::vector<uint8_t> RootPath(const PciRootBridge& r) {
  ACPI_HID_DEVICE_PATH a{};
  a.Header.Type = ACPI_DEVICE_PATH;
  a.Header.SubType = ACPI_DP;
  a.Header.Length[0] = sizeof a;
  a.HID = EISA_PNP_ID(0x0A03);
  a.UID = r.uid;
  std::vector<uint8_t> p;
  AppendNode(p, &a, sizeof a);
  return p;
}

void AppendEnd(std::vector<uint8_t>& p) {
  EFI_DEVICE_PATH_PROTOCOL e{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  AppendNode(p, &e, sizeof e);
}

}  // namespace

// ---- construction -------------------------------------------------------

PciBus::PciBus(const nlohmann::json& pciSection) {
  Build(pciSection.is_null() ? DefaultPciSection() : pciSection);
}

PciBus::~PciBus() = default;

void PciBus::Build(const nlohmann::json& section) {
  if (!section.is_object()) throw PciConfigError("pci: expected an object");
  if (section.contains("ecam_base")) {
    ecamBase_ = PciJsonNumber(section["ecam_base"], "pci/ecam_base");
    if (ecamBase_ & (kPciExpressSize - 1)) throw PciConfigError("pci/ecam_base: must be 256 MiB aligned");
  }
  if (!section.contains("segments") || !section["segments"].is_array())
    throw PciConfigError("pci/segments: expected an array");
  std::set<std::pair<uint16_t, uint8_t>> busesSeen;
  std::set<std::pair<uint16_t, uint32_t>> uidsSeen;
  const auto& segs = section["segments"];
  for (size_t s = 0; s < segs.size(); ++s) {
    std::string sw = "pci/segments/" + std::to_string(s);
    const auto& seg = segs[s];
    if (!seg.is_object()) throw PciConfigError(sw + ": expected an object");
    const uint64_t segValue = seg.contains("segment") ? PciJsonNumber(seg["segment"], sw + "/segment") : 0;
    if (segValue > 0xFFFF) throw PciConfigError(sw + "/segment: 0..65535");
    uint16_t segNo = static_cast<uint16_t>(segValue);
    if (!seg.contains("root_bridges") || !seg["root_bridges"].is_array())
      throw PciConfigError(sw + "/root_bridges: expected an array");
    std::vector<PciRootBridge*> segRoots;
    const auto& rbs = seg["root_bridges"];
    for (size_t r = 0; r < rbs.size(); ++r) {
      std::string rw = sw + "/root_bridges/" + std::to_string(r);
      const auto& rb = rbs[r];
      if (!rb.is_object()) throw PciConfigError(rw + ": expected an object (a root bridge)");
      auto root = std::make_unique<PciRootBridge>();
      root->segment = segNo;
      const uint64_t uid = rb.contains("uid") ? PciJsonNumber(rb["uid"], rw + "/uid") : r;
      if (uid > 0xFFFFFFFFull) throw PciConfigError(rw + "/uid: 0..0xFFFFFFFF");
      root->uid = static_cast<uint32_t>(uid);
      uint64_t bus = rb.contains("bus") ? PciJsonNumber(rb["bus"], rw + "/bus") : 0;
      if (bus > 0xFF) throw PciConfigError(rw + "/bus: 0..255");
      root->busBase = static_cast<uint8_t>(bus);
      const uint64_t socket = rb.contains("socket") ? PciJsonNumber(rb["socket"], rw + "/socket") : 0;
      if (socket > 255) throw PciConfigError(rw + "/socket: 0..255");
      root->socket = static_cast<int>(socket);
      root->name = PciJsonString(rb, "name", "", rw);
      if (!busesSeen.insert({segNo, root->busBase}).second) throw PciConfigError(rw + "/bus: two root bridges on one bus");
      if (!uidsSeen.insert({segNo, root->uid}).second) throw PciConfigError(rw + "/uid: duplicate");
      segRoots.push_back(root.get());
      roots_.push_back(std::move(root));
      BuildDevices(*roots_.back(), nullptr, rb.contains("devices") ? rb["devices"] : nlohmann::json::array(),
                   rw + "/devices", roots_.back()->devices);
    }
    // A root bridge decodes up to the bus before the next one of its segment.
    for (PciRootBridge* r : segRoots) {
      unsigned limit = 0xFF;
      for (PciRootBridge* o : segRoots)
        if (o->busBase > r->busBase && o->busBase - 1u < limit) limit = o->busBase - 1u;
      r->busLimit = static_cast<uint8_t>(limit);
    }
  }
  AssignBusNumbers();
  for (PciDevice* d : order_) d->UpdateDecode();
  for (PciDevice* d : order_)
    if (d->MacWindowOffset() != 0) AttachMacWindow(*this, *d);
  CheckPools();
}

void PciBus::AttachConfigHook(PciDevice& dev, PciDevice::ConfigHook hook) { dev.SetConfigHook(std::move(hook)); }

// The enumeration's budget, worked out at power on: a topology whose BARs
// cannot fit is a description error, not a failed boot.
void PciBus::CheckPools() const {
  uint64_t mem = kMem32Base, io = kIoBase;
  for (auto& r : roots_) {
    Need nm = BusNeed(r->devices, Kind::Mem, nullptr);
    Need ni = BusNeed(r->devices, Kind::Io, nullptr);
    uint64_t m = AlignUp(mem, std::max<uint64_t>(nm.align, 0x100000));
    if (m < ecamBase_ + kPciExpressSize && m + nm.size > ecamBase_)
      m = AlignUp(ecamBase_ + kPciExpressSize, std::max<uint64_t>(nm.align, 0x100000));
    if (nm.size && (nm.size > kMem32Limit || m + nm.size - 1 > kMem32Limit))
      throw PciConfigError("pci: the 32-bit BARs of root bridge " + std::to_string(r->uid) + " need " +
                           std::to_string(nm.size >> 20) + " MiB, more than the 32-bit MMIO pool holds");
    uint64_t i = AlignUp(io, 0x1000);
    if (ni.size && i + ni.size - 1 > kIoLimit)
      throw PciConfigError("pci: the I/O BARs of root bridge " + std::to_string(r->uid) +
                           " need more than the I/O pool holds");
    mem = m + AlignUp(nm.size, 0x100000);
    io = i + AlignUp(ni.size, 0x1000);
  }
}

void PciBus::BuildDevices(PciRootBridge& root, PciDevice* parent, const nlohmann::json& list,
                          const std::string& where, std::vector<PciDevice *>& out) {
  if (!list.is_array()) throw PciConfigError(where + ": expected an array");
  std::set<int> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string w = where + "/" + std::to_string(i);
    auto dev = std::make_unique<PciDevice>(*this, root, parent, list[i], w);
    PciDevice* d = dev.get();
    if (!seen.insert(d->Dev() * 8 + d->Fn()).second) throw PciConfigError(w + ": device/function used twice on this bus");
    devices_.push_back(std::move(dev));
    order_.push_back(d);
    lastHit_ = {};
    out.push_back(d);
    if (parent) parent->AddChild(d);
    if (list[i].contains("children")) {
      if (!d->IsBridge()) throw PciConfigError(w + "/children: only bridges (header 1) have children");
      std::vector<PciDevice *> ignored;
      BuildDevices(root, d, list[i]["children"], w + "/children", ignored);
    }
  }
  // Function 0 of a device with several functions says so in its header type.
  for (PciDevice* d : out) {
    if (d->Fn() != 0) continue;
    if (std::any_of(out.begin(), out.end(), [&](PciDevice* o) { return o->Dev() == d->Dev() && o->Fn() != 0; }))
      d->SetMultiFunction();
  }
}

void PciBus::AssignBusNumbers() {
  for (auto& r : roots_) {
    unsigned next = r->busBase + 1u;
    std::function<void(PciDevice*, uint8_t)> walk = [&](PciDevice* d, uint8_t parentBus) {
      if (!d->IsBridge()) return;
      if (next > r->busLimit)
        throw PciConfigError("pci: root bridge " + std::to_string(r->uid) + " runs out of bus numbers");
      uint8_t sec = static_cast<uint8_t>(next++);
      d->Write(PCI_BRIDGE_PRIMARY_BUS_REGISTER_OFFSET, 1, parentBus);
      d->Write(PCI_BRIDGE_SECONDARY_BUS_REGISTER_OFFSET, 1, sec);
      d->Write(PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET, 1, 0xFF);
      for (PciDevice* c : d->Children()) walk(c, sec);
      d->Write(PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET, 1, next - 1);
    };
    for (PciDevice* d : r->devices) walk(d, r->busBase);
    r->subordinate = static_cast<uint8_t>(next - 1);
  }
  RebuildBusMap();
}

void PciBus::PlaceOnBus(uint16_t seg, int bus, const std::vector<PciDevice *>& devs, uint8_t limit) {
  for (PciDevice* d : devs) {
    d->SetBusNumber(bus);
    if (bus >= 0) busMap_[{seg, static_cast<uint8_t>(bus)}].push_back(d);
    if (!d->IsBridge()) continue;
    int sec = static_cast<int>(d->Read(PCI_BRIDGE_SECONDARY_BUS_REGISTER_OFFSET, 1));
    int sub = static_cast<int>(d->Read(PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET, 1));
    bool reachable = bus >= 0 && sec > bus && sec <= sub && sec <= limit &&
                     !busMap_.count({seg, static_cast<uint8_t>(sec)});
    PlaceOnBus(seg, reachable ? sec : -1, d->Children(), static_cast<uint8_t>(std::min(sub, int(limit))));
  }
}

void PciBus::RebuildBusMap() {
  busMap_.clear();
  for (auto& r : roots_) PlaceOnBus(r->segment, r->busBase, r->devices, r->busLimit);
}

// ---- configuration access ---------------------------------------------------

PciDevice* PciBus::Route(uint16_t seg, uint8_t bus, uint8_t dev, uint8_t fn) const {
  auto it = busMap_.find({seg, bus});
  if (it == busMap_.end()) return nullptr;
  for (PciDevice* d : it->second)
    if (d->Dev() == dev && d->Fn() == fn) return d;
  return nullptr;
}

uint32_t PciBus::ConfigRead(uint16_t seg, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t off, int width) {
  PciDevice* d = Route(seg, bus, dev & 0x1F, fn & 7);
  if (d == nullptr || off >= 0x1000) return static_cast<uint32_t>(AllOnes(width));
  return d->AccessRead(off, width);
}

void PciBus::ConfigWrite(uint16_t seg, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t off, int width, uint32_t value) {
  PciDevice* d = Route(seg, bus, dev & 0x1F, fn & 7);
  if (d == nullptr || off >= 0x1000) return;
  d->AccessWrite(off, width, value);
}

uint32_t PciBus::ConfigRead(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t off, int width) {
  return ConfigRead(0, bus, dev, fn, off, width);
}

void PciBus::ConfigWrite(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t off, int width, uint32_t value) {
  ConfigWrite(0, bus, dev, fn, off, width, value);
}

bool PciBus::EcamRead(uint64_t addr, int width, uint64_t& out) {
  if (addr < ecamBase_ || addr - ecamBase_ >= kPciExpressSize) return false;
  uint64_t o = addr - ecamBase_;
  auto bus = static_cast<uint8_t>(o >> 20), dev = static_cast<uint8_t>((o >> 15) & 0x1F),
       fn = static_cast<uint8_t>((o >> 12) & 7);
  auto reg = static_cast<uint16_t>(o & 0xFFF);
  if (width == 8) {
    out = ConfigRead(0, bus, dev, fn, reg, 4) | (uint64_t(ConfigRead(0, bus, dev, fn, reg + 4, 4)) << 32);
  } else {
    out = ConfigRead(0, bus, dev, fn, reg, width);
  }
  return true;
}

bool PciBus::EcamWrite(uint64_t addr, int width, uint64_t value) {
  if (addr < ecamBase_ || addr - ecamBase_ >= kPciExpressSize) return false;
  uint64_t o = addr - ecamBase_;
  auto bus = static_cast<uint8_t>(o >> 20), dev = static_cast<uint8_t>((o >> 15) & 0x1F),
       fn = static_cast<uint8_t>((o >> 12) & 7);
  auto reg = static_cast<uint16_t>(o & 0xFFF);
  if (width == 8) {
    ConfigWrite(0, bus, dev, fn, reg, 4, static_cast<uint32_t>(value));
    ConfigWrite(0, bus, dev, fn, reg + 4, 4, static_cast<uint32_t>(value >> 32));
  } else {
    ConfigWrite(0, bus, dev, fn, reg, width, static_cast<uint32_t>(value));
  }
  return true;
}

bool PciBus::PortRead(uint16_t port, int width, uint32_t& out) {
  if (port == 0xCF8 && width == 4) {
    out = cf8_;
    return true;
  }
  if (port >= 0xCFC && port + width <= 0xD00) {
    if (!(cf8_ & 0x80000000u)) {
      out = static_cast<uint32_t>(AllOnes(width));
      return true;
    }
    uint16_t reg = static_cast<uint16_t>((cf8_ & 0xFC) | (port - 0xCFC));
    out = ConfigRead(0, static_cast<uint8_t>(cf8_ >> 16), static_cast<uint8_t>((cf8_ >> 11) & 0x1F),
                     static_cast<uint8_t>((cf8_ >> 8) & 7), reg, width);
    return true;
  }
  return false;
}

bool PciBus::PortWrite(uint16_t port, int width, uint32_t value) {
  if (port == 0xCF8 && width == 4) {
    cf8_ = value & 0x80FFFFFCu;
    return true;
  }
  if (port >= 0xCFC && port + width <= 0xD00) {
    if (cf8_ & 0x80000000u) {
      uint16_t reg = static_cast<uint16_t>((cf8_ & 0xFC) | (port - 0xCFC));
      ConfigWrite(0, static_cast<uint8_t>(cf8_ >> 16), static_cast<uint8_t>((cf8_ >> 11) & 0x1F),
                  static_cast<uint8_t>((cf8_ >> 8) & 7), reg, width, value);
    }
    return true;
  }
  return false;
}

// ---- BAR windows -------------------------------------------------------------

void PciBus::AttachBarHandler(PciDevice& dev, int bar, BarHandler handler) {
  handlers_[{&dev, bar}] = std::move(handler);
  lastHit_ = {};
}

bool PciBus::FindBar(uint64_t addr, bool io, BarHit& hit) {
  if (lastHit_.dev != nullptr && lastHit_.io == io && addr >= lastHit_.base && addr - lastHit_.base < lastHit_.size) {
    const PciBar& b = lastHit_.dev->Bars()[lastHit_.bar];
    if (b.decoded == lastHit_.base && b.size == lastHit_.size) {
      hit = lastHit_;
      return true;
    }
  }
  lastHit_ = {};
  for (PciDevice* d : order_) {
    for (int i = 0; i < d->BarCount(); ++i) {
      const PciBar& b = d->Bars()[i];
      if (b.decoded == 0 || (b.type == PciBarType::Io) != io) continue;
      if (addr < b.decoded || addr - b.decoded >= b.size) continue;
      auto h = handlers_.find({d, i});
      hit = {d, i, io, b.decoded, b.size, h != handlers_.end() ? &h->second : nullptr};
      lastHit_ = hit;
      return true;
    }
  }
  return false;
}

bool PciBus::BarRead(uint64_t addr, int width, uint64_t& out, bool io) {
  BarHit h;
  if (!FindBar(addr, io, h)) return false;
  uint64_t off = addr - h.base;
  out = (h.handler && h.handler->read) ? h.handler->read(off, width) : h.dev->BackingRead(h.bar, off, width);
  return true;
}

bool PciBus::BarWrite(uint64_t addr, int width, uint64_t value, bool io) {
  BarHit h;
  if (!FindBar(addr, io, h)) return false;
  uint64_t off = addr - h.base;
  if (h.handler && h.handler->write) h.handler->write(off, width, value);
  else h.dev->BackingWrite(h.bar, off, width, value);
  return true;
}

bool PciBus::BarReadBlock(uint64_t addr, int width, size_t count, void* out) {
  BarHit h;
  if (width <= 0 || count == 0 || !FindBar(addr, false, h)) return count == 0;
  uint64_t off = addr - h.base;
  if (count > (h.size - off) / static_cast<uint64_t>(width)) return false;
  if (h.handler && h.handler->readBlock) {
    h.handler->readBlock(off, width, count, out);
    return true;
  }
  auto* bytes = static_cast<uint8_t*>(out);
  for (size_t i = 0; i < count; ++i, off += width) {
    uint64_t v = (h.handler && h.handler->read) ? h.handler->read(off, width) : h.dev->BackingRead(h.bar, off, width);
    std::memcpy(bytes + i * width, &v, width);
  }
  return true;
}

bool PciBus::BarWriteBlock(uint64_t addr, int width, size_t count, const void* in) {
  BarHit h;
  if (width <= 0 || count == 0 || !FindBar(addr, false, h)) return count == 0;
  uint64_t off = addr - h.base;
  if (count > (h.size - off) / static_cast<uint64_t>(width)) return false;
  if (h.handler && h.handler->writeBlock) {
    h.handler->writeBlock(off, width, count, in);
    return true;
  }
  const auto* bytes = static_cast<const uint8_t*>(in);
  for (size_t i = 0; i < count; ++i, off += width) {
    uint64_t v = 0;
    std::memcpy(&v, bytes + i * width, width);
    if (h.handler && h.handler->write) h.handler->write(off, width, v);
    else h.dev->BackingWrite(h.bar, off, width, v);
  }
  return true;
}

std::vector<PciBus::Range> PciBus::MmioClaims() const {
  std::vector<Range> r;
  for (PciDevice* d : order_)
    for (int i = 0; i < d->BarCount(); ++i)
      if (d->Bars()[i].decoded && d->BarIsMem(i)) r.push_back({d->Bars()[i].decoded, d->Bars()[i].size});
  return r;
}

std::vector<PciBus::Range> PciBus::IoClaims() const {
  std::vector<Range> r;
  for (PciDevice* d : order_)
    for (int i = 0; i < d->BarCount(); ++i)
      if (d->Bars()[i].decoded && d->BarIsIo(i)) r.push_back({d->Bars()[i].decoded, d->Bars()[i].size});
  return r;
}

void PciBus::SetMemoryAccess(ReadFn read, WriteFn write) {
  memRead_ = std::move(read);
  memWrite_ = std::move(write);
}

void PciBus::SetIoAccess(ReadFn read, WriteFn write) {
  ioRead_ = std::move(read);
  ioWrite_ = std::move(write);
}

uint64_t PciBus::MemRead(uint64_t addr, int width) {
  if (memRead_) return memRead_(addr, width);
  uint64_t v = 0;
  if (EcamRead(addr, width, v) || BarRead(addr, width, v, false)) return v;
  return AllOnes(width);
}

void PciBus::MemWrite(uint64_t addr, int width, uint64_t value) {
  if (memWrite_) return memWrite_(addr, width, value);
  if (!EcamWrite(addr, width, value)) BarWrite(addr, width, value, false);
}

uint64_t PciBus::IoRead(uint64_t port, int width) {
  if (ioRead_) return ioRead_(port, width);
  uint64_t v = 0;
  uint32_t p = 0;
  if (PortRead(static_cast<uint16_t>(port), width, p)) return p;
  if (BarRead(port, width, v, true)) return v;
  return AllOnes(width);
}

void PciBus::IoWrite(uint64_t port, int width, uint64_t value) {
  if (ioWrite_) return ioWrite_(port, width, value);
  if (!PortWrite(static_cast<uint16_t>(port), width, static_cast<uint32_t>(value)))
    BarWrite(port, width, value, true);
}

// ---- listeners -------------------------------------------------------------------

int PciBus::OnBarChange(BarChangeListener listener) {
  int id = nextListener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void PciBus::RemoveBarChangeListener(int id) {
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [&](auto& p) { return p.first == id; }),
                   listeners_.end());
}

void PciBus::NotifyBarChange(const PciDevice& dev, int bar, uint64_t oldBase, uint64_t newBase) {
  lastHit_ = {};
  if (suppressNotify_) return;
  auto copy = listeners_;   // a listener may remove itself
  for (auto& [id, fn] : copy) fn(dev, bar, oldBase, newBase);
}

// ---- enumeration -------------------------------------------------------------------

void PciBus::AssignResources() {
  // Moves are reported once per BAR, from where it decoded before to where
  // it decodes after, not for every intermediate register write.
  std::vector<std::array<uint64_t, 6>> before;
  for (PciDevice* d : order_) {
    std::array<uint64_t, 6> b{};
    for (int i = 0; i < 6; ++i) b[i] = d->Bars()[i].decoded;
    before.push_back(b);
  }
  suppressNotify_ = true;
  try {
    AssignBusNumbers();
    uint64_t mem = kMem32Base, pmem = kMem64Base, io = kIoBase;
    for (auto& r : roots_) {
      Need nm = BusNeed(r->devices, Kind::Mem, nullptr);
      Need np = BusNeed(r->devices, Kind::PMem, nullptr);
      Need ni = BusNeed(r->devices, Kind::Io, nullptr);
      uint64_t m = AlignUp(mem, std::max<uint64_t>(nm.align, 0x100000));
      // Keep clear of the configuration window.
      if (m < ecamBase_ + kPciExpressSize && m + nm.size > ecamBase_)
        m = AlignUp(ecamBase_ + kPciExpressSize, std::max<uint64_t>(nm.align, 0x100000));
      if (nm.size && m + nm.size - 1 > kMem32Limit)
        throw PciConfigError("pci: 32-bit MMIO pool exhausted at root bridge " + std::to_string(r->uid));
      uint64_t p = AlignUp(pmem, std::max<uint64_t>(np.align, 0x100000));
      uint64_t i = AlignUp(io, 0x1000);
      if (ni.size && i + ni.size - 1 > kIoLimit)
        throw PciConfigError("pci: I/O pool exhausted at root bridge " + std::to_string(r->uid));
      Place(r->devices, Kind::Mem, m);
      Place(r->devices, Kind::PMem, p);
      Place(r->devices, Kind::Io, i);
      r->memBase = m, r->memLimit = nm.size ? m + AlignUp(nm.size, 0x100000) - 1 : 0;
      r->pmemBase = p, r->pmemLimit = np.size ? p + AlignUp(np.size, 0x100000) - 1 : 0;
      r->ioBase = static_cast<uint32_t>(i), r->ioLimit = static_cast<uint32_t>(ni.size ? i + AlignUp(ni.size, 0x1000) - 1 : 0);
      if (!nm.size) r->memBase = 1;
      if (!np.size) r->pmemBase = 1;
      if (!ni.size) r->ioBase = 1;
      mem = m + AlignUp(nm.size, 0x100000);
      pmem = p + AlignUp(np.size, 0x100000);
      io = i + AlignUp(ni.size, 0x1000);
    }
    // Decoding and bus mastering on.
    for (PciDevice* d : order_) {
      uint16_t cmd = static_cast<uint16_t>(d->Read(PCI_COMMAND_OFFSET, 2));
      bool hasIo = d->IsBridge(), hasMem = d->IsBridge();
      for (int b = 0; b < d->BarCount(); ++b) {
        hasIo |= d->BarIsIo(b);
        hasMem |= d->BarIsMem(b);
      }
      cmd |= EFI_PCI_COMMAND_BUS_MASTER | (hasIo ? EFI_PCI_COMMAND_IO_SPACE : 0) |
             (hasMem ? EFI_PCI_COMMAND_MEMORY_SPACE : 0);
      d->Write(PCI_COMMAND_OFFSET, 2, cmd);
    }
  } catch (...) {
    suppressNotify_ = false;
    throw;
  }
  suppressNotify_ = false;
  for (size_t k = 0; k < order_.size(); ++k)
    for (int i = 0; i < 6; ++i)
      if (before[k][i] != order_[k]->Bars()[i].decoded)
        NotifyBarChange(*order_[k], i, before[k][i], order_[k]->Bars()[i].decoded);
}

void PciBus::Enumerate(const ProtocolInstaller& install) {
  AssignResources();
  for (auto& r : roots_) {
    std::vector<uint8_t> rp = RootPath(*r);
    r->devicePath = rp;
    AppendEnd(r->devicePath);
    r->handle = nullptr;
    EFI_STATUS st = install(&r->handle, kDevicePathGuid, r->devicePath.data());
    if (st != EFI_SUCCESS) throw PciConfigError("pci: installing a root bridge handle failed");
  }
  for (PciDevice* d : order_) {
    if (d->Bus() < 0) continue;   // unreachable behind a misprogrammed bridge
    std::vector<const PciDevice*> chain;
    for (const PciDevice* p = d; p != nullptr; p = p->Parent()) chain.push_back(p);
    std::vector<uint8_t> path = RootPath(d->Root());
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      PCI_DEVICE_PATH n{};
      n.Header.Type = HARDWARE_DEVICE_PATH;
      n.Header.SubType = HW_PCI_DP;
      n.Header.Length[0] = sizeof n;
      n.Device = (*it)->Dev();
      n.Function = (*it)->Fn();
      AppendNode(path, &n, sizeof n);
    }
    AppendEnd(path);
    d->SetDevicePath(std::move(path));
    if (d->PciIo() == nullptr) d->SetPciIo(MakePciIo(*this, *d));
    EFI_HANDLE h = nullptr;
    EFI_STATUS st = install(&h, kDevicePathGuid, const_cast<uint8_t*>(d->DevicePath().data()));
    if (st == EFI_SUCCESS) st = install(&h, kPciIoGuid, &d->PciIo()->protocol);
    if (st == EFI_SUCCESS && d->FirmwareInfo() != nullptr) {
      auto& fmp = firmware_[d];
      if (!fmp) fmp = MakeFirmwareManagement(*this, *d);
      st = install(&h, kFirmwareManagementGuid, FirmwareManagementInterface(*fmp));
    }
    if (st != EFI_SUCCESS) throw PciConfigError("pci: installing the handle of " + d->Bdf() + " failed");
    d->SetHandle(h);
  }
  // Network drivers bind afterwards: one MAC-address child per port.
  for (PciDevice* d : order_) {
    if (d->Bus() < 0 || !d->HasMacPath()) continue;
    auto& path = macPaths_[d];
    if (path.empty()) path = MacChildPath(*d);
    EFI_HANDLE h = nullptr;
    if (install(&h, kDevicePathGuid, path.data()) != EFI_SUCCESS)
      throw PciConfigError("pci: installing the MAC child of " + d->Bdf() + " failed");
  }
  enumerated_ = true;
}

void PciBus::ResetHandles() {
  for (auto& r : roots_) r->handle = nullptr;
  for (PciDevice* d : order_) d->SetHandle(nullptr);
  enumerated_ = false;
}

void PciBus::Reset() {
  ResetHandles();
  cf8_ = 0;
  for (PciDevice* d : order_) d->Reset();
  AssignBusNumbers();
  for (PciDevice* d : order_) d->UpdateDecode();
}

// ---- lookups -------------------------------------------------------------------

PciDevice* PciBus::Find(uint16_t seg, uint8_t bus, uint8_t dev, uint8_t fn) const { return Route(seg, bus, dev, fn); }

PciDevice* PciBus::FindById(uint16_t vendor, uint16_t device, int nth) const {
  for (PciDevice* d : order_)
    if (d->VendorId() == vendor && d->DeviceId() == device && nth-- == 0) return d;
  return nullptr;
}

PciDevice* PciBus::FindByHandle(EFI_HANDLE handle) const {
  if (handle == nullptr) return nullptr;
  for (PciDevice* d : order_)
    if (d->Handle() == handle) return d;
  return nullptr;
}

PciDevice* PciBus::FindByPciIo(const void* pciIo) const {
  for (PciDevice* d : order_)
    if (d->PciIo() && &d->PciIo()->protocol == pciIo) return d;
  return nullptr;
}

std::string PciBus::DumpLspci() const {
  std::vector<const PciDevice*> reachable;
  for (const PciDevice* d : order_) {
    if (d->Bus() >= 0) reachable.push_back(d);
  }
  std::sort(reachable.begin(), reachable.end(), [](const PciDevice* a, const PciDevice* b) {
    return std::make_tuple(a->Segment(), a->Bus(), a->Dev(), a->Fn()) <
           std::make_tuple(b->Segment(), b->Bus(), b->Dev(), b->Fn());
  });
  std::string out;
  char line[128];
  for (const PciDevice* d : reachable) {
    const uint32_t classCode = d->ClassCode();
    std::snprintf(line, sizeof line, "%04x:%02x:%02x.%x %04x: %04x:%04x (rev %02x)\n", d->Segment(), d->Bus(),
                  d->Dev(), d->Fn(), classCode >> 8, d->VendorId(), d->DeviceId(), d->Read(0x08, 1));
    out += line;
    for (uint32_t row = 0; row < d->ConfigSize(); row += 16) {
      int n = std::snprintf(line, sizeof line, "%02x:", row);
      for (uint32_t i = 0; i < 16; ++i) {
        n += std::snprintf(line + n, sizeof line - n, " %02x", d->Read(static_cast<uint16_t>(row + i), 1));
      }
      out += line;
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

}  // namespace krosim
