// NetFn 0x0C (transport): LAN configuration of the BMC's ports.
#include "Bmc/Bmc.h"

namespace krosim {

using namespace ipmi;

// Registers one handler, and its lambda holds `bmc` by reference, so the Bmc must outlive every
// call to it.
void RegisterLanHandlers(Bmc& bmc) {
  // Request: channel (bits 3:0; bit 7 = revision only; 0x0E = this
  // channel, taken as 1), parameter, set selector, block selector. Reply:
  // parameter revision 0x11, then the parameter data.
  bmc.RegisterHandler(netfn::kTransport, transport::kGetLanConfigurationParameters, 4,
                      [&bmc](const BmcRequest& q, BmcReply& r) {
                        // Only the low nibble is kept. For example, 0x8E gives 0x0E, is read as
                        // channel 1, and still has bit 7 tested below.
                        uint8_t channel = q.data[0] & 0x0F;
                        if (channel == 0x0E) channel = 1;
                        // A null result means the channel has no LAN entry, and the reply then
                        // carries only the completion code.
                        const BmcLanChannel* lan = bmc.LanChannel(channel);
                        if (lan == nullptr) {
                          r.cc = cc::kInvalidDataField;
                          return;
                        }
                        // The revision byte always goes first. For a revision-only request (bit
                        // 7), the next line returns with just this one byte.
                        r.Add({transport::kLanParameterRevision});
                        if (q.data[0] & 0x80) return;
                        switch (q.data[1]) {
                          case 0:  // set in progress
                            r.Add({0x00});
                            return;
                          case transport::kParamIpAddress:
                            // IP, MAC, mask and gateway are copied byte for byte in the order they
                            // are stored.
                            r.data.insert(r.data.end(), lan->ip.begin(), lan->ip.end());
                            return;
                          case transport::kParamIpSource:
                            r.Add({lan->ipSource});
                            return;
                          case transport::kParamMacAddress:
                            r.data.insert(r.data.end(), lan->mac.begin(), lan->mac.end());
                            return;
                          case transport::kParamSubnetMask:
                            r.data.insert(r.data.end(), lan->netmask.begin(), lan->netmask.end());
                            return;
                          case transport::kParamDefaultGateway:
                            r.data.insert(r.data.end(), lan->gateway.begin(), lan->gateway.end());
                            return;
                          default:
                            // Drops the revision byte added above, so an unsupported parameter
                            // gets only the completion code and no data.
                            r.data.clear();
                            r.cc = cc::kParameterNotSupported;
                        }
                      });
}

}  // namespace krosim
