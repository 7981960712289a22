// A 64 MiB push through the transfer channel against memcpy of the same
// bytes: the default machine boots on the simulator, and once PCI is
// enumerated the push-file protocol of the VgaBridge image sends the file
// frame by frame through the display controller's frame buffer, the BMC
// checking and reassembling it, as a pushed debug log travels.
//
//   kro-bench-channel [MiB]      (default 64)
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Boot/BootRunner.h"
#include "Boot/BootScript.h"
#include "Core/DxeCore.h"
#include "Bmc/BmcChannel.h"
#include "Machine/Machine.h"

#include <Protocol/VgaTransmit.h>

namespace {

// CPU time of this thread (the simulated BMC runs in it too).
double ThreadCpu() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  int rounds = 5;
  if (const char* r = std::getenv("KRO_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(r));
  std::vector<uint8_t> data(mib << 20), copy(mib << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 11);

  auto machine = krosim::Machine::FromJson(krosim::Machine::DefaultDescription(), "default");
  krosim::BootOptions options;
  krosim::BootRunner runner(*machine, options);
  std::vector<double> push, mem;
  bool done = false, failed = false;
  runner.Hooks().afterStep = [&](krosim::DxeCore& core, const krosim::BootStep& step) {
    if (done || step.kind != krosim::StepKind::PciEnumeration) return;
    done = true;
    VGA_TRANSMIT_PROTOCOL* transmit = nullptr;
    if (core.BootServices()->LocateProtocol(&gVgaTransmitProtocolGuid, nullptr,
                                            reinterpret_cast<VOID**>(&transmit)) != EFI_SUCCESS) {
      failed = true;
      return;
    }
    CHAR8 name[] = "bench.bin";
    for (int i = 0; i <= rounds; ++i) {  // the first of each is a warm-up
      double t0 = ThreadCpu();
      EFI_STATUS s = transmit->PushFile(name, VGA_TRANSMIT_FILE_LAST_LOG, static_cast<UINT32>(data.size()), data.data());
      double tp = ThreadCpu() - t0;
      if (s != EFI_SUCCESS) {
        failed = true;
        return;
      }
      t0 = ThreadCpu();
      std::memcpy(copy.data(), data.data(), data.size());
      double tm = ThreadCpu() - t0;
      if (i > 0) {
        push.push_back(tp);
        mem.push_back(tm);
      }
    }
  };
  runner.Run();
  const krosim::ChannelFile* file = machine->Channel() ? machine->Channel()->File("bench.bin") : nullptr;
  if (failed || push.empty() || file == nullptr || file->data != data || copy != data) {
    std::fprintf(stderr, "kro-bench-channel: the push did not arrive whole\n");
    return 1;
  }
  double mp = Median(push), mm = Median(mem);
  double mb = data.size() / 1e6;
  std::printf("%-44s %10.1f MB/s %10.1f MB/s %7.2fx %d frames\n", "channel push + BMC reassembly vs memcpy",
              mb / mp, mb / mm, mm / mp, file->chunks);
  return 0;
}
