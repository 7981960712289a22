// Runs a machine from power-on until a boot reaches the operating-system
// hand-off (following resets, at most maxBoots boots) and writes what it saw.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <Uefi.h>

#include "Boot/BootScript.h"

namespace krosim {

class Machine;
class DxeCore;
class StateLock;

struct BootOptions {
  std::string outDir;    // "" = keep results in memory only
  std::string stateDir;  // "" = no persistence between runs
  int maxBoots = 8;
  bool traceFrames = false;  // keep every transfer-channel frame (bmc/frames/)
  bool resetState = false;   // ignore what the state folder holds (first power-on); the save replaces it
  std::string holder = "krosim";  // who holds the state folder's lock (named to a second run)
};

struct ImageOutcome {
  std::string name;
  bool started = false;
  bool returned = false;  // the entry point returned `status`
  EFI_STATUS status = EFI_NOT_STARTED;
};

struct BootOutcome {
  int boot = 0;
  std::string end;  // "handoff", "reset", "hang", "power-off"
  std::vector<ImageOutcome> images;
  std::vector<std::string> skipped;  // optional images not built
  EFI_RESET_TYPE resetType = EfiResetCold;
  EFI_STATUS resetStatus = EFI_SUCCESS;
  std::string resetVia;            // "" ResetSystem, "pch" the PCH reset protocol, "bmc" the BMC's chassis control
  std::string powerOffVia;         // end "power-off": who switched the machine off ("bmc")
  int resetPchType = -1;           // PCH reset type (-1: not a PCH reset)
  std::vector<uint8_t> resetData;  // ResetData as passed
  std::string hangReason;
  std::string debugLog;            // rendered debug.log
  nlohmann::json variables;        // variables.json
  std::vector<uint8_t> record;     // platform record at the hand-off (empty without hub)
  // Screen captures (PNG files): the screenshot steps' in script order, and
  // the screen at the end of the boot (empty without a display).
  std::vector<std::pair<std::string, std::vector<uint8_t>>> screenshots;
  std::vector<uint8_t> screen;
  std::string lspci;               // configuration spaces in `lspci -xxxx` layout (lspci.txt)
  std::vector<uint8_t> smbios;     // SMBIOS table in `dmidecode --dump-bin` layout (smbios.bin)
  size_t assertCount = 0;
  std::string statusCodes;         // status-codes.jsonl: one reported status code per line
  nlohmann::json machineJson;      // machine.json: POST codes, CMOS, option ROMs, tool disk
  nlohmann::ordered_json pcds;     // pcds.json: the dynamic PCDs at the end of the boot
  std::string console;             // console.txt: the text written to the console (UTF-8)
  std::string serial;              // serial.log: the bytes written to the first serial port
};

struct RunResult {
  std::vector<BootOutcome> boots;
  bool reachedHandoff = false;
  int resets = 0;
  // Application runs (RunApplication): the image started at the boot
  // manager and how its boot ended: "returned", "reset", "power-off", "hang",
  // "session-end" (the console ran out of keys), "load-error", or
  // "not-started" (the boot ended before the boot manager).
  std::string application;
  std::string applicationEnd;
  EFI_STATUS applicationStatus = EFI_NOT_STARTED;
  nlohmann::json Summary() const;
};

// Hook points for tests and later device models: called with the core of
// each boot right after the machine published its tables, and after every
// script step.
struct BootHooks {
  std::function<void(DxeCore&)> afterBeginBoot;
  std::function<void(DxeCore&, const BootStep&)> afterStep;
};

class BootRunner {
 public:
  BootRunner(Machine& machine, BootOptions options);

  BootHooks& Hooks() { return hooks_; }
  RunResult Run();

  // Boots to the boot manager - every script step before
  // exit_boot_services, with ready-to-boot signalled (by the script or
  // here) - then loads <ImageDir>/<name>.so with the core's LoadImage and
  // runs it with StartImage. Resets before the application starts are
  // followed (at most maxBoots boots); the run ends when the application
  // returns, resets, hangs or the console's key source runs dry. State and
  // outputs are loaded and written as by Run(). `beforeStart` runs with the
  // core just before LoadImage (e.g. to store a variable).
  RunResult RunApplication(const std::string& name,
                           std::function<void(DxeCore&)> beforeStart = {});

  // One debug message per line: "<LEVEL> <image>: <text>".
  static std::string RenderDebugLog(const DxeCore& core);
  static std::string StatusName(EFI_STATUS status);

 private:
  void BeginBoot(DxeCore& core, int boot, const BootScript& script);
  void EndBoot(DxeCore& core, BootOutcome& outcome);
  BootOutcome RunOneBoot(int boot, const BootScript& script);
  BootOutcome RunApplicationBoot(int boot, const BootScript& script, const std::string& name,
                                 const std::function<void(DxeCore&)>& beforeStart, bool& appStarted);
  void RunStep(DxeCore& core, const BootStep& step, BootOutcome& outcome);
  void WriteOutputs(const RunResult& result);
  // Checks the output folder and locks, recovers and loads the state folder
  // before the first boot (throws MachineError: nothing written).
  std::unique_ptr<StateLock> Prepare();

  Machine& machine_;
  BootOptions options_;
  BootHooks hooks_;
  bool handBackGiven_ = false;  // the hand-back signal was installed in this boot
  size_t postCodeStart_ = 0;    // POST codes written before this boot
};

}  // namespace krosim
