// Boot-services memory: pool and pages share the machine's budget; past it
// they fail with EFI_OUT_OF_RESOURCES before the host is asked, and what is
// freed can be allocated again.
#include <gtest/gtest.h>

#include <cstdint>

#include "FakeHost.h"
#include "Machine/Machine.h"

namespace {

using krosim::DxeCore;
using krosim::Machine;

constexpr uint64_t kMiB = 1ull << 20;

class BudgetHost : public krosim::test::FakeHost {
 public:
  uint64_t BootServicesMemory() override { return budget; }
  uint64_t budget = 16 * kMiB;
};

// The default machine: requests far beyond its memory (and beyond what the
// host could give) fail cleanly, and the boot goes on allocating.
TEST(CoreMemory, HugeRequestsFailWithOutOfResources) {
  auto machine = Machine::FromJson(Machine::DefaultDescription(), "default machine");
  EXPECT_EQ(machine->BootServicesMemory(), Machine::kDefaultMemorySize / 2);
  DxeCore core(*machine, 1);
  EFI_BOOT_SERVICES* bs = core.BootServices();
  struct Case {
    const char* what;
    uint64_t bytes;
  };
  for (const Case& c : {Case{"100 GiB", 100ull << 30}, Case{"the machine's memory", Machine::kDefaultMemorySize},
                        Case{"all of the address space", UINT64_MAX}}) {
    SCOPED_TRACE(c.what);
    void* p = &core;
    EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, c.bytes, &p), EFI_OUT_OF_RESOURCES);
    EFI_PHYSICAL_ADDRESS a = 0;
    EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, c.bytes / EFI_PAGE_SIZE + 1, &a),
              EFI_OUT_OF_RESOURCES);
  }
  void* p = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 4096, &p), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(p), EFI_SUCCESS);
  EXPECT_TRUE(core.Misuse().empty());
}

// Pool and pages draw on one budget; freeing gives it back.
TEST(CoreMemory, PoolAndPagesShareTheBudget) {
  BudgetHost host;
  DxeCore core(host, 1);
  EFI_BOOT_SERVICES* bs = core.BootServices();
  void* big = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 10 * kMiB, &big), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS pages = 0;
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, (8 * kMiB) / EFI_PAGE_SIZE, &pages),
            EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, (4 * kMiB) / EFI_PAGE_SIZE, &pages),
            EFI_SUCCESS);
  void* more = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiRuntimeServicesData, 4 * kMiB, &more), EFI_OUT_OF_RESOURCES);
  // Half of the pages back: 4 MiB fit again, 6 MiB do not.
  ASSERT_EQ(bs->FreePages(pages, (2 * kMiB) / EFI_PAGE_SIZE), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 6 * kMiB, &more), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 4 * kMiB, &more), EFI_SUCCESS);
  ASSERT_EQ(bs->FreePages(pages + 2 * kMiB, (2 * kMiB) / EFI_PAGE_SIZE), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(big), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(more), EFI_SUCCESS);
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 16 * kMiB, &big), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(big), EFI_SUCCESS);
}

// The description sets the memory and its boot-services share.
TEST(CoreMemory, DescriptionSetsTheBudget) {
  nlohmann::json desc = Machine::DefaultDescription();
  desc["memory"]["size"] = "0x10000000";  // 256 MiB
  desc["memory"].erase("boot_services");
  auto half = Machine::FromJson(desc, "machine.json");
  EXPECT_EQ(half->MemorySize(), 256 * kMiB);
  EXPECT_EQ(half->BootServicesMemory(), 128 * kMiB);
  desc["memory"]["boot_services"] = "0x4000000";
  EXPECT_EQ(Machine::FromJson(desc, "machine.json")->BootServicesMemory(), 64 * kMiB);
  desc["memory"]["boot_services"] = "0x20000000";
  EXPECT_THROW(Machine::FromJson(desc, "machine.json"), krosim::MachineError);
}

}  // namespace
