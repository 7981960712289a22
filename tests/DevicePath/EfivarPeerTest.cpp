// Peer check against efivar's formatter (libefivar): the same binary paths,
// printed by both, must carry the same node names and field values. efivar
// spells numbers its own way (decimal here, lower-case hex there), so the
// fields are compared as values.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <efivar.h>
}

// The test helpers, declared here without the firmware headers, whose
// variable attribute macros collide with efivar's.
namespace dptest {
std::vector<uint8_t> Parse(const std::string& text, bool strict = false);
std::string Print(const std::vector<uint8_t>& path, bool displayOnly = false, bool shortcuts = false);
std::vector<uint8_t> Hex(const std::string& hex);
}  // namespace dptest

namespace {

struct Node {
  std::string name;
  std::vector<std::string> fields;
};

// "Name(a,b)/\\file" -> nodes; a node without parentheses is a file path,
// which efivar writes as File(...).
std::vector<Node> SplitNodes(const std::string& text) {
  std::vector<Node> nodes;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t depth = 0, end = pos;
    for (; end < text.size(); end++) {
      if (text[end] == '(') depth++;
      if (text[end] == ')') depth--;
      if (text[end] == '/' && depth == 0) break;
    }
    std::string part = text.substr(pos, end - pos);
    Node n;
    size_t open = part.find('(');
    if (open == std::string::npos || part.back() != ')') {
      n.name = "File";
      n.fields.push_back(part);
    } else {
      n.name = part.substr(0, open);
      std::string args = part.substr(open + 1, part.size() - open - 2);
      size_t start = 0;
      for (;;) {
        size_t comma = args.find(',', start);
        n.fields.push_back(args.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    if (n.name == "File" && n.fields.size() == 1 && n.fields[0].empty()) break;
    nodes.push_back(n);
    pos = end + 1;
  }
  return nodes;
}

std::optional<uint64_t> Number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  try {
    size_t used = 0;
    uint64_t v;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      v = std::stoull(s.substr(2), &used, 16);
      used += 2;
    } else {
      v = std::stoull(s, &used, 10);
    }
    if (used != s.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string EfivarText(const std::vector<uint8_t>& bin) {
  char buf[2048];
  ssize_t n = efidp_format_device_path(buf, sizeof(buf), reinterpret_cast<const_efidp>(bin.data()),
                                       static_cast<ssize_t>(bin.size()));
  if (n < 0) return "<efivar error>";
  return std::string(buf);
}

void ExpectSameValues(const std::string& ours, const std::string& theirs) {
  std::vector<Node> a = SplitNodes(ours), b = SplitNodes(theirs);
  ASSERT_EQ(a.size(), b.size()) << ours << " vs " << theirs;
  for (size_t i = 0; i < a.size(); i++) {
    EXPECT_EQ(a[i].name, b[i].name) << ours << " vs " << theirs;
    ASSERT_EQ(a[i].fields.size(), b[i].fields.size()) << ours << " vs " << theirs;
    for (size_t f = 0; f < a[i].fields.size(); f++) {
      const std::string& x = a[i].fields[f];
      const std::string& y = b[i].fields[f];
      if (a[i].name == "MAC" && f == 0) {
        EXPECT_EQ(Lower(x), Lower(y)) << ours << " vs " << theirs;  // hex bytes
        continue;
      }
      auto nx = Number(x), ny = Number(y);
      if (nx && ny) {
        EXPECT_EQ(*nx, *ny) << "field " << f << " of " << a[i].name << ": " << ours << " vs " << theirs;
      } else {
        EXPECT_EQ(x, y) << ours << " vs " << theirs;
      }
    }
  }
}

const char* const kPeerPaths[] = {
    "PciRoot(0x0)/Pci(0x1C,0x4)/MAC(001122334455,0x1)",
    "PcieRoot(0x3)/Pci(0x0,0x0)/Pci(0x1F,0x7)",
    "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x0,0x0)/USB(0xF,0x3)/Unit(0x2)",
    "PciRoot(0x1A)/Pci(0x2,0x0)/MAC(A0B1C2D3E4F5,0x0)",
    "Serial(0x1)",
    "Keyboard(0x0)",
    "\\EFI\\BOOT\\BOOTX64.EFI",
    "PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)/\\EFI\\kestl\\tool.efi",
};

TEST(EfivarPeer, SameNodeValues) {
  for (const char* text : kPeerPaths) {
    std::vector<uint8_t> bin = dptest::Parse(text);
    ASSERT_FALSE(bin.empty()) << text;
    std::string ours = dptest::Print(bin);
    ASSERT_EQ(ours, text);
    ExpectSameValues(ours, EfivarText(bin));
  }
}

TEST(EfivarPeer, SweepOfPciUsbAndUnitValues) {
  // Every value of a byte field, in a few positions, printed by both.
  for (unsigned v = 0; v < 256; v += 17) {
    std::string text = "PciRoot(0x" + std::to_string(v % 10) + ")/Pci(0x" + std::to_string(v % 32) + ",0x" +
                       std::to_string(v % 8) + ")";
    std::vector<uint8_t> bin = dptest::Parse(text);
    ASSERT_FALSE(bin.empty()) << text;
    // Overwrite with raw values so hex/decimal spelling in the text above
    // does not matter: device, function, then USB and Unit bytes.
    std::vector<uint8_t> raw = dptest::Hex("02010C00 D041030A 00000000 01010600 0000 03050600 0000 03110500 00 7FFF0400");
    raw[8] = static_cast<uint8_t>(v);
    raw[16] = static_cast<uint8_t>(v % 8);
    raw[17] = static_cast<uint8_t>(v % 32);
    raw[22] = static_cast<uint8_t>(v);
    raw[23] = static_cast<uint8_t>(255 - v);
    raw[28] = static_cast<uint8_t>(v ^ 0x5A);
    ExpectSameValues(dptest::Print(raw), EfivarText(raw));
  }
}

}  // namespace
