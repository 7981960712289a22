// The record of every exchange and its JSONL form.
#include <fstream>

#include "Bmc/Bmc.h"
#include "Bmc/BmcJson.h"

namespace krosim {

// {"boot":0,"netfn":54,"cmd":4,"request":"c7d60001...","cc":0,"response":"c7d600"}
// A transport failure has "cc": null and "transport_failure": true; an
// injected fault adds "fault"; a LUN other than 0 adds "lun".
nlohmann::ordered_json Bmc::RecordToJson(const IpmiRecord& r) {
  nlohmann::ordered_json j;
  j["boot"] = r.boot;
  j["netfn"] = r.netfn;
  j["cmd"] = r.cmd;
  if (r.lun != 0) j["lun"] = r.lun;
  j["request"] = bmcjson::ToHex(r.request);
  if (r.transportFailure) {
    j["cc"] = nullptr;
    j["transport_failure"] = true;
  } else {
    j["cc"] = r.cc;
  }
  j["response"] = bmcjson::ToHex(r.response);
  if (!r.fault.empty()) j["fault"] = r.fault;
  return j;
}

void Bmc::WriteRecordsJsonl(std::ostream& out) const {
  for (const auto& r : records_) out << RecordToJson(r).dump() << '\n';
}

void Bmc::WriteRecordsJsonl(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw BmcError(path + ": cannot open for writing");
  WriteRecordsJsonl(out);
  if (!out) throw BmcError(path + ": write failed");
}

}  // namespace krosim
