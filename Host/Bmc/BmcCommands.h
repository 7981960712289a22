// Network functions, command numbers, OEM sub-functions and completion
// codes the simulated BMC knows, grouped by NetFn. The handlers of each
// NetFn live in their own source file (BmcChassis.cpp, BmcApp.cpp,
// BmcStorage.cpp, BmcLan.cpp, BmcOem.cpp, BmcMemTest.cpp).
#pragma once

#include <cstdint>

namespace krosim::ipmi {

namespace netfn {
inline constexpr uint8_t kChassis = 0x00;
inline constexpr uint8_t kApp = 0x06;
inline constexpr uint8_t kStorage = 0x0A;
inline constexpr uint8_t kTransport = 0x0C;
inline constexpr uint8_t kOem = 0x36;
}  // namespace netfn

namespace cc {
inline constexpr uint8_t kOk = 0x00;
inline constexpr uint8_t kParameterNotSupported = 0x80;
inline constexpr uint8_t kNodeBusy = 0xC0;
inline constexpr uint8_t kInvalidCommand = 0xC1;
inline constexpr uint8_t kInvalidForLun = 0xC2;
inline constexpr uint8_t kTimeout = 0xC3;
inline constexpr uint8_t kOutOfSpace = 0xC4;
inline constexpr uint8_t kRequestLength = 0xC7;
inline constexpr uint8_t kParameterOutOfRange = 0xC9;
inline constexpr uint8_t kInvalidDataField = 0xCC;
inline constexpr uint8_t kUnspecified = 0xFF;
}  // namespace cc

// NetFn 0x00 (BmcChassis.cpp).
namespace chassis {
inline constexpr uint8_t kGetChassisStatus = 0x01;
inline constexpr uint8_t kChassisControl = 0x02;
inline constexpr uint8_t kSetSystemBootOptions = 0x08;
inline constexpr uint8_t kGetSystemBootOptions = 0x09;
// Boot option parameters.
inline constexpr uint8_t kParamSetInProgress = 0;
inline constexpr uint8_t kParamBootInfoAck = 4;
inline constexpr uint8_t kParamBootFlags = 5;
}  // namespace chassis

// NetFn 0x06 (BmcApp.cpp).
namespace app {
inline constexpr uint8_t kGetDeviceId = 0x01;
}  // namespace app

// NetFn 0x0A (BmcStorage.cpp).
namespace storage {
inline constexpr uint8_t kGetSelInfo = 0x40;
inline constexpr uint8_t kGetSelEntry = 0x43;
inline constexpr uint8_t kAddSelEntry = 0x44;
}  // namespace storage

// NetFn 0x0C (BmcLan.cpp).
namespace transport {
inline constexpr uint8_t kGetLanConfigurationParameters = 0x02;
inline constexpr uint8_t kParamIpAddress = 3;
inline constexpr uint8_t kParamIpSource = 4;
inline constexpr uint8_t kParamMacAddress = 5;
inline constexpr uint8_t kParamSubnetMask = 6;
inline constexpr uint8_t kParamDefaultGateway = 12;
inline constexpr uint8_t kLanParameterRevision = 0x11;
}  // namespace transport

// NetFn 0x36 (BmcOem.cpp): commands and their sub-functions (byte 3).
namespace oem {
inline constexpr uint8_t kMemTest = 0x02;        // own prefix, BmcMemTest.cpp
inline constexpr uint8_t kFirmware = 0x04;
inline constexpr uint8_t kBootStatus = 0x09;
inline constexpr uint8_t kBootMedia = 0x0A;
inline constexpr uint8_t kInventory = 0x0B;

// under kFirmware (0x04)
inline constexpr uint8_t kSubBiosVersion = 0x01;
inline constexpr uint8_t kSubSecurityDevice = 0x0D;
inline constexpr uint8_t kSubBootMode = 0x0E;
inline constexpr uint8_t kSubVtrMessage = 0x13;
inline constexpr uint8_t kSubChannelTrigger = 0x20;
// under kBootStatus (0x09)
inline constexpr uint8_t kSubPostStatus = 0x04;
inline constexpr uint8_t kSubToolDisk = 0x08;
inline constexpr uint8_t kSubClearToolBoot = 0x15;
inline constexpr uint8_t kSubBootProgress = 0x16;
inline constexpr uint8_t kSubCloseUsbLan = 0x1A;
inline constexpr uint8_t kSubPchIdentity = 0x29;
// under kBootMedia (0x0A)
inline constexpr uint8_t kSubNoBootableMedia = 0x04;
// under kInventory (0x0B)
inline constexpr uint8_t kSubProcessor = 0x04;
inline constexpr uint8_t kSubToolOption = 0x14;
inline constexpr uint8_t kSubNic = 0x15;
inline constexpr uint8_t kSubPcieDevice = 0x1D;
inline constexpr uint8_t kSubBmcBootMode = 0x2E;
inline constexpr uint8_t kSubPcieDeviceCount = 0x43;
inline constexpr uint8_t kSubLogLine = 0x49;
inline constexpr uint8_t kSubPpin = 0x4F;

// Memory-test operations (request byte 6 after the 6-byte prefix).
inline constexpr uint8_t kMemTestGetFlags = 0x00;
inline constexpr uint8_t kMemTestSetFlags = 0x01;
inline constexpr uint8_t kMemTestAddSegment = 0x03;
}  // namespace oem

}  // namespace krosim::ipmi
