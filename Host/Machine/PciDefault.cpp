// The built-in PCI topology of the four-socket Purley server: one IIO
// stack per socket carrying the legacy devices (socket 0: the PCH), a PCIe
// stack per socket with root ports and slots, and further stacks with the
// network and Fibre Channel cards (slots 6 to 11; slots 4 and 5 are empty).
#include <cstdio>

#include "Machine/PciBus.h"

namespace krosim {

namespace {

// The whole default section as one raw string literal: ecam_base, then segment 0 with root bridges
// listed by uid, not by bus (uid 9, bus 0x30, follows uid 8, bus 0xD0). Top-level functions carry
// their root bridge's bus in bdf, while entries in a bridge's children list give bus 00. Only the
// display controller fixes BAR bases: 0x90000000 + 0x1000000 = 0x91000000, so BAR 1 starts where
// BAR 0 ends, at kMem32Base, and its command 0x0003 turns on memory and I/O decoding. Values come
// as integers or hex strings, and serial is either a string or an object with value and at.
constexpr const char* kDefaultPci = R"json({
  "ecam_base": "0x80000000",
  "segments": [ { "segment": 0, "root_bridges": [
    { "uid": 0, "bus": "0x00", "socket": 0, "name": "S0 CSTACK (PCH)", "devices": [
      { "bdf": "00:00.0", "name": "DMI host bridge", "iio_port": 0, "vendor": "0x8086", "device": "0x2020", "class": "0x060000",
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
      { "bdf": "16:00.0", "name": "IIO root port 1A (slot 1)", "iio_port": 1, "vendor": "0x8086", "device": "0x2030", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 1, "link_speed": 3, "link_width": 8, "max_link_speed": 3,
                                 "max_link_width": 16, "port_number": 1 },
        "extended_capabilities": [
          { "id": "0x19", "data": [ 0, "0x00000004", "0x7F007F00" ] },
          { "id": "0x1D", "data": [ "0x000010E5", 0, 0, "0x00070707", 0, 0, "0x00070707", 0, 0, 0, 0, 0, 0, 0, 0, 0 ] } ],
        "children": [
          { "bdf": "00:00.0", "name": "MegaRAID SAS controller", "vendor": "0x1000", "device": "0x0014", "class": "0x010400",
            "revision": 1, "subsystem_vendor": "0x1000", "subsystem_id": "0x9460", "serial": "0x500605B00D1E2F30",
            "pcie": { "port_type": "endpoint", "link_width": 8, "max_link_width": 16 },
            "bars": [ { "index": 0, "type": "mem64", "size": "0x100000", "prefetchable": true },
                      { "index": 2, "type": "mem64", "size": "0x100000" }, { "index": 4, "type": "io", "size": "0x100" } ] } ] } ] },

    { "uid": 2, "bus": "0x20", "socket": 0, "name": "S0 PSTACK1", "devices": [
      { "bdf": "20:00.0", "name": "IIO root port 2A (slot 2)", "iio_port": 5, "vendor": "0x8086", "device": "0x2030", "class": "0x060400",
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
      { "bdf": "50:00.0", "name": "IIO root port 1A (slot 3)", "iio_port": 1, "vendor": "0x8086", "device": "0x2030", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 3, "link_speed": 2, "link_width": 4, "max_link_speed": 3,
                                 "max_link_width": 8, "port_number": 1 },
        "children": [
          { "bdf": "00:00.0", "name": "Dual-port NIC port 1", "vendor": "0x8086", "device": "0x1521", "class": "0x020000",
            "revision": 1, "mac": "a0:36:9f:12:34:50", "serial": "0xA0369FFFFF123450", "mac_path": true,
            "pcie": { "port_type": "endpoint", "max_link_speed": 2, "max_link_width": 4 },
            "bars": [ { "index": 0, "type": "mem32", "size": "0x100000" }, { "index": 2, "type": "io", "size": "0x20" },
                      { "index": 3, "type": "mem32", "size": "0x4000" } ] },
          { "bdf": "00:00.1", "name": "Dual-port NIC port 2", "vendor": "0x8086", "device": "0x1521", "class": "0x020000",
            "revision": 1, "mac": "a0:36:9f:12:34:51", "serial": "0xA0369FFFFF123450", "mac_path": true,
            "pcie": { "port_type": "endpoint", "max_link_speed": 2, "max_link_width": 4 },
            "bars": [ { "index": 0, "type": "mem32", "size": "0x100000" }, { "index": 2, "type": "io", "size": "0x20" },
                      { "index": 3, "type": "mem32", "size": "0x4000" } ] } ] } ] },

    { "uid": 5, "bus": "0x80", "socket": 2, "name": "S2 CSTACK", "devices": [
      { "bdf": "80:08.0", "name": "Ubox", "vendor": "0x8086", "device": "0x2014", "class": "0x088000", "pm": false, "msi": false } ] },

    { "uid": 6, "bus": "0x90", "socket": 2, "name": "S2 PSTACK0", "devices": [
      { "bdf": "90:00.0", "name": "IIO root port 1A (slot 4)", "iio_port": 1, "vendor": "0x8086", "device": "0x2030", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 4, "max_link_speed": 3, "max_link_width": 16, "port_number": 1 } } ] },

    { "uid": 7, "bus": "0xC0", "socket": 3, "name": "S3 CSTACK", "devices": [
      { "bdf": "c0:08.0", "name": "Ubox", "vendor": "0x8086", "device": "0x2014", "class": "0x088000", "pm": false, "msi": false } ] },

    { "uid": 8, "bus": "0xD0", "socket": 3, "name": "S3 PSTACK0", "devices": [
      { "bdf": "d0:00.0", "name": "IIO root port 1A (slot 5)", "iio_port": 1, "vendor": "0x8086", "device": "0x2030", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 5, "max_link_speed": 3, "max_link_width": 8, "port_number": 1 } } ] },

    { "uid": 9, "bus": "0x30", "socket": 0, "name": "S0 PSTACK2", "devices": [
      { "bdf": "30:00.0", "name": "IIO root port 3A (slot 6, riser)", "iio_port": 9, "vendor": "0x8086", "device": "0x2030", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 6, "link_speed": 3, "link_width": 16, "max_link_width": 16,
                                 "port_number": 1 },
        "extended_capabilities": [ { "id": "0x19", "data": [ 0, 0, "0x7F007F00" ] } ],
        "children": [
          { "bdf": "00:00.0", "name": "Riser switch upstream port", "vendor": "0x10B5", "device": "0x8747", "class": "0x060400",
            "revision": "0xCA", "pcie": { "port_type": "upstream", "link_speed": 3, "link_width": 16 },
            "children": [
              { "bdf": "00:08.0", "name": "Riser switch port (riser slot 1)", "vendor": "0x10B5", "device": "0x8747",
                "class": "0x060400", "revision": "0xCA",
                "pcie": { "port_type": "downstream", "slot": 1, "link_speed": 3, "link_width": 8, "max_link_width": 8,
                          "port_number": 8 },
                "children": [
                  { "bdf": "00:00.0", "name": "X710 port 1 (riser card 1)", "vendor": "0x8086", "device": "0x1581",
                    "class": "0x020000", "revision": 2, "subsystem_vendor": "0x8086", "subsystem_id": "0x0000",
                    "mac": "3c:fd:fe:a1:00:00", "mac_path": true, "serial": "0x3CFDFEFFFFA10000",
                    "firmware": { "version_name": "6.80 0x80003d05 1.2007.0", "version": "0x80003D05" },
                    "pcie": { "port_type": "endpoint", "max_link_width": 8 },
                    "bars": [ { "index": 0, "type": "mem64", "size": "0x800000", "prefetchable": true },
                              { "index": 3, "type": "mem64", "size": "0x8000", "prefetchable": true } ] },
                  { "bdf": "00:00.1", "name": "X710 port 2 (riser card 1)", "vendor": "0x8086", "device": "0x1581",
                    "class": "0x020000", "revision": 2, "subsystem_vendor": "0x8086", "subsystem_id": "0x0000",
                    "mac": "3c:fd:fe:a1:00:01", "mac_path": true, "serial": "0x3CFDFEFFFFA10000",
                    "pcie": { "port_type": "endpoint", "max_link_width": 8 },
                    "bars": [ { "index": 0, "type": "mem64", "size": "0x800000", "prefetchable": true },
                              { "index": 3, "type": "mem64", "size": "0x8000", "prefetchable": true } ] } ] },
              { "bdf": "00:10.0", "name": "Riser switch port (riser slot 2)", "vendor": "0x10B5", "device": "0x8747",
                "class": "0x060400", "revision": "0xCA",
                "pcie": { "port_type": "downstream", "slot": 2, "link_speed": 3, "link_width": 8, "max_link_width": 8,
                          "port_number": 16 },
                "children": [
                  { "bdf": "00:00.0", "name": "X710 port 1 (riser card 2)", "vendor": "0x8086", "device": "0x1581",
                    "class": "0x020000", "revision": 2, "subsystem_vendor": "0x8086", "subsystem_id": "0x0000",
                    "mac": "3c:fd:fe:a2:00:00", "mac_path": true, "serial": "0x3CFDFEFFFFA20000",
                    "pcie": { "port_type": "endpoint", "max_link_width": 8 },
                    "bars": [ { "index": 0, "type": "mem64", "size": "0x800000", "prefetchable": true } ] },
                  { "bdf": "00:00.1", "name": "X710 port 2 (riser card 2)", "vendor": "0x8086", "device": "0x1581",
                    "class": "0x020000", "revision": 2, "subsystem_vendor": "0x8086", "subsystem_id": "0x0000",
                    "mac": "3c:fd:fe:a2:00:01", "mac_path": true, "serial": "0x3CFDFEFFFFA20000",
                    "pcie": { "port_type": "endpoint", "max_link_width": 8 },
                    "bars": [ { "index": 0, "type": "mem64", "size": "0x800000", "prefetchable": true } ] } ] } ] } ] },
      { "bdf": "30:02.0", "name": "IIO root port 3C (slot 7)", "iio_port": 11, "vendor": "0x8086", "device": "0x2032", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 7, "link_speed": 2, "link_width": 8, "max_link_speed": 3,
                                 "max_link_width": 8, "port_number": 3 },
        "extended_capabilities": [
          { "id": "0x1D", "data": [ "0x000010E5", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 ] } ],
        "children": [
          { "bdf": "00:00.0", "name": "BCM57414 port 1", "vendor": "0x14E4", "device": "0x16D7", "class": "0x020000",
            "revision": 1, "subsystem_vendor": "0x14E4", "subsystem_id": "0x1402",
            "serial": { "value": "0x000AF7FFFE12FFFF", "at": "0x13C" },
            "firmware": { "version_name": "222.1.68.0", "version": "0xDE014400" },
            "pcie": { "port_type": "endpoint", "link_speed": 2, "max_link_speed": 3, "max_link_width": 8 },
            "bars": [ { "index": 0, "type": "mem64", "size": "0x10000", "prefetchable": true },
                      { "index": 2, "type": "mem64", "size": "0x100000", "prefetchable": true } ] },
          { "bdf": "00:00.1", "name": "BCM57414 port 2", "vendor": "0x14E4", "device": "0x16D7", "class": "0x020000",
            "revision": 1, "subsystem_vendor": "0x14E4", "subsystem_id": "0x1402",
            "serial": { "value": "0x000AF7FFFE12FFFF", "at": "0x13C" },
            "pcie": { "port_type": "endpoint", "link_speed": 2, "max_link_speed": 3, "max_link_width": 8 },
            "bars": [ { "index": 0, "type": "mem64", "size": "0x10000", "prefetchable": true },
                      { "index": 2, "type": "mem64", "size": "0x100000", "prefetchable": true } ] } ] } ] },

    { "uid": 10, "bus": "0x60", "socket": 1, "name": "S1 PSTACK1", "devices": [
      { "bdf": "60:00.0", "name": "IIO root port 2A (slot 8)", "iio_port": 5, "vendor": "0x8086", "device": "0x2030", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 8, "link_speed": 3, "link_width": 16, "max_link_width": 16,
                                 "port_number": 1 },
        "children": [
          { "bdf": "00:00.0", "name": "BCM57454 OCP port 1", "vendor": "0x14E4", "device": "0xD802", "class": "0x020000",
            "revision": 1, "subsystem_vendor": "0x14E4", "subsystem_id": "0x8021",
            "serial": { "value": "0x00109BFFFE5A0010", "at": "0x13C" },
            "firmware": { "version_name": "Broadcom NetXtreme-E 224.1.102.0", "version": "0xE0016600" },
            "pcie": { "port_type": "endpoint", "max_link_speed": 4, "max_link_width": 16 },
            "bars": [ { "index": 0, "type": "mem64", "size": "0x10000", "prefetchable": true } ] },
          { "bdf": "00:00.1", "name": "BCM57454 OCP port 2", "vendor": "0x14E4", "device": "0xD802", "class": "0x020000",
            "revision": 1, "subsystem_vendor": "0x14E4", "subsystem_id": "0x8021",
            "serial": { "value": "0x00109BFFFE5A0010", "at": "0x13C" },
            "pcie": { "port_type": "endpoint", "max_link_speed": 4, "max_link_width": 16 },
            "bars": [ { "index": 0, "type": "mem64", "size": "0x10000", "prefetchable": true } ] },
          { "bdf": "00:00.2", "name": "BCM57454 OCP port 3", "vendor": "0x14E4", "device": "0xD802", "class": "0x020000",
            "revision": 1, "subsystem_vendor": "0x14E4", "subsystem_id": "0x8021",
            "serial": { "value": "0x00109BFFFE5A0010", "at": "0x13C" },
            "pcie": { "port_type": "endpoint", "max_link_speed": 4, "max_link_width": 16 },
            "bars": [ { "index": 0, "type": "mem64", "size": "0x10000", "prefetchable": true } ] },
          { "bdf": "00:00.3", "name": "BCM57454 OCP port 4", "vendor": "0x14E4", "device": "0xD802", "class": "0x020000",
            "revision": 1, "subsystem_vendor": "0x14E4", "subsystem_id": "0x8021",
            "serial": { "value": "0x00109BFFFE5A0010", "at": "0x13C" },
            "pcie": { "port_type": "endpoint", "max_link_speed": 4, "max_link_width": 16 },
            "bars": [ { "index": 0, "type": "mem64", "size": "0x10000", "prefetchable": true } ] } ] },
      { "bdf": "60:02.0", "name": "IIO root port 2C (slot 9)", "iio_port": 7, "vendor": "0x8086", "device": "0x2032", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 9, "link_speed": 3, "link_width": 8, "max_link_width": 8,
                                 "port_number": 3 },
        "children": [
          { "bdf": "00:00.0", "name": "ConnectX-5 port 1", "vendor": "0x15B3", "device": "0x1017", "class": "0x020000",
            "subsystem_vendor": "0x15B3", "subsystem_id": "0x0006", "mac": "b8:59:9f:c0:10:20", "mac_window": true,
            "firmware": { "version_name": "16.35.2000 (MT_0000000080)", "version": "0x102307D0" },
            "pcie": { "port_type": "endpoint", "max_link_speed": 3, "max_link_width": 8 },
            "bars": [ { "index": 0, "type": "mem64", "size": "0x2000000", "prefetchable": true } ] },
          { "bdf": "00:00.1", "name": "ConnectX-5 port 2", "vendor": "0x15B3", "device": "0x1017", "class": "0x020000",
            "subsystem_vendor": "0x15B3", "subsystem_id": "0x0006", "mac": "b8:59:9f:c0:10:21", "mac_window": true,
            "pcie": { "port_type": "endpoint", "max_link_speed": 3, "max_link_width": 8 },
            "bars": [ { "index": 0, "type": "mem64", "size": "0x2000000", "prefetchable": true } ] } ] } ] },

    { "uid": 11, "bus": "0xA0", "socket": 2, "name": "S2 PSTACK1", "devices": [
      { "bdf": "a0:00.0", "name": "IIO root port 2A (slot 10)", "iio_port": 5, "vendor": "0x8086", "device": "0x2030", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 10, "link_speed": 3, "link_width": 8, "max_link_width": 16,
                                 "port_number": 1 },
        "children": [
          { "bdf": "00:00.0", "name": "ConnectX-4 Lx port 1", "vendor": "0x15B3", "device": "0x1015", "class": "0x020000",
            "subsystem_vendor": "0x15B3", "subsystem_id": "0x0003", "mac": "0c:42:a1:5e:70:a0", "mac_path": true,
            "mac_window": true, "firmware": { "version_name": "14.32.1010", "version": "0x0E2003F2" },
            "pcie": { "port_type": "endpoint", "max_link_speed": 3, "max_link_width": 8 },
            "bars": [ { "index": 0, "type": "mem64", "size": "0x2000000", "prefetchable": true } ] },
          { "bdf": "00:00.1", "name": "ConnectX-4 Lx port 2", "vendor": "0x15B3", "device": "0x1015", "class": "0x020000",
            "subsystem_vendor": "0x15B3", "subsystem_id": "0x0003", "mac": "0c:42:a1:5e:70:a1", "mac_path": true,
            "mac_window": true,
            "pcie": { "port_type": "endpoint", "max_link_speed": 3, "max_link_width": 8 },
            "bars": [ { "index": 0, "type": "mem64", "size": "0x2000000", "prefetchable": true } ] } ] },
      { "bdf": "a0:02.0", "name": "IIO root port 2C (slot 11)", "iio_port": 7, "vendor": "0x8086", "device": "0x2032", "class": "0x060400",
        "revision": 4, "pcie": { "port_type": "root", "slot": 11, "link_speed": 2, "link_width": 4, "max_link_width": 8,
                                 "port_number": 3 },
        "children": [
          { "bdf": "00:00.0", "name": "QLE2562 FC port 1", "vendor": "0x1077", "device": "0x2532", "class": "0x0C0400",
            "revision": 2, "subsystem_vendor": "0x1077", "subsystem_id": "0x015D",
            "firmware": { "version_name": "8.08.231", "version": "0x080800E7" },
            "pcie": { "port_type": "endpoint", "link_width": 4, "max_link_speed": 2, "max_link_width": 8 },
            "bars": [ { "index": 0, "type": "io", "size": "0x100" }, { "index": 1, "type": "mem64", "size": "0x4000" } ] },
          { "bdf": "00:00.1", "name": "QLE2562 FC port 2", "vendor": "0x1077", "device": "0x2532", "class": "0x0C0400",
            "revision": 2, "subsystem_vendor": "0x1077", "subsystem_id": "0x015D",
            "pcie": { "port_type": "endpoint", "link_width": 4, "max_link_speed": 2, "max_link_width": 8 },
            "bars": [ { "index": 0, "type": "io", "size": "0x100" }, { "index": 1, "type": "mem64", "size": "0x4000" } ] } ] } ] }
  ] } ]
})json";

// Two integrated memory controllers per socket (8086:2040, devices 0x0A
// and 0x0C, function 0) on the socket's first PCIe stack: ECC enabled
// (0x87C bit 2), no error bits (0xB04).
void AddMemoryControllers(nlohmann::json& pci) {
  // Walks the parsed root bridges of segment 0 by reference, so each push_back below grows that
  // bridge's own devices array inside pci rather than a copy. It uses the non-const operator[] on
  // a tree whose literal always contains segments[0].root_bridges.
  for (auto& rb : pci["segments"][0]["root_bridges"]) {
    // get<int> reads the uid as it is stored in the literal, where every uid is a JSON integer. A
    // uid written as a string would make nlohmann throw type_error here.
    const int uid = rb["uid"].get<int>();
    // Only uids 1, 4, 6 and 8 pass: S0 PSTACK0 (bus 0x16), S1 PSTACK0 (0x50), S2 PSTACK0 (0x90)
    // and S3 PSTACK0 (0xD0), which is the first PCIe stack of each of the four sockets. The PCH
    // stack (uid 0), the CSTACKs (3, 5, 7) and the later stacks (2, 9, 10, 11) are skipped. The
    // choice rests on uid alone, so renumbering root bridges in kDefaultPci changes which stacks
    // receive the controllers.
    if (uid != 1 && uid != 4 && uid != 6 && uid != 8) continue;
    // Drops the two-character prefix of the hex bus string and keeps its case: "0x16" gives "16"
    // and "0xD0" gives "D0". The bus must be a string here, because an integer bus would throw
    // from get<std::string>. A string shorter than two characters makes substr throw out_of_range.
    const std::string bus = rb["bus"].get<std::string>().substr(2);
    // Device numbers 0x0A and 0x0C, each at function 0 on the root bridge's first bus. That gives
    // two entries per selected stack, eight in all.
    for (int dev : {0x0A, 0x0C}) {
      // Sixteen bytes holds a formatted bdf such as "16:0a.0", which is seven characters plus the
      // terminator. snprintf cuts off a longer result instead of writing past the array.
      char bdf[16];
      // %02x writes the device number as two lower-case digits, while the bus keeps the case it
      // had in the literal. So uid 8 yields "D0:0a.0" and "D0:0c.0", and uid 1 yields "16:0a.0"
      // and "16:0c.0".
      std::snprintf(bdf, sizeof bdf, "%s:%02x.0", bus.c_str(), dev);
      // Appends after the stack's existing functions, so uid 1's list becomes 16:00.0, 16:0a.0,
      // 16:0c.0. Each entry is a PCI Express root-complex endpoint with no power management, no
      // MSI and interrupt pin 0, plus two preset dwords under "registers". Offsets 0x87C and 0xB04
      // both lie above 0xFF, inside the 4 KiB configuration space that ConfigRead accepts below
      // 0x1000. All eight share 8086:2040, so FindById(0x8086, 0x2040, nth) with nth 0 to 7 picks
      // them in enumeration order.
      rb["devices"].push_back(
          {{"bdf", bdf}, {"name", dev == 0x0A ? "Memory controller 0" : "Memory controller 1"},
           {"vendor", "0x8086"}, {"device", "0x2040"}, {"class", "0x088000"}, {"revision", 4},
           {"pcie", {{"port_type", "rc_endpoint"}}}, {"pm", false}, {"msi", false}, {"interrupt_pin", 0},
           {"registers", nlohmann::json::array({{{"offset", "0x87C"}, {"width", 4}, {"value", "0x4"}},
                                                {{"offset", "0xB04"}, {"width", 4}, {"value", "0x0"}}})}});
    }
  }
}

}  // namespace

// Builds a fresh tree on every call, so a caller may edit the result without affecting later
// calls. The PciBus constructor falls back to this section when it is given a null one.
nlohmann::json PciBus::DefaultPciSection() {
  // The R"json( ... )json" delimiter lets the literal hold quotes and parentheses without escapes.
  // parse throws nlohmann's parse_error if the literal is not valid JSON, before any device is
  // built from it.
  nlohmann::json pci = nlohmann::json::parse(kDefaultPci);
  // Adds the eight memory-controller functions to the parsed tree in place, so it must run after
  // parse. It relies on the literal's layout: segments[0].root_bridges, integer uids and bus
  // fields written as "0x" strings.
  AddMemoryControllers(pci);
  return pci;
}

}  // namespace krosim
