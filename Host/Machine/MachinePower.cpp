// The BMC's chassis control, carried out by the machine. The BMC accepts
// the command and answers at once; the power action takes effect at the
// firmware's next Stall, event poll or network poll, as a real BMC acts a
// moment after its reply:
//   3 hard reset, 2 power cycle: the boot ends like a cold reset (the
//     summary names "via": "bmc"); NV state persists, the next boot runs;
//   0 power down, 5 soft shutdown: the machine is off, the run ends
//     ("power-off");
//   1 power up, 4 diagnostic interrupt: nothing happens (the machine is on;
//     no NMI is modelled).
#include "Bmc/Bmc.h"
#include "Machine/Machine.h"

namespace krosim {

void Machine::OnTimePasses() {
  std::optional<uint8_t> action = Bmc().TakePendingPowerAction();
  if (!action) return;
  switch (*action) {
    case 2:
    case 3: {
      ResetRequest reset;
      reset.type = EfiResetCold;
      reset.via = "bmc";
      throw reset;
    }
    case 0:
    case 5:
      throw PowerOff{"bmc"};
    default:
      break;
  }
}

}  // namespace krosim
