// NetFn 0x06 (application): device identity, for pass-through requests.
#include "Bmc/Bmc.h"

namespace krosim {

using namespace ipmi;

void RegisterAppHandlers(Bmc& bmc) {
  // Device ID 0x20, revision 1, firmware 1.00, IPMI 2.0, all device
  // support bits but the bridge, manufacturer = our IANA number, product 1.
  bmc.RegisterHandler(netfn::kApp, app::kGetDeviceId, 0, [&bmc](const BmcRequest&, BmcReply& r) {
    auto iana = bmc.IanaBytes();
    r.Add({0x20, 0x01, 0x01, 0x00, 0x02, 0xBF, iana[0], iana[1], iana[2], 0x01, 0x00, 0x00, 0x00,
           0x00, 0x00});
  });
}

}  // namespace krosim
