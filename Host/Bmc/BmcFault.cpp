// Injected failures: matching, names, the description syntax.
#include <algorithm>
#include <cstdio>

#include "Bmc/Bmc.h"
#include "Bmc/BmcJson.h"

namespace krosim {

// The netfn must always be equal. The cmd and sub are checked only when they are set. The sub is
// compared with data byte 3, so a request with 3 or fewer bytes never matches a fault that names a
// sub. The prefix must match the leading bytes of the request, and an empty prefix matches any
// request.
bool BmcFault::Matches(uint8_t n, uint8_t c, const std::vector<uint8_t>& data) const {
  if (n != netfn) return false;
  if (cmd && *cmd != c) return false;
  if (sub && (data.size() <= 3 || data[3] != *sub)) return false;
  if (data.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), data.begin())) return false;
  return true;
}

std::string BmcFault::Name() const {
  switch (effect) {
    case Effect::Timeout:
      return "timeout";
    case Effect::DeviceError:
      return "device_error";
    case Effect::CompletionCode: {
      char buf[16];
      // For example, cc 0xC3 gives "cc=0xc3".
      std::snprintf(buf, sizeof buf, "cc=0x%02x", cc);
      return buf;
    }
  }
  return "?";
}

BmcFault BmcFault::FromJson(const nlohmann::json& j, const std::string& path) {
  using namespace bmcjson;
  CheckKeys(j, path, {"netfn", "cmd", "sub", "prefix", "timeout", "device_error", "cc", "fail_first"});
  BmcFault f;
  if (!j.contains("netfn")) Fail(path, "a fault needs \"netfn\"");
  // The netfn is limited to 0..0x3F.
  f.netfn = uint8_t(Number(j["netfn"], path + "/netfn", 0x3F));
  if (j.contains("cmd")) f.cmd = uint8_t(Number(j["cmd"], path + "/cmd", 255));
  if (j.contains("sub")) f.sub = uint8_t(Number(j["sub"], path + "/sub", 255));
  if (j.contains("prefix")) f.prefix = Bytes(j["prefix"], path + "/prefix");
  // Counts how many effect keys were given, so that two of them can be refused once all keys are
  // read.
  int effects = 0;
  if (j.contains("timeout")) {
    if (!Bool(j["timeout"], path + "/timeout")) Fail(path + "/timeout", "only true is meaningful");
    f.effect = Effect::Timeout;
    ++effects;
  }
  if (j.contains("device_error")) {
    if (!Bool(j["device_error"], path + "/device_error")) Fail(path + "/device_error", "only true is meaningful");
    f.effect = Effect::DeviceError;
    ++effects;
  }
  if (j.contains("cc")) {
    f.cc = uint8_t(Number(j["cc"], path + "/cc", 255));
    if (f.cc == 0) Fail(path + "/cc", "completion code 0 is not a failure");
    f.effect = Effect::CompletionCode;
    ++effects;
  }
  if (j.contains("fail_first")) {
    f.remaining = int(Number(j["fail_first"], path + "/fail_first", 1000000));
    // The value 0 is refused. A value of -1 in remaining is how "no limit" is stored, and ToJson
    // leaves it out.
    if (f.remaining == 0) Fail(path + "/fail_first", "expected at least 1");
  }
  if (effects > 1) Fail(path, "give only one of \"timeout\", \"device_error\", \"cc\"");
  // A fault that gives only "fail_first" keeps the effect that BmcFault starts with.
  if (effects == 0 && f.remaining < 0) {
    Fail(path, "a fault needs \"timeout\", \"device_error\", \"cc\" or \"fail_first\"");
  }
  return f;
}

// Writes the keys back in the form FromJson reads. The prefix becomes lowercase hex without
// separators, for example {0x0A, 0xFF} gives "0aff".
nlohmann::json BmcFault::ToJson() const {
  nlohmann::json j;
  j["netfn"] = netfn;
  if (cmd) j["cmd"] = *cmd;
  if (sub) j["sub"] = *sub;
  if (!prefix.empty()) {
    std::string hex;
    char b[3];
    for (uint8_t v : prefix) {
      std::snprintf(b, sizeof b, "%02x", v);
      hex += b;
    }
    j["prefix"] = hex;
  }
  switch (effect) {
    case Effect::Timeout:
      j["timeout"] = true;
      break;
    case Effect::DeviceError:
      j["device_error"] = true;
      break;
    case Effect::CompletionCode:
      j["cc"] = cc;
      break;
  }
  if (remaining >= 0) j["fail_first"] = remaining;
  return j;
}

}  // namespace krosim
