// Protocol database, device paths, driver binding, configuration tables,
// memory and the table headers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include <Protocol/DriverBinding.h>

#include "FakeHost.h"

using namespace krosim;
using namespace krosim::test;

namespace {

const EFI_GUID kDevicePath = EFI_DEVICE_PATH_PROTOCOL_GUID;

// Builds a device path from (type, subtype, payload) nodes plus the end node.
std::vector<uint8_t> Path(std::initializer_list<std::vector<uint8_t>> nodes) {
  std::vector<uint8_t> out;
  for (const auto& n : nodes) {
    out.push_back(n[0]);
    out.push_back(n[1]);
    size_t len = n.size() - 2 + 4;
    out.push_back(static_cast<uint8_t>(len));
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.insert(out.end(), n.begin() + 2, n.end());
  }
  out.insert(out.end(), {0x7F, 0xFF, 4, 0});
  return out;
}
std::vector<uint8_t> Root() { return {ACPI_DEVICE_PATH, ACPI_DP, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}; }
std::vector<uint8_t> Pci(uint8_t dev, uint8_t fn) { return {HARDWARE_DEVICE_PATH, HW_PCI_DP, fn, dev}; }

struct ProtocolTest : ::testing::Test {
  FakeHost host;
  DxeCore core{host, 1};
  EFI_BOOT_SERVICES* bs = core.BootServices();
  EFI_GUID a = kProtoA, b = kProtoB, dp = kDevicePath;
  int ifaceA = 1, ifaceB = 2, ifaceC = 3;
};

EFI_EVENT gNotified = nullptr;
int gNotifyCount = 0;
VOID EFIAPI CountNotify(EFI_EVENT e, VOID*) {
  gNotified = e;
  gNotifyCount++;
}

TEST_F(ProtocolTest, NotifyReportsOnlyInstallationsAfterRegistration) {
  gNotifyCount = 0;
  EFI_HANDLE before = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&before, &a, EFI_NATIVE_INTERFACE, &ifaceA), EFI_SUCCESS);
  EFI_EVENT ev;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &ev), EFI_SUCCESS);
  void* reg = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&a, ev, &reg), EFI_SUCCESS);
  EXPECT_EQ(gNotifyCount, 0);

  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h1, &a, EFI_NATIVE_INTERFACE, &ifaceB), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallProtocolInterface(&h2, &a, EFI_NATIVE_INTERFACE, &ifaceC), EFI_SUCCESS);
  EXPECT_EQ(gNotifyCount, 2);  // at TPL_APPLICATION each install notifies at once

  // ByRegisterNotify hands out one new handle per call, never the old one.
  EFI_HANDLE got = nullptr;
  UINTN size = sizeof got;
  ASSERT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, reg, &size, &got), EFI_SUCCESS);
  EXPECT_EQ(got, h1);
  ASSERT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, reg, &size, &got), EFI_SUCCESS);
  EXPECT_EQ(got, h2);
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, reg, &size, &got), EFI_NOT_FOUND);

  // Reinstalling reports the handle again; LocateProtocol with the
  // registration shares the same queue.
  int ifaceD = 4;
  ASSERT_EQ(bs->ReinstallProtocolInterface(h1, &a, &ifaceB, &ifaceD), EFI_SUCCESS);
  EXPECT_EQ(gNotifyCount, 3);
  void* iface = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&a, reg, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &ifaceD);
  EXPECT_EQ(bs->LocateProtocol(&a, reg, &iface), EFI_NOT_FOUND);
  // Without registration: the first interface.
  ASSERT_EQ(bs->LocateProtocol(&a, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &ifaceA);
}

TEST_F(ProtocolTest, InstallRulesAndHandleLifetime) {
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &a, EFI_NATIVE_INTERFACE, &ifaceA), EFI_SUCCESS);
  size_t handles = core.HandleCount();
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &a, EFI_NATIVE_INTERFACE, &ifaceB), EFI_INVALID_PARAMETER);
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &b, EFI_NATIVE_INTERFACE, &ifaceB), EFI_SUCCESS);
  EXPECT_EQ(core.HandleCount(), handles);

  EFI_GUID** guids = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->ProtocolsPerHandle(h, &guids, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::memcmp(guids[1], &b, sizeof b), 0);
  bs->FreePool(guids);

  EXPECT_EQ(bs->UninstallProtocolInterface(h, &a, &ifaceB), EFI_NOT_FOUND);  // wrong interface
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &a, &ifaceA), EFI_SUCCESS);
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &b, &ifaceB), EFI_SUCCESS);
  EXPECT_EQ(core.HandleCount(), handles - 1);  // empty handle is gone
  void* iface;
  EXPECT_EQ(bs->HandleProtocol(h, &a, &iface), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolTest, InstallMultipleIsAllOrNothingAndRefusesDuplicateDevicePaths) {
  auto path = Path({Root(), Pci(3, 0)});
  auto samePath = path;  // same bytes, other buffer
  EFI_HANDLE h1 = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h1, &dp, path.data(), &a, &ifaceA, nullptr), EFI_SUCCESS);
  ASSERT_NE(h1, nullptr);
  size_t handles = core.HandleCount();

  EFI_HANDLE h2 = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h2, &b, &ifaceB, &dp, samePath.data(), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(h2, nullptr);
  EXPECT_EQ(core.HandleCount(), handles);
  EXPECT_EQ(core.FindProtocol(b), nullptr);  // the first pair was rolled back

  // A second GUID twice on one handle fails and rolls back the first.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h1, &b, &ifaceB, &a, &ifaceC, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(core.HandleProtocol(h1, b), nullptr);

  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h1, &a, &ifaceA, &b, &ifaceB, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(core.HandleProtocol(h1, a), &ifaceA);  // put back
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h1, &a, &ifaceA, &dp, path.data(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(core.HandleCount(), handles - 1);
}

TEST_F(ProtocolTest, LocateDevicePathPicksLongestPrefixAndAdvances) {
  auto root = Path({Root()});
  auto bridge = Path({Root(), Pci(1, 0)});
  auto other = Path({Root(), Pci(2, 0)});
  EFI_HANDLE hRoot = nullptr, hBridge = nullptr, hOther = nullptr;
  bs->InstallMultipleProtocolInterfaces(&hRoot, &dp, root.data(), &a, &ifaceA, nullptr);
  bs->InstallMultipleProtocolInterfaces(&hBridge, &dp, bridge.data(), &a, &ifaceB, nullptr);
  bs->InstallMultipleProtocolInterfaces(&hOther, &dp, other.data(), &b, &ifaceC, nullptr);

  auto target = Path({Root(), Pci(1, 0), Pci(0, 0)});
  auto* cursor = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(target.data());
  EFI_HANDLE found = nullptr;
  ASSERT_EQ(bs->LocateDevicePath(&a, &cursor, &found), EFI_SUCCESS);
  EXPECT_EQ(found, hBridge);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(cursor) - target.data(), 12 + 6);
  EXPECT_EQ(cursor->Type, HARDWARE_DEVICE_PATH);

  // Protocol B lives only on Pci(2,0): no prefix of the target.
  cursor = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(target.data());
  EXPECT_EQ(bs->LocateDevicePath(&b, &cursor, &found), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateDevicePath(&a, nullptr, &found), EFI_INVALID_PARAMETER);
}

// A driver whose Start opens protocol A BY_DRIVER; Stop closes it only
// when allowed.
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL binding;
  bool stopCloses = true;
  int starts = 0, stops = 0;
};
TestDriver* gDriver = nullptr;
const EFI_GUID kA = kProtoA;

EFI_STATUS EFIAPI DrvSupported(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_GUID g = kA;
  return DxeCore::Current()->BootServices()->OpenProtocol(controller, &g, nullptr, self->DriverBindingHandle,
                                                          controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}
EFI_STATUS EFIAPI DrvStart(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_GUID g = kA;
  void* iface;
  EFI_STATUS s = DxeCore::Current()->BootServices()->OpenProtocol(controller, &g, &iface, self->DriverBindingHandle,
                                                                   controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (s == EFI_SUCCESS) gDriver->starts++;
  return s;
}
EFI_STATUS EFIAPI DrvStop(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller, UINTN, EFI_HANDLE*) {
  gDriver->stops++;
  if (!gDriver->stopCloses) return EFI_DEVICE_ERROR;
  EFI_GUID g = kA;
  return DxeCore::Current()->BootServices()->CloseProtocol(controller, &g, self->DriverBindingHandle, controller);
}

TEST_F(ProtocolTest, DriverBindingConnectsAndBlocksUninstallUntilStopped) {
  TestDriver driver{{DrvSupported, DrvStart, DrvStop, 0x10, nullptr, nullptr}};
  gDriver = &driver;
  const EFI_GUID binding = EFI_DRIVER_BINDING_PROTOCOL_GUID;
  ASSERT_EQ(core.InstallProtocol(&driver.binding.DriverBindingHandle, binding, &driver.binding), EFI_SUCCESS);
  EFI_HANDLE controller = nullptr;
  ASSERT_EQ(core.InstallProtocol(&controller, a, &ifaceA), EFI_SUCCESS);

  ASSERT_EQ(bs->ConnectController(controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(driver.starts, 1);
  void* iface;
  EXPECT_EQ(bs->OpenProtocol(controller, &a, &iface, driver.binding.DriverBindingHandle, controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ALREADY_STARTED);
  EFI_HANDLE otherAgent = nullptr;
  core.InstallProtocol(&otherAgent, b, &ifaceB);
  EXPECT_EQ(bs->OpenProtocol(controller, &a, &iface, otherAgent, controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_ACCESS_DENIED);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* info = nullptr;
  UINTN n = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(controller, &a, &info, &n), EFI_SUCCESS);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(info[0].Attributes, static_cast<UINT32>(EFI_OPEN_PROTOCOL_BY_DRIVER));
  bs->FreePool(info);

  driver.stopCloses = false;
  EXPECT_EQ(bs->UninstallProtocolInterface(controller, &a, &ifaceA), EFI_ACCESS_DENIED);
  EXPECT_GE(driver.stops, 1);
  driver.stopCloses = true;
  EXPECT_EQ(bs->UninstallProtocolInterface(controller, &a, &ifaceA), EFI_SUCCESS);
}

TEST_F(ProtocolTest, ConfigurationTablesKeepSystemTableConsistent) {
  EFI_SYSTEM_TABLE* st = core.SystemTable();
  int t1 = 0, t2 = 0;
  auto crcOk = [&] {
    EFI_SYSTEM_TABLE copy = *st;
    copy.Hdr.CRC32 = 0;
    return st->Hdr.CRC32 == crc32(0, reinterpret_cast<const Bytef*>(&copy), sizeof copy);
  };
  EXPECT_TRUE(crcOk());
  ASSERT_EQ(bs->InstallConfigurationTable(&a, &t1), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallConfigurationTable(&b, &t2), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallConfigurationTable(&a, &t2), EFI_SUCCESS);  // replace
  ASSERT_EQ(st->NumberOfTableEntries, 2u);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &t2);
  EXPECT_TRUE(crcOk());
  ASSERT_EQ(bs->InstallConfigurationTable(&a, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs->InstallConfigurationTable(&a, nullptr), EFI_NOT_FOUND);
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(core.FindConfigurationTable(b), &t2);
  EXPECT_TRUE(crcOk());
}

TEST_F(ProtocolTest, TableHeadersAndCrcServiceAgreeWithZlib) {
  EFI_SYSTEM_TABLE* st = core.SystemTable();
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->BootServices->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  for (EFI_TABLE_HEADER* hdr : {&st->BootServices->Hdr, &st->RuntimeServices->Hdr}) {
    std::vector<uint8_t> copy(reinterpret_cast<uint8_t*>(hdr), reinterpret_cast<uint8_t*>(hdr) + hdr->HeaderSize);
    reinterpret_cast<EFI_TABLE_HEADER*>(copy.data())->CRC32 = 0;
    EXPECT_EQ(hdr->CRC32, crc32(0, copy.data(), copy.size()));
  }
  const char text[] = "123456789";
  UINT32 crc = 0;
  ASSERT_EQ(bs->CalculateCrc32(const_cast<char*>(text), 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xCBF43926u);
  EXPECT_EQ(bs->CalculateCrc32(const_cast<char*>(text), 0, &crc), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolTest, PoolAndPages) {
  void* p = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 100, &p), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(p), EFI_SUCCESS);
  int stack = 0;
  EXPECT_EQ(bs->FreePool(&stack), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiConventionalMemory, 8, &p), EFI_INVALID_PARAMETER);

  EFI_PHYSICAL_ADDRESS mem = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 8, &mem), EFI_SUCCESS);
  EXPECT_EQ(mem & EFI_PAGE_MASK, 0u);
  std::memset(reinterpret_cast<void*>(mem), 0xAB, 8 * EFI_PAGE_SIZE);
  // Partial frees, as aligned allocation does, then the rest.
  EXPECT_EQ(bs->FreePages(mem, 2), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(mem, 2), EFI_NOT_FOUND);
  EXPECT_EQ(bs->FreePages(mem + 2 * EFI_PAGE_SIZE, 6), EFI_SUCCESS);

  EFI_PHYSICAL_ADDRESS low = 0xFFFFFFFF;
  ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &low), EFI_SUCCESS);
  EXPECT_LE(low, 0xFFFFFFFFu);
  EXPECT_EQ(bs->FreePages(low, 1), EFI_SUCCESS);

  // Fixed addresses only where the host has RAM.
  EFI_PHYSICAL_ADDRESS fixed = 0x40000000;
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiReservedMemoryType, 16, &fixed), EFI_NOT_FOUND);
  host.ramBase = 0x40000000;
  host.ramSize = 0x1000000;
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiReservedMemoryType, 16, &fixed), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiReservedMemoryType, 1, &fixed), EFI_NOT_FOUND);  // taken
}

}  // namespace
