// The BMC inside a machine and a DXE core: found by GUID through the boot
// services, as a driver finds it.
#include <gtest/gtest.h>

#include <Uefi.h>
#include <IpmiTransport.h>

#include "BmcTestUtil.h"
#include "Core/DxeCore.h"
#include "Machine/Machine.h"

namespace krosim::test {
namespace {

// Takes the default machine description and replaces its bmc entry with the given text.
nlohmann::json DescriptionWithBmc(const char* bmc) {
  nlohmann::json d = Machine::DefaultDescription();
  d["bmc"] = nlohmann::json::parse(bmc);
  return d;
}

TEST(BmcInMachine, DriverLocatesTheTransportAndReadsTheBmcAddress) {
  auto machine = Machine::FromJson(DescriptionWithBmc(R"({"lan": {"1": {"ip": "172.16.5.9"}}})"));
  // The core's second argument is the boot number: the record below carries boot 2.
  DxeCore core(*machine, 2);
  // InstallTransport takes the core and returns whether it installed anything.
  ASSERT_TRUE(machine->Bmc().InstallTransport(core));

  VOID* iface = nullptr;
  ASSERT_EQ(core.BootServices()->LocateProtocol(&gEfiDxeIpmiTransportProtocolGuid, nullptr, &iface), EFI_SUCCESS);
  auto* transport = static_cast<EFI_IPMI_TRANSPORT*>(iface);
  // Channel 1, parameter 3: the reply is 11 followed by four address bytes, so the 5-byte buffer
  // fits exactly.
  UINT8 request[4] = {0x01, 0x03, 0x00, 0x00};
  UINT8 reply[5] = {};
  UINT8 size = sizeof reply;
  EXPECT_EQ(transport->SendIpmiCommand(transport, 0x0C, 0, 0x02, request, sizeof request, reply, &size), EFI_SUCCESS);
  EXPECT_EQ(ToHex({reply, reply + size}), "11 ac 10 05 09");
  ASSERT_EQ(machine->Bmc().Records().size(), 1u);
  EXPECT_EQ(machine->Bmc().Records()[0].boot, 2);
}

TEST(BmcInMachine, AbsentBmcLeavesNoTransport) {
  auto machine = Machine::FromJson(DescriptionWithBmc(R"({"absent": true})"));
  DxeCore core(*machine, 1);
  EXPECT_FALSE(machine->Bmc().InstallTransport(core));
  VOID* iface = nullptr;
  // Nothing was installed, so the lookup by GUID fails with EFI_NOT_FOUND.
  EXPECT_EQ(core.BootServices()->LocateProtocol(&gEfiDxeIpmiTransportProtocolGuid, nullptr, &iface), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace krosim::test
