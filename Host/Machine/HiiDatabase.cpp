// The simulated HII database and its "hii" section builder (see
// HiiDatabase.h and docs/hii.md).
#include "Machine/HiiDatabase.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Core/DxeCore.h"
#include "Core/VariableStore.h"
#include "Machine/Json.h"
#include "Machine/Machine.h"

#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

namespace krosim {

namespace {

constexpr size_t kListHeader = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr size_t kPackageHeader = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr size_t kStringHeader = EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE;
// An IFR opcode's length has seven bits, because the top bit of that byte is the scope flag.
constexpr size_t kMaxOpcode = 0x7F;
// A package header holds its length in 24 bits.
constexpr size_t kMaxPackage = 0xFFFFFF;

// The standard form map method (UEFI: EFI_HII_STANDARD_FORM_GUID).
constexpr EFI_GUID kStandardFormGuid = {0x3BD2F4EC, 0xE524, 0x46E4, {0xA9, 0xD8, 0x51, 0x01, 0x17, 0x42, 0x55, 0x62}};

// Little-endian reads; the caller must ensure that 2 or 4 bytes are available.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Appends little-endian and keeps only the low 16 bits of v.
void Put16(std::vector<uint8_t>& out, uint64_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint64_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, (v >> 16) & 0xFFFF);
}
// Appends the low "bytes" bytes of v, little-endian. It serves the 1-, 2-, 4- and 8-byte values of
// one_of and numeric questions.
void PutN(std::vector<uint8_t>& out, uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; i++) out.push_back(uint8_t(v >> (8 * i)));
}
// Copies the GUID in its in-memory layout, the same layout ParseList reads back with memcpy.
void PutGuid(std::vector<uint8_t>& out, const EFI_GUID& g) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&g);
  out.insert(out.end(), p, p + sizeof g);
}
// Back-fills the 24-bit length and the type byte at "at". The length is measured from "at" to the
// current end, so the call must come after the package body is complete.
void PutPackageHeader(std::vector<uint8_t>& out, size_t at, uint8_t type) {
  const size_t length = out.size() - at;
  out[at] = uint8_t(length);
  out[at + 1] = uint8_t(length >> 8);
  out[at + 2] = uint8_t(length >> 16);
  out[at + 3] = type;
}

// ASCII case-insensitive equality of whole tags: "EN-us" matches "en-US", but "en" does not match
// "en-US".
bool LanguageEqual(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A UCS-2 text of the firmware, read up to its NUL.
std::u16string FirmwareText(const char16_t* text) {
  // Copies char16 units until a NUL. The firmware's string must be terminated.
  std::u16string out;
  while (*text != 0) out.push_back(*text++);
  return out;
}

// Reads a NUL-terminated UCS-2 string at data[pos..end); false without NUL.
bool ReadUcs2(const uint8_t* data, size_t end, size_t& pos, std::u16string& out) {
  out.clear();
  // Moves pos past the NUL on success. A lone trailing byte, or no NUL before end, yields false.
  while (pos + 2 <= end) {
    const char16_t c = Get16(data + pos);
    pos += 2;
    if (c == 0) return true;
    out.push_back(c);
  }
  return false;
}

// Widens each byte to one char16 up to a NUL byte. Only single-byte text is read this way.
bool ReadScsu(const uint8_t* data, size_t end, size_t& pos, std::u16string& out) {
  out.clear();
  while (pos < end) {
    const uint8_t c = data[pos++];
    if (c == 0) return true;
    out.push_back(c);
  }
  return false;
}

// Splits a package list into packages: false when a length is short or
// runs past the list.
std::unique_ptr<HiiPackageList> ParseList(const uint8_t* data, size_t size) {
  // The GUID occupies bytes 0–15 and the list length bytes 16–19. Bytes beyond that length are
  // ignored, and so is anything after an END package.
  if (size < kListHeader) return nullptr;
  auto list = std::make_unique<HiiPackageList>();
  std::memcpy(&list->guid, data, sizeof list->guid);
  const size_t length = Get32(data + 16);
  if (length < kListHeader || length > size) return nullptr;
  for (size_t pos = kListHeader; pos < length;) {
    if (length - pos < kPackageHeader) return nullptr;
    const uint32_t header = Get32(data + pos);
    // A package header is a 24-bit length in the low bits with the type in the top byte.
    const size_t packageLength = header & 0xFFFFFF;
    const uint8_t type = uint8_t(header >> 24);
    if (packageLength < kPackageHeader || packageLength > length - pos) return nullptr;
    // The END package is not kept; Export appends a fresh one. A list with no END stops at its
    // length.
    if (type == EFI_HII_PACKAGE_END) break;
    if (type == EFI_HII_PACKAGE_STRINGS) {
      HiiStringPackage strings;
      if (!HiiStringPackage::Decode(data + pos, packageLength, strings)) return nullptr;
      // order records the package sequence. A value k ≥ 0 means raw[k]; a value -1-k means
      // strings[k]. For example, order [0, -1, 1] means raw[0], strings[0], raw[1].
      list->order.push_back(-1 - int(list->strings.size()));
      list->strings.push_back(std::move(strings));
    } else {
      list->order.push_back(int(list->raw.size()));
      list->raw.emplace_back(data + pos, data + pos + packageLength);
    }
    pos += packageLength;
  }
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------
// String packages
// ---------------------------------------------------------------------------

std::vector<uint8_t> HiiStringPackage::Encode() const {
  // Four bytes are reserved for the package header, which PutPackageHeader fills once the blocks
  // are complete.
  std::vector<uint8_t> out(4, 0);
  // HdrSize and StringInfoOffset are equal: the string blocks start right after the language tag
  // and its NUL.
  Put32(out, kStringHeader + language.size() + 1);  // HdrSize
  Put32(out, kStringHeader + language.size() + 1);  // StringInfoOffset
  out.insert(out.end(), 32, 0);                     // LanguageWindow
  Put16(out, languageName);
  out.insert(out.end(), language.begin(), language.end());
  out.push_back(0);
  // IDs start at 1, and gaps become skip blocks. For strings {1: "A", 5: "B"}, the output is
  // STRING_UCS2 "A", then SKIP1 3, then STRING_UCS2 "B".
  uint32_t next = 1;
  for (const auto& [id, text] : strings) {
    uint32_t skip = id - next;
    while (skip > 0) {
      if (skip <= 0xFF) {
        out.push_back(EFI_HII_SIBT_SKIP1);
        out.push_back(uint8_t(skip));
        skip = 0;
      } else {
        // A gap over 0xFF uses SKIP2 blocks of at most 0xFFFF each. A gap of 0x12345 becomes SKIP2
        // 0xFFFF followed by SKIP2 0x2346.
        const uint32_t n = std::min<uint32_t>(skip, 0xFFFF);
        out.push_back(EFI_HII_SIBT_SKIP2);
        Put16(out, n);
        skip -= n;
      }
    }
    out.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t c : text) Put16(out, c);
    Put16(out, 0);
    next = uint32_t(id) + 1;
  }
  out.push_back(EFI_HII_SIBT_END);
  PutPackageHeader(out, 0, EFI_HII_PACKAGE_STRINGS);
  return out;
}

bool HiiStringPackage::Decode(const uint8_t* data, size_t size, HiiStringPackage& out) {
  // The header must hold at least its fixed part plus a one-byte language tag.
  if (size < kStringHeader + 1) return false;
  const size_t hdrSize = Get32(data + 4);
  const size_t infoOffset = Get32(data + 8);
  if (hdrSize < kStringHeader + 1 || hdrSize > size || infoOffset < hdrSize || infoOffset > size) return false;
  // LanguageName sits after the 4-byte package header, the two 4-byte offsets and the 32-byte
  // LanguageWindow.
  out.languageName = Get16(data + 44);
  out.language.clear();
  size_t pos = kStringHeader;
  while (pos < hdrSize && data[pos] != 0) out.language.push_back(char(data[pos++]));
  if (pos >= hdrSize) return false;  // no NUL inside the header
  out.strings.clear();

  // The first block defines ID 1. add rejects any ID past 0xFFFF, so a package cannot wrap the
  // 16-bit map key.
  uint32_t id = 1;
  auto add = [&](std::u16string text) {
    if (id > 0xFFFF) return false;
    out.strings[uint16_t(id++)] = std::move(text);
    return true;
  };
  std::u16string text;
  for (pos = infoOffset; pos < size;) {
    const uint8_t type = data[pos++];
    switch (type) {
      case EFI_HII_SIBT_END:
        return true;
      case EFI_HII_SIBT_STRING_UCS2_FONT:
      case EFI_HII_SIBT_STRING_SCSU_FONT:
        if (pos >= size) return false;
        // The font variants carry one font-identifier byte, which is skipped.
        pos++;  // font
        [[fallthrough]];
      case EFI_HII_SIBT_STRING_UCS2:
      case EFI_HII_SIBT_STRING_SCSU: {
        const bool ucs2 = type == EFI_HII_SIBT_STRING_UCS2 || type == EFI_HII_SIBT_STRING_UCS2_FONT;
        if (!(ucs2 ? ReadUcs2(data, size, pos, text) : ReadScsu(data, size, pos, text)) || !add(text)) return false;
        break;
      }
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
        if (pos >= size) return false;
        pos++;
        [[fallthrough]];
      case EFI_HII_SIBT_STRINGS_UCS2:
      case EFI_HII_SIBT_STRINGS_SCSU: {
        const bool ucs2 = type == EFI_HII_SIBT_STRINGS_UCS2 || type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
        if (size - pos < 2) return false;
        // A STRINGS block holds count strings that take consecutive IDs.
        const uint16_t count = Get16(data + pos);
        pos += 2;
        for (uint16_t i = 0; i < count; i++) {
          if (!(ucs2 ? ReadUcs2(data, size, pos, text) : ReadScsu(data, size, pos, text)) || !add(text)) return false;
        }
        break;
      }
      case EFI_HII_SIBT_DUPLICATE: {
        if (size - pos < 2) return false;
        const uint16_t of = Get16(data + pos);
        pos += 2;
        // The duplicate copies the text of the earlier ID "of". An unknown ID gives an empty
        // string, but it still consumes an ID.
        auto it = out.strings.find(of);
        if (!add(it == out.strings.end() ? std::u16string() : it->second)) return false;
        break;
      }
      case EFI_HII_SIBT_SKIP1:
        if (pos >= size) return false;
        // Skip blocks advance the ID without adding entries, so Encode of the result reproduces
        // the gaps.
        id += data[pos++];
        break;
      case EFI_HII_SIBT_SKIP2:
        if (size - pos < 2) return false;
        id += Get16(data + pos);
        pos += 2;
        break;
      case EFI_HII_SIBT_EXT1:
      case EFI_HII_SIBT_EXT2:
      case EFI_HII_SIBT_EXT4: {
        // Length counts the whole block.
        const size_t start = pos - 1;
        const size_t field = type == EFI_HII_SIBT_EXT1 ? 1 : type == EFI_HII_SIBT_EXT2 ? 2 : 4;
        if (size - pos < 1 + field) return false;
        const size_t length = field == 1 ? data[pos + 1] : field == 2 ? Get16(data + pos + 1) : Get32(data + pos + 1);
        if (length < 2 + field || length > size - start) return false;
        pos = start + length;
        break;
      }
      // Any other block type makes the whole package unreadable.
      default:
        return false;
    }
  }
  return false;  // no end block
}

// ---------------------------------------------------------------------------
// Package lists
// ---------------------------------------------------------------------------

std::vector<uint8_t> HiiPackageList::Export() const {
  // Strings are re-encoded, so NewString and SetString changes appear in the export. Raw packages
  // go out byte for byte. The END package and the list length at offset 16 are added last.
  std::vector<uint8_t> out;
  PutGuid(out, guid);
  Put32(out, 0);
  for (int i : order) {
    if (i >= 0) {
      out.insert(out.end(), raw[i].begin(), raw[i].end());
    } else {
      const std::vector<uint8_t> bytes = strings[-1 - i].Encode();
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  const size_t end = out.size();
  out.insert(out.end(), 4, 0);
  PutPackageHeader(out, end, EFI_HII_PACKAGE_END);
  const size_t length = out.size();
  for (int b = 0; b < 4; b++) out[16 + b] = uint8_t(length >> (8 * b));
  return out;
}

bool HiiPackageList::HasPackage(uint8_t type, const EFI_GUID* guid) const {
  // TYPE_ALL matches every list. A list matches the strings type when it has any string package,
  // even one without entries.
  if (type == EFI_HII_PACKAGE_TYPE_ALL) return true;
  if (type == EFI_HII_PACKAGE_STRINGS) return !strings.empty();
  for (const auto& p : raw) {
    if (p[3] != type) continue;
    if (type != EFI_HII_PACKAGE_TYPE_GUID) return true;
    // A GUID package matches only when it is long enough to hold a GUID after its 4-byte header
    // and that GUID equals "guid".
    if (p.size() >= kPackageHeader + sizeof(EFI_GUID) && std::memcmp(p.data() + 4, guid, sizeof(EFI_GUID)) == 0) {
      return true;
    }
  }
  return false;
}

// Returns the first string package whose tag matches case-insensitively.
HiiStringPackage* HiiPackageList::Strings(const std::string& language) {
  for (auto& s : strings) {
    if (LanguageEqual(s.language, language.c_str())) return &s;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Builder
// ---------------------------------------------------------------------------

namespace {

// Strings of one package list being built: every text gets its own ID.
struct StringTable {
  // languages keeps the declared order, and its front receives plain-string texts. texts[i] holds
  // the texts of string ID i+1, keyed by language.
  std::vector<std::string> languages;
  std::vector<std::map<std::string, std::u16string>> texts;  // by ID - 1

  // A text value: absent -> 0; a number -> that ID as is; a string -> the
  // first language; an object -> {language: text}.
  uint16_t Add(const JsonAt& at) {
    const auto& v = at.Value();
    if (v.is_null()) return 0;
    if (v.is_number()) return uint16_t(at.Uint(0, 0xFFFF, "a string ID"));
    std::map<std::string, std::u16string> byLanguage;
    if (v.is_string()) {
      // Each call allocates a new ID, even for a text already added. A language missing from an
      // object simply lacks that ID in its string package.
      byLanguage[languages.front()] = Utf8ToUcs2(v.get<std::string>());
    } else if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (std::find(languages.begin(), languages.end(), it.key()) == languages.end()) {
          at[it.key()].Fail("\"" + it.key() + "\" is not one of the list's languages");
        }
        byLanguage[it.key()] = Utf8ToUcs2(at[it.key()].String());
      }
    } else {
      at.Fail("expected a text, an object of texts by language or a string ID");
    }
    // Allows at most 0xFFFF entries, so IDs run from 1 to 0xFFFF.
    if (texts.size() >= 0xFFFF) at.Fail("too many strings in one package list");
    texts.push_back(std::move(byLanguage));
    return uint16_t(texts.size());
  }
};

struct IfrWriter {
  std::vector<uint8_t> out;

  // Opens an opcode; Close() fills its length.
  size_t Open(uint8_t op, bool scope) {
    out.push_back(op);
    out.push_back(scope ? 0x80 : 0);
    return out.size() - 2;
  }
  void Close(size_t at, const JsonAt& where) {
    const size_t length = out.size() - at;
    if (length > kMaxOpcode) where.Fail("the opcode would be " + std::to_string(length) + " bytes (at most 127)");
    out[at + 1] = uint8_t(out[at + 1] | length);
  }
  void End() {
    out.push_back(EFI_IFR_END_OP);
    out.push_back(2);
  }
};

unsigned SizeBytes(const JsonAt& q) {
  // Size defaults to 1 byte.
  const uint64_t size = q.UintOr("size", 1, 1, 8);
  if (size != 1 && size != 2 && size != 4 && size != 8) q["size"].Fail("expected 1, 2, 4 or 8");
  return unsigned(size);
}

// Maps byte widths 1, 2, 4 and 8 to the size codes 0–3 in the low two flag bits.
uint8_t SizeFlag(unsigned size) { return size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3; }

// Byte order: prompt ID, help ID, question ID, varstore ID, varstore offset, question flags. The
// prompt is added before the help, so the prompt gets the lower string ID.
void QuestionHeader(IfrWriter& w, StringTable& st, const JsonAt& q) {
  Put16(w.out, st.Add(q["prompt"]));
  Put16(w.out, st.Add(q["help"]));
  Put16(w.out, q.UintOr("id", 0, 0, 0xFFFF));
  Put16(w.out, q.UintOr("varstore", 0, 0, 0xFFFF));
  Put16(w.out, q.UintOr("offset", 0, 0, 0xFFFF));
  w.out.push_back(0);  // question flags
}

void Question(IfrWriter& w, StringTable& st, const JsonAt& q) {
  q.ExpectKeys({"type", "prompt", "help", "id", "varstore", "offset", "flags", "size", "min", "max", "step", "options",
                "form", "question", "form_set", "device_path", "bytes"});
  const std::string type = q["type"].String();
  // Raw bytes are emitted as given, with no length or opcode checks.
  if (type == "raw") {
    const std::vector<uint8_t> bytes = q["bytes"].Bytes();
    w.out.insert(w.out.end(), bytes.begin(), bytes.end());
    return;
  }
  if (type == "checkbox") {
    const size_t at = w.Open(EFI_IFR_CHECKBOX_OP, false);
    QuestionHeader(w, st, q);
    w.out.push_back(uint8_t(q.UintOr("flags", 0, 0, 0xFF)));
    w.Close(at, q);
  } else if (type == "one_of" || type == "numeric") {
    const bool oneOf = type == "one_of";
    const unsigned size = SizeBytes(q);
    // The largest value that fits the width: 0xFFFF for size 2, and all ones for size 8, where the
    // shift would overflow.
    const uint64_t limit = size == 8 ? UINT64_MAX : (1ull << (8 * size)) - 1;
    const JsonAt options = q["options"];
    // Only a one_of with at least one option opens a scope, and only then does an End follow its
    // options.
    const bool scope = oneOf && options.Value().is_array() && options.Size() > 0;
    const size_t at = w.Open(oneOf ? EFI_IFR_ONE_OF_OP : EFI_IFR_NUMERIC_OP, scope);
    QuestionHeader(w, st, q);
    // The low two bits of the given flags are replaced by the size code.
    w.out.push_back(uint8_t((q.UintOr("flags", 0, 0, 0xFF) & ~uint64_t(3)) | SizeFlag(size)));
    PutN(w.out, q.UintOr("min", 0, 0, limit), size);
    PutN(w.out, q.UintOr("max", limit, 0, limit), size);
    PutN(w.out, q.UintOr("step", 0, 0, limit), size);
    w.Close(at, q);
    if (!options.Value().is_null()) {
      if (!oneOf) options.Fail("only a one_of question has options");
      options.ExpectArray();
      for (size_t i = 0; i < options.Size(); i++) {
        JsonAt o = options[i];
        o.ExpectKeys({"text", "value"});
        // Options follow the closed ONE_OF opcode and sit inside its scope. Each option carries a
        // text ID, zero flags, a type code and the value at the question's width.
        const size_t op = w.Open(EFI_IFR_ONE_OF_OPTION_OP, false);
        Put16(w.out, st.Add(o["text"]));
        w.out.push_back(0);                // flags
        w.out.push_back(SizeFlag(size));   // EFI_IFR_TYPE_NUM_SIZE_*
        PutN(w.out, o.UintOr("value", 0, 0, limit), size);
        w.Close(op, o);
      }
      if (scope) w.End();
    }
  } else if (type == "password") {
    const size_t at = w.Open(EFI_IFR_PASSWORD_OP, false);
    QuestionHeader(w, st, q);
    Put16(w.out, q.UintOr("min", 0, 0, 0xFFFF));
    Put16(w.out, q.UintOr("max", 0, 0, 0xFFFF));
    w.Close(at, q);
  } else if (type == "ref") {
    // Presence builds on itself: device_path implies form_set, which implies question. The REF
    // opcode grows accordingly. device_path without form_set writes an all-zero GUID.
    const bool hasPath = q.Has("device_path");
    const bool hasSet = hasPath || q.Has("form_set");
    const bool hasQuestion = hasSet || q.Has("question");
    const size_t at = w.Open(EFI_IFR_REF_OP, false);
    QuestionHeader(w, st, q);
    Put16(w.out, q.UintOr("form", 0, 0, 0xFFFF));
    if (hasQuestion) Put16(w.out, q.UintOr("question", 0, 0, 0xFFFF));
    if (hasSet) PutGuid(w.out, q.Has("form_set") ? q["form_set"].Guid() : EFI_GUID{});
    if (hasPath) Put16(w.out, st.Add(q["device_path"]));
    w.Close(at, q);
  } else {
    q["type"].Fail("expected checkbox, one_of, numeric, password, ref or raw");
  }
}

std::vector<uint8_t> BuildList(const JsonAt& l) {
  l.ExpectKeys({"guid", "languages", "form_sets"});
  StringTable st;
  if (l.Has("languages")) {
    JsonAt langs = l["languages"];
    langs.ExpectArray();
    for (size_t i = 0; i < langs.Size(); i++) {
      const std::string lang = langs[i].String();
      // ';' is refused because GetLanguages joins tags with ';'.
      if (lang.empty() || lang.find(';') != std::string::npos) langs[i].Fail("expected a language tag");
      if (std::find(st.languages.begin(), st.languages.end(), lang) != st.languages.end()) {
        langs[i].Fail("\"" + lang + "\" is given twice");
      }
      st.languages.push_back(lang);
    }
  } else {
    st.languages = {"en-US"};
  }
  // Reached when "languages" is an empty array.
  if (st.languages.empty()) l["languages"].Fail("a package list needs a language");

  IfrWriter w;
  if (l.Has("form_sets")) {
    JsonAt sets = l["form_sets"];
    sets.ExpectArray();
    for (size_t s = 0; s < sets.Size(); s++) {
      JsonAt fs = sets[s];
      fs.ExpectKeys({"guid", "title", "help", "class_guids", "dynamic", "varstores", "forms"});
      // The form set opens a scope. Its header is closed right after the class GUIDs, the
      // varstores and forms follow inside the scope, and the End at the bottom closes it.
      const size_t at = w.Open(EFI_IFR_FORM_SET_OP, true);
      PutGuid(w.out, fs["guid"].Guid());
      Put16(w.out, st.Add(fs["title"]));
      Put16(w.out, st.Add(fs["help"]));
      std::vector<EFI_GUID> classes;
      if (fs.Has("class_guids")) {
        JsonAt c = fs["class_guids"];
        c.ExpectArray();
        if (c.Size() > 3) c.Fail("at most three class GUIDs");
        for (size_t i = 0; i < c.Size(); i++) classes.push_back(c[i].Guid());
      }
      w.out.push_back(uint8_t(classes.size()));
      for (const EFI_GUID& g : classes) PutGuid(w.out, g);
      w.Close(at, fs);
      // "dynamic" is only type-checked here; DynamicTitles reads it.
      if (fs.Has("dynamic")) fs["dynamic"].Bool();

      if (fs.Has("varstores")) {
        JsonAt vs = fs["varstores"];
        vs.ExpectArray();
        for (size_t i = 0; i < vs.Size(); i++) {
          JsonAt v = vs[i];
          v.ExpectKeys({"type", "id", "guid", "name", "size", "attributes"});
          const std::string type = v.StringOr("type", "buffer");
          const uint64_t id = v["id"].Uint(0, 0xFFFF);
          const EFI_GUID guid = v["guid"].Guid();
          if (type == "buffer") {
            const size_t op = w.Open(EFI_IFR_VARSTORE_OP, false);
            PutGuid(w.out, guid);
            Put16(w.out, id);
            Put16(w.out, v.UintOr("size", 0, 0, 0xFFFF));
            const std::string name = v["name"].String();
            w.out.insert(w.out.end(), name.begin(), name.end());
            w.out.push_back(0);
            w.Close(op, v);
          } else if (type == "efi") {
            const size_t op = w.Open(EFI_IFR_VARSTORE_EFI_OP, false);
            Put16(w.out, id);
            PutGuid(w.out, guid);
            Put32(w.out, v.UintOr("attributes", 7, 0, 0xFFFFFFFF));
            Put16(w.out, v.UintOr("size", 0, 0, 0xFFFF));
            const std::string name = v["name"].String();
            w.out.insert(w.out.end(), name.begin(), name.end());
            w.out.push_back(0);
            w.Close(op, v);
          } else if (type == "name_value") {
            const size_t op = w.Open(EFI_IFR_VARSTORE_NAME_VALUE_OP, false);
            Put16(w.out, id);
            PutGuid(w.out, guid);
            w.Close(op, v);
          } else {
            v["type"].Fail("expected buffer, efi or name_value");
          }
        }
      }

      if (fs.Has("forms")) {
        JsonAt forms = fs["forms"];
        forms.ExpectArray();
        for (size_t f = 0; f < forms.Size(); f++) {
          JsonAt form = forms[f];
          form.ExpectKeys({"id", "title", "map", "questions"});
          const uint64_t id = form["id"].Uint(0, 0xFFFF);
          const uint16_t title = st.Add(form["title"]);
          size_t op;
          // A "map" of true gives a FORM_MAP with the standard form GUID, and a GUID string gives
          // a FORM_MAP with that GUID. Absent or false gives a plain FORM.
          if (form.Has("map") && !(form["map"].Value().is_boolean() && !form["map"].Bool())) {
            // One method: the form's title and the standard form GUID, or
            // the GUID given.
            op = w.Open(EFI_IFR_FORM_MAP_OP, true);
            Put16(w.out, id);
            Put16(w.out, title);
            PutGuid(w.out, form["map"].Value().is_boolean() ? kStandardFormGuid : form["map"].Guid());
          } else {
            op = w.Open(EFI_IFR_FORM_OP, true);
            Put16(w.out, id);
            Put16(w.out, title);
          }
          w.Close(op, form);
          if (form.Has("questions")) {
            JsonAt qs = form["questions"];
            qs.ExpectArray();
            for (size_t q = 0; q < qs.Size(); q++) Question(w, st, qs[q]);
          }
          w.End();
        }
      }
      w.End();
    }
  }

  // The list holds its GUID, a length filled last, a forms package when any opcode was written,
  // one string package per language in declared order, and END.
  std::vector<uint8_t> out;
  PutGuid(out, l["guid"].Guid());
  Put32(out, 0);
  if (!w.out.empty()) {
    const size_t at = out.size();
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), w.out.begin(), w.out.end());
    if (out.size() - at > kMaxPackage) l["form_sets"].Fail("the forms package would exceed 16 MiB");
    PutPackageHeader(out, at, EFI_HII_PACKAGE_FORMS);
  }
  for (const std::string& lang : st.languages) {
    HiiStringPackage p;
    p.language = lang;
    for (size_t i = 0; i < st.texts.size(); i++) {
      auto it = st.texts[i].find(lang);
      // ID i+1 appears only in the languages its text was given in. With languages en-US and
      // x-UEFI-AMI, text("Quiet Boot", "SETUP0010", ...) appears in both, while a plain help
      // string appears only in en-US.
      if (it != st.texts[i].end()) p.strings[uint16_t(i + 1)] = it->second;
    }
    const std::vector<uint8_t> bytes = p.Encode();
    if (bytes.size() > kMaxPackage) l["form_sets"].Fail("a string package would exceed 16 MiB");
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  const size_t end = out.size();
  out.insert(out.end(), 4, 0);
  PutPackageHeader(out, end, EFI_HII_PACKAGE_END);
  for (int b = 0; b < 4; b++) out[16 + b] = uint8_t(out.size() >> (8 * b));
  return out;
}

}  // namespace

std::vector<std::vector<uint8_t>> HiiBuilder::Build(const JsonAt& s) {
  std::vector<std::vector<uint8_t>> lists;
  if (s.Value().is_null()) return lists;
  s.ExpectKeys({"package_lists"});
  if (!s.Has("package_lists")) return lists;
  JsonAt ls = s["package_lists"];
  ls.ExpectArray();
  for (size_t i = 0; i < ls.Size(); i++) {
    lists.push_back(BuildList(ls[i]));
    for (size_t j = 0; j < i; j++) {
      // The GUID sits in the first 16 bytes of each built list, so this rejects a list GUID that
      // repeats an earlier one.
      if (std::memcmp(lists[j].data(), lists[i].data(), sizeof(EFI_GUID)) == 0) {
        ls[i]["guid"].Fail("the package list GUID is given twice");
      }
    }
  }
  return lists;
}

// The default "hii" section has two package lists: a setup form set with three varstore kinds, and
// a network and an iSCSI form set. The refs from form 2 grow from a plain form reference through
// question, form-set and device-path variants.
nlohmann::json HiiBuilder::DefaultSection() {
  using nlohmann::json;
  auto text = [](const char* en, const char* uefiAmi, const char* ami) {
    json t = {{"en-US", en}};
    if (uefiAmi) t["x-UEFI-AMI"] = uefiAmi;
    if (ami) t["x-AMI"] = ami;
    return t;
  };
  json setupForms = json::array({
      {{"id", 1},
       {"title", "Main"},
       {"map", true},
       {"questions",
        json::array({
            {{"type", "raw"}, {"bytes", "02 07 00 00 00 00 00"}},  // a subtitle: no text in the dump
            {{"type", "checkbox"}, {"prompt", text("Quiet Boot", "SETUP0010", nullptr)},
             {"help", "Shows the logo instead of the POST messages."}, {"id", 0x1001}, {"varstore", 1},
             {"offset", 0x10}, {"flags", 1}},
            {{"type", "one_of"}, {"prompt", text("Boot Mode", "SETUP0150", nullptr)},
             {"help", "Legacy or UEFI boot.\r\nTakes effect at the next boot."}, {"id", 0x1002},
             {"varstore", 1}, {"offset", 0x150}, {"size", 1},
             {"options", json::array({{{"text", "Legacy"}, {"value", 0}}, {{"text", "UEFI"}, {"value", 1}}})}},
            {{"type", "numeric"}, {"prompt", text("Boot Timeout", nullptr, "AMI_TIMEOUT")},
             {"help", "Seconds to wait\nfor a setup key."}, {"id", 0x1003}, {"varstore", 2}, {"offset", 0},
             {"size", 2}, {"min", 0}, {"max", 65535}, {"step", 1}},
            {{"type", "password"}, {"prompt", text("Administrator Password", "SETUP_ADMIN_PWD", nullptr)},
             {"help", "Protects Intel\u00ae setup with a password."}, {"id", 0x1004}, {"varstore", 2},
             {"offset", 2}, {"min", 3}, {"max", 20}},
            {{"type", "ref"}, {"prompt", "Advanced"}, {"help", "Advanced settings."}, {"id", 0x1005}, {"form", 2}},
        })}},
      {{"id", 2},
       {"title", "Advanced"},
       {"questions",
        json::array({
            {{"type", "one_of"}, {"prompt", text("Memory Test", "MEM0001", "AMI_MEMTEST")},
             {"help", "Tests memory at every boot."}, {"id", 0x2001}, {"varstore", 1}, {"offset", 0x20},
             {"size", 2}, {"flags", 0x10},
             {"options", json::array({{{"text", "Disabled"}, {"value", 0}}, {{"text", "Enabled"}, {"value", 1}}})}},
            {{"type", "checkbox"}, {"prompt", "Name/value item"}, {"id", 0x2002}, {"varstore", 3}, {"offset", 0}},
            {{"type", "ref"}, {"prompt", "Back to Main"}, {"id", 0x2003}, {"form", 1}, {"question", 0x1005}},
            {{"type", "ref"}, {"prompt", "Network Devices"}, {"id", 0x2004}, {"form", 1}, {"question", 0},
             {"form_set", "B0EAE4F8-9A04-4C6D-A748-793DAA0F65DF"}},
            {{"type", "ref"}, {"prompt", "iSCSI"}, {"id", 0x2005}, {"form", 1}, {"question", 0},
             {"form_set", "4B47D616-A8D6-4552-9D44-CCAD2E0F4CF9"},
             {"device_path", "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)"}},
        })}},
  });
  json setup = {
      {"guid", "3E0A1C2B-5D4F-4A68-9B7C-0D1E2F3A4B5C"},
      {"title", text("Setup", nullptr, nullptr)},
      {"help", "Server setup"},
      {"class_guids", json::array({"93039971-8545-4B04-B45E-32EB8326040E"})},
      {"varstores",
       json::array({{{"type", "buffer"}, {"id", 1}, {"guid", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"}, {"name", "Setup"},
                     {"size", 403}},
                    {{"type", "efi"}, {"id", 2}, {"guid", "C811FA38-42C8-4579-A9BB-60E94EDDFB34"},
                     {"name", "AMITSESetup"}, {"size", 0xF1}, {"attributes", 7}},
                    {{"type", "name_value"}, {"id", 3}, {"guid", "5E8D9C4A-1B3F-4D2E-8A6C-7F0B1C2D3E4F"}}})},
      {"forms", setupForms},
  };
  json network = {
      {"guid", "B0EAE4F8-9A04-4C6D-A748-793DAA0F65DF"},
      {"title", "Network Device List"},
      {"help", "Network devices of the server."},
      {"forms", json::array({{{"id", 1},
                              {"title", "Network Device List"},
                              {"questions", json::array({{{"type", "checkbox"},
                                                          {"prompt", text("PXE Boot", "NET0001", nullptr)},
                                                          {"id", 1}, {"varstore", 1}, {"offset", 4}}})}}})},
  };
  json iscsi = {
      {"guid", "4B47D616-A8D6-4552-9D44-CCAD2E0F4CF9"},
      {"title", "iSCSI Configuration"},
      {"help", "Built by the iSCSI driver at run time."},
      {"dynamic", true},
      {"varstores", json::array({{{"type", "efi"}, {"id", 1}, {"guid", "4B47D616-A8D6-4552-9D44-CCAD2E0F4CF9"},
                                  {"name", "ISCSI_CONFIG_IFR_NVDATA"}, {"size", 64}, {"attributes", 3}}})},
      {"forms", json::array({{{"id", 1},
                              {"title", "iSCSI Configuration"},
                              {"questions", json::array({{{"type", "numeric"}, {"prompt", "Initiator retries"},
                                                          {"id", 1}, {"varstore", 1}, {"offset", 0}, {"size", 1},
                                                          {"max", 16}}})}}})},
  };
  return {{"package_lists",
           json::array({{{"guid", "0B3C5D7E-9F10-4A2B-8C4D-5E6F708192A3"},
                         {"languages", json::array({"en-US", "x-UEFI-AMI", "x-AMI"})},
                         {"form_sets", json::array({setup})}},
                        {{"guid", "1C4D6E8F-A021-4B3C-9D5E-6F708192A3B4"},
                         {"languages", json::array({"en-US", "x-UEFI-AMI"})},
                         {"form_sets", json::array({network, iscsi})}}})}};
}

std::vector<std::u16string> HiiBuilder::DynamicTitles(const JsonAt& s) {
  std::vector<std::u16string> titles;
  // The section is walked without key checks. Only form sets with "dynamic": true contribute, in
  // description order.
  if (s.Value().is_null() || !s.Has("package_lists")) return titles;
  JsonAt ls = s["package_lists"];
  for (size_t i = 0; i < ls.Size(); i++) {
    JsonAt l = ls[i];
    if (!l.Has("form_sets")) continue;
    // A title given as an object is taken in the list's first language, which is en-US when
    // "languages" is absent.
    const std::string first = l.Has("languages") ? l["languages"][0].String() : "en-US";
    JsonAt sets = l["form_sets"];
    for (size_t f = 0; f < sets.Size(); f++) {
      JsonAt fs = sets[f];
      if (!fs.Has("dynamic") || !fs["dynamic"].Bool()) continue;
      const auto& t = fs["title"].Value();
      if (t.is_string()) {
        titles.push_back(Utf8ToUcs2(t.get<std::string>()));
      } else if (t.is_object() && t.contains(first)) {
        titles.push_back(Utf8ToUcs2(t[first].get<std::string>()));
      } else {
        fs["title"].Fail("a dynamic form set needs a title in its list's first language");
      }
    }
  }
  return titles;
}

// ---------------------------------------------------------------------------
// Database
// ---------------------------------------------------------------------------

struct HiiDatabase::Interfaces {
  // Both protocol tables sit in one struct with their owner. FromDb and FromString step back by
  // the member's offset, so "This" must be exactly the address of that member.
  EFI_HII_DATABASE_PROTOCOL database;
  EFI_HII_STRING_PROTOCOL string;
  HiiDatabase* owner;
};

namespace {

HiiDatabase* FromDb(const EFI_HII_DATABASE_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  auto* i = reinterpret_cast<const HiiDatabase::Interfaces*>(
      reinterpret_cast<const uint8_t*>(This) - offsetof(HiiDatabase::Interfaces, database));
  return i->owner;
}

HiiDatabase* FromString(const EFI_HII_STRING_PROTOCOL* This) {
  if (This == nullptr) return nullptr;
  auto* i = reinterpret_cast<const HiiDatabase::Interfaces*>(
      reinterpret_cast<const uint8_t*>(This) - offsetof(HiiDatabase::Interfaces, string));
  return i->owner;
}

EFI_STATUS EFIAPI DbNew(CONST EFI_HII_DATABASE_PROTOCOL* This, CONST EFI_HII_PACKAGE_LIST_HEADER* List,
                        EFI_HANDLE Driver, EFI_HII_HANDLE* Handle) {
  HiiDatabase* db = FromDb(This);
  // A null This gives EFI_INVALID_PARAMETER; the other trampolines follow the same rule.
  return db ? db->NewPackageList(List, Driver, Handle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbRemove(CONST EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle) {
  HiiDatabase* db = FromDb(This);
  return db ? db->RemovePackageList(Handle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbUpdate(CONST EFI_HII_DATABASE_PROTOCOL*, EFI_HII_HANDLE, CONST EFI_HII_PACKAGE_LIST_HEADER*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DbList(CONST EFI_HII_DATABASE_PROTOCOL* This, UINT8 Type, CONST EFI_GUID* Guid, UINTN* Length,
                         EFI_HII_HANDLE* Handles) {
  HiiDatabase* db = FromDb(This);
  return db ? db->ListPackageLists(Type, Guid, Length, Handles) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbExport(CONST EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle, UINTN* Size,
                           EFI_HII_PACKAGE_LIST_HEADER* Buffer) {
  HiiDatabase* db = FromDb(This);
  return db ? db->ExportPackageLists(Handle, Size, Buffer) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DbRegisterNotify(CONST EFI_HII_DATABASE_PROTOCOL*, UINT8, CONST EFI_GUID*, EFI_HII_DATABASE_NOTIFY,
                                   EFI_HII_DATABASE_NOTIFY_TYPE, EFI_HANDLE*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DbUnregisterNotify(CONST EFI_HII_DATABASE_PROTOCOL*, EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DbFindLayouts(CONST EFI_HII_DATABASE_PROTOCOL*, UINT16*, EFI_GUID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DbGetLayout(CONST EFI_HII_DATABASE_PROTOCOL*, CONST EFI_GUID*, UINT16*, VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DbSetLayout(CONST EFI_HII_DATABASE_PROTOCOL*, CONST EFI_GUID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DbGetPackHandle(CONST EFI_HII_DATABASE_PROTOCOL* This, EFI_HII_HANDLE Handle, EFI_HANDLE* Driver) {
  HiiDatabase* db = FromDb(This);
  return db ? db->GetPackageListHandle(Handle, Driver) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI StrNew(CONST EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE List, EFI_STRING_ID* Id,
                         CONST CHAR8* Language, CONST CHAR16* LanguageName, CONST EFI_STRING String,
                         CONST EFI_FONT_INFO*) {
  HiiDatabase* db = FromString(This);
  return db ? db->NewString(List, Id, Language, LanguageName, String) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI StrGet(CONST EFI_HII_STRING_PROTOCOL* This, CONST CHAR8* Language, EFI_HII_HANDLE List,
                         EFI_STRING_ID Id, EFI_STRING String, UINTN* Size, EFI_FONT_INFO** FontInfo) {
  HiiDatabase* db = FromString(This);
  // No font information is ever returned.
  if (FontInfo != nullptr) *FontInfo = nullptr;
  return db ? db->GetString(Language, List, Id, String, Size) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI StrSet(CONST EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE List, EFI_STRING_ID Id,
                         CONST CHAR8* Language, CONST EFI_STRING String, CONST EFI_FONT_INFO*) {
  HiiDatabase* db = FromString(This);
  return db ? db->SetString(List, Id, Language, String) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI StrLanguages(CONST EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE List, CHAR8* Languages,
                               UINTN* Size) {
  HiiDatabase* db = FromString(This);
  return db ? db->GetLanguages(List, Languages, Size) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI StrSecondary(CONST EFI_HII_STRING_PROTOCOL*, EFI_HII_HANDLE, CONST CHAR8*, CHAR8*, UINTN*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

HiiDatabase::HiiDatabase(const JsonAt& section)
    : sectionLists_(HiiBuilder::Build(section)), dynamicTitles_(HiiBuilder::DynamicTitles(section)) {}

HiiDatabase::~HiiDatabase() = default;

void HiiDatabase::Install(DxeCore& core) {
  if (!interfaces_) {
    interfaces_ = std::make_unique<Interfaces>();
    // The tables are built once; later boots reuse the same addresses.
    interfaces_->database = {DbNew,         DbRemove,           DbUpdate,      DbList,
                             DbExport,      DbRegisterNotify,   DbUnregisterNotify, DbFindLayouts,
                             DbGetLayout,   DbSetLayout,        DbGetPackHandle};
    interfaces_->string = {StrNew, StrGet, StrSet, StrLanguages, StrSecondary};
    interfaces_->owner = this;
  }
  // Each Install starts empty. Lists added by the firmware in an earlier boot are dropped, and the
  // section's lists are parsed again from their built bytes, with the database's new handle as
  // their driver handle.
  lists_.clear();
  handle_ = nullptr;
  core.InstallProtocol(&handle_, gEfiHiiDatabaseProtocolGuid, &interfaces_->database);
  core.InstallProtocol(&handle_, gEfiHiiStringProtocolGuid, &interfaces_->string);
  for (const auto& bytes : sectionLists_) {
    auto list = ParseList(bytes.data(), bytes.size());
    if (!list) throw MachineError("hii: a built package list does not read back");
    list->driverHandle = handle_;
    lists_.push_back(std::move(list));
  }
}

// An HII handle is the HiiPackageList pointer itself. Membership is checked, so a handle of a
// removed list finds nothing.
HiiPackageList* HiiDatabase::Find(void* handle) {
  if (handle == nullptr) return nullptr;
  for (auto& l : lists_) {
    if (l.get() == handle) return l.get();
  }
  return nullptr;
}

EFI_STATUS HiiDatabase::NewPackageList(const void* list, EFI_HANDLE driverHandle, void** handle) {
  if (list == nullptr || handle == nullptr) return EFI_INVALID_PARAMETER;
  const auto* bytes = static_cast<const uint8_t*>(list);
  // The length at offset 16 of the caller's header is taken as the buffer's size.
  auto parsed = ParseList(bytes, Get32(bytes + 16));
  if (!parsed) return EFI_INVALID_PARAMETER;
  // The same list GUID may be added again only under a different driver handle.
  for (const auto& l : lists_) {
    if (GuidEqual(l->guid, parsed->guid) && l->driverHandle == driverHandle) return EFI_INVALID_PARAMETER;
  }
  parsed->driverHandle = driverHandle;
  *handle = parsed.get();
  lists_.push_back(std::move(parsed));
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::RemovePackageList(void* handle) {
  for (auto it = lists_.begin(); it != lists_.end(); ++it) {
    if (it->get() == handle && handle != nullptr) {
      lists_.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS HiiDatabase::ListPackageLists(uint8_t type, const EFI_GUID* guid, UINTN* length, void** handles) {
  // Supports the two-call pattern: *length 0 with null handles returns EFI_BUFFER_TOO_SMALL and
  // the needed size. With two matching lists and 8-byte pointers, that size is 16. No match gives
  // EFI_NOT_FOUND before the size check.
  if (length == nullptr || (handles == nullptr && *length != 0)) return EFI_INVALID_PARAMETER;
  if ((type == EFI_HII_PACKAGE_TYPE_GUID) != (guid != nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<void*> found;
  for (const auto& l : lists_) {
    if (l->HasPackage(type, guid)) found.push_back(l.get());
  }
  if (found.empty()) return EFI_NOT_FOUND;
  const UINTN needed = found.size() * sizeof(void*);
  if (*length < needed) {
    *length = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(handles, found.data(), needed);
  *length = needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::ExportPackageLists(void* handle, UINTN* size, void* buffer) {
  if (size == nullptr || (buffer == nullptr && *size != 0)) return EFI_INVALID_PARAMETER;
  std::vector<uint8_t> out;
  // A null handle exports every list back to back; an empty database then exports 0 bytes with
  // EFI_SUCCESS.
  if (handle == nullptr) {
    for (const auto& l : lists_) {
      const std::vector<uint8_t> one = l->Export();
      out.insert(out.end(), one.begin(), one.end());
    }
  } else {
    HiiPackageList* l = Find(handle);
    if (l == nullptr) return EFI_NOT_FOUND;
    out = l->Export();
  }
  if (*size < out.size()) {
    *size = out.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!out.empty()) std::memcpy(buffer, out.data(), out.size());
  *size = out.size();
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetPackageListHandle(void* handle, EFI_HANDLE* driverHandle) {
  if (driverHandle == nullptr) return EFI_INVALID_PARAMETER;
  HiiPackageList* l = Find(handle);
  if (l == nullptr) return EFI_INVALID_PARAMETER;
  *driverHandle = l->driverHandle;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::NewString(void* list, uint16_t* id, const char* language, const char16_t* languageName,
                                  const char16_t* text) {
  if (id == nullptr || language == nullptr || text == nullptr) return EFI_INVALID_PARAMETER;
  HiiPackageList* l = Find(list);
  if (l == nullptr) return EFI_NOT_FOUND;
  // The new ID is one past the highest ID in any language. If en-US holds IDs up to 12 and x-AMI
  // up to 5, the new ID is 13.
  uint32_t next = 1;
  for (const auto& p : l->strings) {
    if (!p.strings.empty()) next = std::max<uint32_t>(next, uint32_t(p.strings.rbegin()->first) + 1);
  }
  if (next > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  // An unknown language adds an empty string package at the end of the list's order; the language
  // name is not stored.
  if (l->Strings(language) == nullptr) {
    HiiStringPackage p;
    p.language = language;
    (void)languageName;
    l->order.push_back(-1 - int(l->strings.size()));
    l->strings.push_back(std::move(p));
  }
  // The new ID is valid in every language of the list.
  const std::u16string value = FirmwareText(text);
  for (auto& p : l->strings) p.strings[uint16_t(next)] = value;
  *id = uint16_t(next);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetString(const char* language, void* list, uint16_t id, char16_t* text, UINTN* size) {
  if (language == nullptr || id == 0 || size == nullptr || list == nullptr) return EFI_INVALID_PARAMETER;
  if (text == nullptr && *size != 0) return EFI_INVALID_PARAMETER;
  HiiPackageList* l = Find(list);
  if (l == nullptr) return EFI_NOT_FOUND;
  HiiStringPackage* p = l->Strings(language);
  if (p == nullptr) return EFI_INVALID_LANGUAGE;
  auto it = p->strings.find(id);
  if (it == p->strings.end()) return EFI_NOT_FOUND;
  // The size is in bytes and includes the NUL: "Main" needs 10.
  const UINTN needed = (it->second.size() + 1) * sizeof(char16_t);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(text, it->second.data(), needed - sizeof(char16_t));
  text[it->second.size()] = 0;
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::SetString(void* list, uint16_t id, const char* language, const char16_t* text) {
  if (language == nullptr || text == nullptr || id == 0 || list == nullptr) return EFI_INVALID_PARAMETER;
  HiiPackageList* l = Find(list);
  if (l == nullptr) return EFI_NOT_FOUND;
  // Changes only the matching language, and only an ID that language already has.
  HiiStringPackage* p = l->Strings(language);
  if (p == nullptr) return EFI_NOT_FOUND;
  auto it = p->strings.find(id);
  if (it == p->strings.end()) return EFI_NOT_FOUND;
  it->second = FirmwareText(text);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetLanguages(void* list, char* languages, UINTN* size) {
  if (size == nullptr || (languages == nullptr && *size != 0) || list == nullptr) return EFI_INVALID_PARAMETER;
  HiiPackageList* l = Find(list);
  if (l == nullptr) return EFI_NOT_FOUND;
  std::string all;
  // Only string packages contribute, in list order. Tags en-US and x-UEFI-AMI give
  // "en-US;x-UEFI-AMI", which needs 17 bytes with its NUL. A list without string packages needs 1
  // byte.
  for (int i : l->order) {
    if (i >= 0) continue;
    if (!all.empty()) all += ';';
    all += l->strings[-1 - i].language;
  }
  const UINTN needed = all.size() + 1;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(languages, all.c_str(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

}  // namespace krosim
