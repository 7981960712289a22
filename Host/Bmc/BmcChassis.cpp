// NetFn 0x00 (chassis): status, chassis control, system boot options.
#include "Bmc/Bmc.h"

namespace krosim {

using namespace ipmi;

// Called at each boot with its number. Calling it again with the same number changes nothing.
void Bmc::BeginBoot(int boot) {
  // One-shot boot flags that a Get already handed out expire here: for example, 0x80 in byte 0
  // becomes 0x00 when boot 2 turns into boot 3. The clear happens only when the boot number
  // changes, so repeated calls within one boot keep the flags.
  if (boot != boot_ && state_.bootFlagsRead) {
    state_.bootFlags[0] &= 0x7F;
    state_.bootFlagsRead = false;
  }
  if (boot != boot_) {
    // The configured memory-test flags replace the state's flags only for boots listed in
    // memTestAtBoot_. A boot with no entry keeps whatever flags were there before.
    auto flags = memTestAtBoot_.find(boot);
    if (flags != memTestAtBoot_.end()) state_.memTestFlags = flags->second;
  }
  boot_ = boot;
}

void RegisterChassisHandlers(Bmc& bmc) {
  // Power is on, nothing special to report.
  bmc.RegisterHandler(netfn::kChassis, chassis::kGetChassisStatus, 0,
                      [](const BmcRequest&, BmcReply& r) { r.Add({0x01, 0x00, 0x00}); });

  // Byte 0 bits 3:0: 0 power down, 1 power up, 2 power cycle, 3 hard
  // reset, 4 diagnostic interrupt, 5 soft shutdown. The action is kept as
  // pending; the boot runner carries it out (TakePendingPowerAction).
  bmc.RegisterHandler(netfn::kChassis, chassis::kChassisControl, 1,
                      [&bmc](const BmcRequest& q, BmcReply& r) {
                        // Only the low nibble is looked at, so the upper bits of the byte are
                        // ignored. Actions 6 to 15 are refused and leave the pending action
                        // unchanged.
                        uint8_t action = q.data[0] & 0x0F;
                        if (action > 5) {
                          r.cc = cc::kInvalidDataField;
                          return;
                        }
                        bmc.State().pendingPowerAction = action;
                      });

  // Byte 0 bits 6:0 parameter, then the parameter data.
  bmc.RegisterHandler(netfn::kChassis, chassis::kSetSystemBootOptions, 1,
                      [&bmc](const BmcRequest& q, BmcReply& r) {
                        BmcState& s = bmc.State();
                        // Bit 7 of the selector is masked off, so 0x85 selects parameter 5.
                        uint8_t param = q.data[0] & 0x7F;
                        switch (param) {
                          case chassis::kParamSetInProgress:
                            // The request must be exactly the selector plus one byte. Value 3 in
                            // bits 1:0 is refused, so only 0, 1 or 2 is stored.
                            if (q.data.size() != 2) {
                              r.cc = cc::kRequestLength;
                            } else if ((q.data[1] & 0x03) == 0x03) {
                              r.cc = cc::kInvalidDataField;
                            } else {
                              s.setInProgress = q.data[1] & 0x03;
                            }
                            return;
                          case chassis::kParamBootInfoAck:
                            // data 1: write mask, data 2: acknowledge bits.
                            if (q.data.size() != 3) {
                              r.cc = cc::kRequestLength;
                              return;
                            }
                            // Only the bits set in the mask change. For example, with mask 0x05,
                            // data 0x01 and an old value 0xFF: (0xFF & ~0x05) | (0x01 & 0x05) =
                            // 0xFB. Byte 0 then records the mask that was last written.
                            s.bootInfoAck[1] = uint8_t((s.bootInfoAck[1] & ~q.data[1]) | (q.data[2] & q.data[1]));
                            s.bootInfoAck[0] = q.data[1];
                            return;
                          case chassis::kParamBootFlags:
                            if (q.data.size() != 6) {
                              r.cc = cc::kRequestLength;
                              return;
                            }
                            // Copies the five flag bytes after the selector. Clearing the read
                            // mark stops BeginBoot from expiring the new flags because of a Get
                            // made before this Set.
                            std::copy(q.data.begin() + 1, q.data.end(), s.bootFlags.begin());
                            s.bootFlagsRead = false;
                            return;
                          default:
                            r.cc = cc::kParameterNotSupported;
                        }
                      });

  // Request: parameter selector, set selector, block selector. Reply:
  // parameter version 1, parameter selector, parameter data.
  bmc.RegisterHandler(netfn::kChassis, chassis::kGetSystemBootOptions, 3,
                      [&bmc](const BmcRequest& q, BmcReply& r) {
                        BmcState& s = bmc.State();
                        uint8_t param = q.data[0] & 0x7F;
                        switch (param) {
                          case chassis::kParamSetInProgress:
                            // While setInProgressPolls is positive, each Get reports 1 and uses up
                            // one poll. After that it reports the stored value.
                            if (s.setInProgressPolls > 0) {
                              --s.setInProgressPolls;
                              r.Add({0x01, param, 0x01});
                            } else {
                              r.Add({0x01, param, s.setInProgress});
                            }
                            return;
                          case chassis::kParamBootInfoAck:
                            r.Add({0x01, param, s.bootInfoAck[0], s.bootInfoAck[1]});
                            return;
                          // A read is recorded only when byte 0 has bit 7 set and bit 6 clear
                          // (0x80 through 0xBF). Flags with both bits set (0xC0) are never marked,
                          // so BeginBoot keeps them across boots.
                          case chassis::kParamBootFlags:
                            // IPMI's default: flags without the persistent
                            // bit hold for the next boot only.
                            if ((s.bootFlags[0] & 0xC0) == 0x80) s.bootFlagsRead = true;
                            r.Add({0x01, param});
                            r.data.insert(r.data.end(), s.bootFlags.begin(), s.bootFlags.end());
                            return;
                          default:
                            r.cc = cc::kParameterNotSupported;
                        }
                      });
}

}  // namespace krosim
