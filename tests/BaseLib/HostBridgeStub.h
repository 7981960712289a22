/*
 * Declares the exception the stub bridge throws, and the TSC value and debug-write count it shares
 * with the tests.
 */
#pragma once
#include <Base.h>

namespace kro_test {
struct DeadLoop {};
extern UINT64 gStubTsc;
extern int gStubDebugWrites;
}
