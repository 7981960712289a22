// Host bridge functions that BaseLib's host CPU instance calls, answered
// without the simulator.
#include <stdexcept>

#include <HostBridge/KroHostBridge.h>

#include "HostBridgeStub.h"

namespace kro_test {
UINT64 gStubTsc = 0;
int gStubDebugWrites = 0;
}

extern "C" {

VOID KroHostDeadLoop (VOID) { throw kro_test::DeadLoop (); }

UINT64 KroHostReadTsc (VOID) { return kro_test::gStubTsc; }

VOID KroHostCpuid (UINT32, UINT32, UINT32 *Regs) { Regs[0] = Regs[1] = Regs[2] = Regs[3] = 0; }

UINT64 KroHostReadMsr (UINT32) { throw kro_test::DeadLoop (); }

VOID KroHostWriteMsr (UINT32, UINT64) { throw kro_test::DeadLoop (); }

VOID KroHostDebugWrite (UINTN, CONST CHAR8 *) { kro_test::gStubDebugWrites++; }

}
