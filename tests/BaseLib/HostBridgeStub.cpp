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

VOID KroHostDebugWrite (UINTN, CONST CHAR8 *) { kro_test::gStubDebugWrites++; }

}
