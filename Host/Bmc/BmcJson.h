// Small JSON helpers shared by the BMC sources (not part of the Bmc API).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Bmc/Bmc.h"

namespace krosim::bmcjson {

// "0a1b2c" (lower case, no separators).
std::string ToHex(const std::vector<uint8_t>& bytes);

// An integer in [0, max]: a JSON number or a string "0x..", "123".
uint64_t Number(const nlohmann::json& j, const std::string& path, uint64_t max);

// Bytes: a hex string (spaces, ':' and '-' allowed between byte pairs) or
// an array of numbers 0..255.
std::vector<uint8_t> Bytes(const nlohmann::json& j, const std::string& path);

// "a.b.c.d".
std::array<uint8_t, 4> Ipv4(const nlohmann::json& j, const std::string& path);

bool Bool(const nlohmann::json& j, const std::string& path);

// Throws BmcError for keys of `j` that are not in `known` and do not start
// with "x-".
void CheckKeys(const nlohmann::json& j, const std::string& path,
               std::initializer_list<const char*> known);

[[noreturn]] void Fail(const std::string& path, const std::string& problem);

}  // namespace krosim::bmcjson
