// The built-in PCI topology of the four-socket Purley server: one IIO
// stack per socket carrying the legacy devices (socket 0: the PCH) and a
// PCIe stack per socket with root ports and slots.
#include "Machine/PciBus.h"

namespace krosim {

namespace {

constexpr const char* kDefaultPci = R"json({
  "ecam_base": "0x80000000",
  "segments": [ { "segment": 0, "root_bridges": [
    { "uid": 0, "bus": "0x00", "socket": 0, "name": "S0 CSTACK (PCH)", "devices": [
      { "bdf": "00:00.0", "name": "DMI host bridge", "vendor": "0x8086", "device": "0x2020", "class": "0x060000",
        "revision": 4, "pcie": { "port_type": "root", "link_speed": 3, "link_width": 4 }, "msi": false },
      { "bdf": "00:08.0", "name": "Ubox", "vendor": "0x8086", "device": "0x2014", "class": "0x088000", "pm": false, "msi": false },
      { "bdf": "00:11.5", "name": "sSATA controller", "vendor": "0x8086", "device": "0xA1D2", "class": "0x010601", "revision": 9,
        "bars": [ { "index": 5, "type": "mem32", "size": "0x800" }, { "index": 4, "type": "io", "size": "0x20" } ] },
      { "bdf": "00:14.0", "name": "USB xHCI", "vendor": "0x8086", "device": "0xA1AF", "class": "0x0C0330", "revision": 9,
        "bars": [ { "index": 0, "type": "mem64", "size": "0x10000" } ] },
      { "bdf": "00:16.0", "name": "ME interface", "vendor": "0x8086", "device": "0xA1BA", "class": "0x078000", "revision": 9,
        "bars": [ { "index": 0, "type": "mem64", "size": "0x1000" } ] },
      { "bdf": "00:17.0", "name": "SATA controller", "vendor": "0x8086", "device": "0xA182", "class": "0x010601", "revision": 9,
        "bars": [ { "index": 0, "type": "mem32", "size": "0x2000" }, { "index": 1, "type": "mem32", "size": "0x100" },
                  { "index": 2, "type": "io", "size": "0x8" }, { "index": 3, "type": "io", "size": "0x4" },
                  { "index": 4, "type": "io", "size": "0x20" }, { "index": 5, "type": "mem32", "size": "0x800" } ] },
      { "bdf": "00:1c.0", "name": "PCH root port 1 (onboard LAN)", "vendor": "0x8086", "device": "0xA190", "class": "0x060400",
        "revision": "0xF9", "pcie": { "port_type": "root", "link_speed": 2, "link_width": 4, "max_link_width": 4, "port_number": 1 },
        "children": [
          { "bdf": "00:00.0", "name": "Onboard LAN port 1", "vendor": "0x8086", "device": "0x1521", "class": "0x020000", "revision": 1,
            "onboard": true, "mac": "00:1e:67:a0:10:00", "serial": "0x001E67FFFFA01000",
            "pcie": { "port_type": "endpoint" },
            "bars": [ { "index": 0, "type": "mem32", "size": "0x100000" }, { "index": 2, "type": "io", "size": "0x20" },
                      { "index": 3, "type": "mem32", "size": "0x4000" } ] },
          { "bdf": "00:00.1", "name": "Onboard LAN port 2", "vendor": "0x8086", "device": "0x1521", "class": "0x020000", "revision": 1,
            "onboard": true, "mac": "00:1e:67:a0:10:01", "serial": "0x001E67FFFFA01000",
            "pcie": { "port_type": "endpoint" },
            "bars": [ { "index": 0, "type": "mem32", "size": "0x100000" }, { "index": 2, "type": "io", "size": "0x20" },
                      { "index": 3, "type": "mem32", "size": "0x4000" } ] } ] },
      { "bdf": "00:1c.4", "name": "PCH root port 5 (BMC)", "vendor": "0x8086", "device": "0xA194", "class": "0x060400",
        "revision": "0xF9", "pcie": { "port_type": "root", "link_speed": 1, "link_width": 1, "max_link_width": 1, "port_number": 5 },
        "command": "0x0007",
        "children": [
          { "bdf": "00:00.0", "name": "ASPEED PCIe-to-PCI bridge", "vendor": "0x1A03", "device": "0x1150", "class": "0x060400",
            "revision": 4, "onboard": true, "command": "0x0007",
            "pcie": { "port_type": "pcie_to_pci", "link_speed": 1, "link_width": 1 },
            "children": [
              { "bdf": "00:00.0", "name": "ASPEED display controller", "vendor": "0x1A03", "device": "0x2000", "class": "0x030000",
                "revision": "0x41", "onboard": true, "command": "0x0003",
                "bars": [ { "index": 0, "type": "mem32", "size": "0x1000000", "prefetchable": true, "base": "0x90000000" },
                          { "index": 1, "type": "mem32", "size": "0x20000", "base": "0x91000000" },
                          { "index": 2, "type": "io", "size": "0x80" } ] } ] } ] },
      { "bdf": "00:1f.0", "name": "LPC controller", "vendor": "0x8086", "device": "0xA1C1", "class": "0x060100", "revision": 9,
        "pm": false, "msi": false, "interrupt_pin": 0 },
      { "bdf": "00:1f.2", "name": "Power management controller", "vendor": "0x8086", "device": "0xA1A1", "class": "0x058000",
        "revision": 9, "pm": false, "msi": false, "interrupt_pin": 0, "bars": [ { "index": 0, "type": "mem32", "size": "0x4000" } ] },
      { "bdf": "00:1f.4", "name": "SMBus controller", "vendor": "0x8086", "device": "0xA1A3", "class": "0x0C0500", "revision": 9,
        "msi": false, "bars": [ { "index": 0, "type": "mem64", "size": "0x100" }, { "index": 4, "type": "io", "size": "0x20" } ] },
      { "bdf": "00:1f.5", "name": "SPI controller", "vendor": "0x8086", "device": "0xA1A4", "class": "0x0C8000", "revision": 9,
        "msi": false, "interrupt_pin": 0, "bars": [ { "index": 0, "type": "mem32", "size": "0x1000" } ] } ] },

    { "uid": 1, "bus": "0x16", "socket": 0, "name": "S0 PSTACK0", "devices": [
      { "bdf": "16:00.0", "name": "IIO root port 1A (slot 1)", "vendor": "0x8086", "device": "0x2030", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 1, "link_speed": 3, "link_width": 8, "max_link_speed": 3,
                                 "max_link_width": 16, "port_number": 1 },
        "children": [
          { "bdf": "00:00.0", "name": "MegaRAID SAS controller", "vendor": "0x1000", "device": "0x0014", "class": "0x010400",
            "revision": 1, "subsystem_vendor": "0x1000", "subsystem_id": "0x9460", "serial": "0x500605B00D1E2F30",
            "pcie": { "port_type": "endpoint", "max_link_width": 8 },
            "bars": [ { "index": 0, "type": "mem64", "size": "0x100000", "prefetchable": true },
                      { "index": 2, "type": "mem64", "size": "0x100000" }, { "index": 4, "type": "io", "size": "0x100" } ] } ] } ] },

    { "uid": 2, "bus": "0x20", "socket": 0, "name": "S0 PSTACK1", "devices": [
      { "bdf": "20:00.0", "name": "IIO root port 2A (slot 2)", "vendor": "0x8086", "device": "0x2030", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 2, "link_speed": 3, "link_width": 4, "max_link_width": 4,
                                 "port_number": 2 },
        "children": [
          { "bdf": "00:00.0", "name": "NVMe SSD", "vendor": "0x8086", "device": "0x0A54", "class": "0x010802", "revision": 0,
            "subsystem_vendor": "0x8086", "subsystem_id": "0x4702", "serial": "0x5CD2E4FFFF3A1B2C",
            "pcie": { "port_type": "endpoint" },
            "bars": [ { "index": 0, "type": "mem64", "size": "0x4000" } ] } ] } ] },

    { "uid": 3, "bus": "0x40", "socket": 1, "name": "S1 CSTACK", "devices": [
      { "bdf": "40:08.0", "name": "Ubox", "vendor": "0x8086", "device": "0x2014", "class": "0x088000", "pm": false, "msi": false } ] },

    { "uid": 4, "bus": "0x50", "socket": 1, "name": "S1 PSTACK0", "devices": [
      { "bdf": "50:00.0", "name": "IIO root port 1A (slot 3)", "vendor": "0x8086", "device": "0x2030", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 3, "link_speed": 2, "link_width": 4, "max_link_speed": 3,
                                 "max_link_width": 8, "port_number": 1 },
        "children": [
          { "bdf": "00:00.0", "name": "Dual-port NIC port 1", "vendor": "0x8086", "device": "0x1521", "class": "0x020000",
            "revision": 1, "mac": "a0:36:9f:12:34:50", "serial": "0xA0369FFFFF123450",
            "pcie": { "port_type": "endpoint", "max_link_speed": 2, "max_link_width": 4 },
            "bars": [ { "index": 0, "type": "mem32", "size": "0x100000" }, { "index": 2, "type": "io", "size": "0x20" },
                      { "index": 3, "type": "mem32", "size": "0x4000" } ] },
          { "bdf": "00:00.1", "name": "Dual-port NIC port 2", "vendor": "0x8086", "device": "0x1521", "class": "0x020000",
            "revision": 1, "mac": "a0:36:9f:12:34:51", "serial": "0xA0369FFFFF123450",
            "pcie": { "port_type": "endpoint", "max_link_speed": 2, "max_link_width": 4 },
            "bars": [ { "index": 0, "type": "mem32", "size": "0x100000" }, { "index": 2, "type": "io", "size": "0x20" },
                      { "index": 3, "type": "mem32", "size": "0x4000" } ] } ] } ] },

    { "uid": 5, "bus": "0x80", "socket": 2, "name": "S2 CSTACK", "devices": [
      { "bdf": "80:08.0", "name": "Ubox", "vendor": "0x8086", "device": "0x2014", "class": "0x088000", "pm": false, "msi": false } ] },

    { "uid": 6, "bus": "0x90", "socket": 2, "name": "S2 PSTACK0", "devices": [
      { "bdf": "90:00.0", "name": "IIO root port 1A (slot 4)", "vendor": "0x8086", "device": "0x2030", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 4, "max_link_speed": 3, "max_link_width": 16, "port_number": 1 } } ] },

    { "uid": 7, "bus": "0xC0", "socket": 3, "name": "S3 CSTACK", "devices": [
      { "bdf": "c0:08.0", "name": "Ubox", "vendor": "0x8086", "device": "0x2014", "class": "0x088000", "pm": false, "msi": false } ] },

    { "uid": 8, "bus": "0xD0", "socket": 3, "name": "S3 PSTACK0", "devices": [
      { "bdf": "d0:00.0", "name": "IIO root port 1A (slot 5)", "vendor": "0x8086", "device": "0x2030", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 5, "max_link_speed": 3, "max_link_width": 8, "port_number": 1 } } ] }
  ] } ]
})json";

}  // namespace

nlohmann::json PciBus::DefaultPciSection() { return nlohmann::json::parse(kDefaultPci); }

}  // namespace krosim
