/*
 * Serves platform PCDs to firmware through the PCD and PCD-info protocols. The constructor reads a
 * JSON array into Pcd entries sorted by token, each with an initial value and a zeroed buffer of
 * its maximum size; Restore copies the initial values in and drops the callbacks. Install makes
 * this object the one gActive names and installs four protocol tables. Their free functions have
 * no context argument, so they reach the data only through gActive and check it before touching
 * the database. Gets and sets check token, type and width, log misuse to problems_ and the core,
 * and sets then call the callbacks registered for that token.
 */
#include "Machine/PcdDatabase.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "Core/DxeCore.h"
#include "Machine/Json.h"
#include "Machine/Machine.h"

namespace krosim {

namespace {

// UTF-8 text of the description as UCS-2 (little-endian) with a NUL.
std::vector<uint8_t> Ucs2Bytes(const JsonAt& at) {
  const std::string text = at.String();
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t n = 0;
    // The lead byte gives the length: one byte below 0x80, two for 110xxxxx, three for 1110xxxx.
    // Four-byte leads and stray continuation bytes fall to the failure.
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, n = 3;
    } else {
      at.Fail("only characters up to U+FFFF have a UCS-2 form");
    }
    // A sequence cut short by the end of the text fails before its bytes are read.
    if (i + n > text.size()) at.Fail("not UTF-8 text");
    for (size_t k = 1; k < n; k++) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) at.Fail("not UTF-8 text");
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) at.Fail("not UTF-8 text");
    // Each code point is stored low byte first: é, encoded C3 A9, becomes code point 0xE9 and
    // bytes E9 00.
    out.push_back(uint8_t(cp));
    out.push_back(uint8_t(cp >> 8));
    i += n;
  }
  // Two zero bytes terminate the value, so empty text yields just 00 00.
  out.push_back(0);
  out.push_back(0);
  return out;
}

// The database the protocol functions act on. Install sets it, and Uninstall or the active
// database's destructor clears it, so a table function called after that finds null.
PcdDatabase* gActive = nullptr;

const EFI_GUID kPcdProtocolGuid = PCD_PROTOCOL_GUID;
const EFI_GUID kEfiPcdProtocolGuid = EFI_PCD_PROTOCOL_GUID;
const EFI_GUID kGetPcdInfoProtocolGuid = GET_PCD_INFO_PROTOCOL_GUID;
const EFI_GUID kEfiGetPcdInfoProtocolGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID;

bool SameGuid(const EFI_GUID* a, const EFI_GUID& b) { return a && std::memcmp(a, &b, sizeof b) == 0; }

// Dynamic-ex access: NULL or the platform token space.
bool KnownSpace(const EFI_GUID* guid) { return guid == nullptr || SameGuid(guid, kKroTokenSpaceGuid); }

// Dereferences gActive unchecked; the callers here test gActive before calling it.
PcdDatabase& Db() { return *gActive; }

// Token 0 is no token: the PCD driver asserts on it (and a real one answers
// garbage or never returns), so a caller that passes it has a fault.
bool TokenZero(UINTN token, const char* op) {
  if (token != 0) return false;
  if (gActive) Db().AssertToken(op);
  return true;
}

template <typename T>
T Get(UINTN token, const char* op) {
  // Numeric gets pass sizeof(T) as the width. GetBool uses UINT8, width 1, which matches BOOLEAN
  // PCDs because PcdWidth gives them 1.
  if (!gActive || TokenZero(token, op)) return 0;
  return static_cast<T>(Db().GetNumberChecked(token, sizeof(T), op));
}

void* GetPtr(UINTN token) {
  if (!gActive || TokenZero(token, "GetPtr")) return nullptr;
  Pcd* p = Db().Find(token);
  if (!p) {
    Db().Report("GetPtr: unknown PCD token " + std::to_string(token));
    return nullptr;
  }
  // Returns the PCD's own buffer, valid while this database exists. Numeric PCDs are returned here
  // too, with no type check.
  return p->buffer.get();
}

UINTN GetSize(UINTN token) {
  if (!gActive || TokenZero(token, "GetSize")) return 0;
  Pcd* p = Db().Find(token);
  // An unknown token gives 0 without a report, unlike GetPtr.
  return p ? p->size : 0;
}

// Width 0 marks a boolean set from SetBool, which SetNumber stores as one byte and accepts only
// for BOOLEAN PCDs.
EFI_STATUS Set(UINTN token, size_t width, uint64_t v) {
  if (!gActive) return EFI_NOT_READY;
  if (TokenZero(token, "Set")) return EFI_INVALID_PARAMETER;
  return Db().SetNumber(token, width, v);
}

void EFIAPI SetSku(UINTN) {}
UINT8 EFIAPI Get8(UINTN t) { return Get<UINT8>(t, "Get8"); }
UINT16 EFIAPI Get16(UINTN t) { return Get<UINT16>(t, "Get16"); }
UINT32 EFIAPI Get32(UINTN t) { return Get<UINT32>(t, "Get32"); }
UINT64 EFIAPI Get64(UINTN t) { return Get<UINT64>(t, "Get64"); }
VOID* EFIAPI GetPtrT(UINTN t) { return GetPtr(t); }
BOOLEAN EFIAPI GetBool(UINTN t) { return Get<UINT8>(t, "GetBool") != 0; }
UINTN EFIAPI GetSizeT(UINTN t) { return GetSize(t); }

// Any token space other than NULL or the platform's returns ret, with a report only when a
// database is installed. Guid must be the enclosing function's parameter name.
#define KRO_EX_GUARD(ret) \
  if (!KnownSpace(Guid)) { if (gActive) Db().Report("unknown PCD token space"); return ret; }

UINT8 EFIAPI Get8Ex(const EFI_GUID* Guid, UINTN t) { KRO_EX_GUARD(0) return Get8(t); }
UINT16 EFIAPI Get16Ex(const EFI_GUID* Guid, UINTN t) { KRO_EX_GUARD(0) return Get16(t); }
UINT32 EFIAPI Get32Ex(const EFI_GUID* Guid, UINTN t) { KRO_EX_GUARD(0) return Get32(t); }
UINT64 EFIAPI Get64Ex(const EFI_GUID* Guid, UINTN t) { KRO_EX_GUARD(0) return Get64(t); }
VOID* EFIAPI GetPtrEx(const EFI_GUID* Guid, UINTN t) { KRO_EX_GUARD(nullptr) return GetPtr(t); }
BOOLEAN EFIAPI GetBoolEx(const EFI_GUID* Guid, UINTN t) { KRO_EX_GUARD(0) return GetBool(t); }
UINTN EFIAPI GetSizeEx(const EFI_GUID* Guid, UINTN t) { KRO_EX_GUARD(0) return GetSize(t); }

EFI_STATUS EFIAPI Set8(UINTN t, UINT8 v) { return Set(t, 1, v); }
EFI_STATUS EFIAPI Set16(UINTN t, UINT16 v) { return Set(t, 2, v); }
EFI_STATUS EFIAPI Set32(UINTN t, UINT32 v) { return Set(t, 4, v); }
EFI_STATUS EFIAPI Set64(UINTN t, UINT64 v) { return Set(t, 8, v); }
EFI_STATUS EFIAPI SetBool(UINTN t, BOOLEAN v) { return Set(t, 0, v ? 1 : 0); }
EFI_STATUS EFIAPI SetPtr(UINTN t, UINTN* size, VOID* buf) {
  if (!gActive) return EFI_NOT_READY;
  if (TokenZero(t, "SetPtr")) return EFI_INVALID_PARAMETER;
  return Db().SetPtr(t, size, buf);
}

EFI_STATUS EFIAPI Set8Ex(const EFI_GUID* Guid, UINTN t, UINT8 v) { KRO_EX_GUARD(EFI_NOT_FOUND) return Set8(t, v); }
EFI_STATUS EFIAPI Set16Ex(const EFI_GUID* Guid, UINTN t, UINT16 v) { KRO_EX_GUARD(EFI_NOT_FOUND) return Set16(t, v); }
EFI_STATUS EFIAPI Set32Ex(const EFI_GUID* Guid, UINTN t, UINT32 v) { KRO_EX_GUARD(EFI_NOT_FOUND) return Set32(t, v); }
EFI_STATUS EFIAPI Set64Ex(const EFI_GUID* Guid, UINTN t, UINT64 v) { KRO_EX_GUARD(EFI_NOT_FOUND) return Set64(t, v); }
EFI_STATUS EFIAPI SetPtrEx(const EFI_GUID* Guid, UINTN t, UINTN* s, VOID* b) { KRO_EX_GUARD(EFI_NOT_FOUND) return SetPtr(t, s, b); }
EFI_STATUS EFIAPI SetBoolEx(const EFI_GUID* Guid, UINTN t, BOOLEAN v) { KRO_EX_GUARD(EFI_NOT_FOUND) return SetBool(t, v); }

// Checks run in order: database, callback, token space, token. anySpace records a NULL Guid, so
// later sets pass NULL back to this callback instead of the platform GUID. Registering the same
// pair twice adds two entries.
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID* Guid, UINTN t, PCD_PROTOCOL_CALLBACK fn) {
  if (!gActive) return EFI_NOT_READY;
  if (!fn) return EFI_INVALID_PARAMETER;
  KRO_EX_GUARD(EFI_NOT_FOUND)
  if (!Db().Find(t)) return EFI_NOT_FOUND;
  Db().callbacks.push_back({Guid == nullptr, t, reinterpret_cast<void*>(fn)});
  return EFI_SUCCESS;
}

// Removes only the first entry with this token and function, whatever Guid is given; no match
// gives EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID* Guid, UINTN t, PCD_PROTOCOL_CALLBACK fn) {
  if (!gActive) return EFI_NOT_READY;
  auto& cbs = Db().callbacks;
  for (auto it = cbs.begin(); it != cbs.end(); ++it) {
    if (it->token == t && it->fn == reinterpret_cast<void*>(fn)) {
      cbs.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// With tokens 3, 7 and 9: 0 gives 3, 3 gives 7, and 9 gives 0 with EFI_NOT_FOUND, which ends the
// walk. A token not in the list is left unchanged and also gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI GetNextToken(const EFI_GUID* Guid, UINTN* token) {
  if (!gActive || !token) return EFI_INVALID_PARAMETER;
  if (!KnownSpace(Guid)) return EFI_NOT_FOUND;
  const auto& all = Db().All();
  // Tokens are kept sorted by number.
  if (*token == 0) {
    if (all.empty()) return EFI_NOT_FOUND;
    *token = all.front()->token;
    return EFI_SUCCESS;
  }
  for (size_t i = 0; i < all.size(); i++) {
    if (all[i]->token == *token) {
      if (i + 1 < all.size()) {
        *token = all[i + 1]->token;
        return EFI_SUCCESS;
      }
      *token = 0;
      return EFI_NOT_FOUND;
    }
  }
  return EFI_NOT_FOUND;
}

// Only one token space exists, and no database is needed. NULL yields kKroTokenSpaceGuid; any
// other value, including that GUID, yields NULL with EFI_NOT_FOUND.
EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID** guid) {
  if (!guid) return EFI_INVALID_PARAMETER;
  if (*guid == nullptr) {
    *guid = &kKroTokenSpaceGuid;
    return EFI_SUCCESS;
  }
  *guid = nullptr;
  return EFI_NOT_FOUND;
}

// PI forms (token space GUID first).
UINT8 EFIAPI PiGet8(const EFI_GUID* g, UINTN t) { return Get8Ex(g, t); }
// The PI callback type is cast to the other protocol's type, so both forms share one callback
// list.
EFI_STATUS EFIAPI PiCallbackOnSet(const EFI_GUID* g, UINTN t, EFI_PCD_PROTOCOL_CALLBACK fn) {
  return CallbackOnSet(g, t, reinterpret_cast<PCD_PROTOCOL_CALLBACK>(fn));
}
EFI_STATUS EFIAPI PiCancelCallback(const EFI_GUID* g, UINTN t, EFI_PCD_PROTOCOL_CALLBACK fn) {
  return CancelCallback(g, t, reinterpret_cast<PCD_PROTOCOL_CALLBACK>(fn));
}

EFI_STATUS FillInfo(UINTN token, EFI_PCD_INFO* info) {
  if (!gActive || !info) return EFI_INVALID_PARAMETER;
  Pcd* p = Db().Find(token);
  if (!p) return EFI_NOT_FOUND;
  static const EFI_PCD_TYPE kTypes[] = {EFI_PCD_TYPE_8, EFI_PCD_TYPE_16, EFI_PCD_TYPE_32,
                                        EFI_PCD_TYPE_64, EFI_PCD_TYPE_BOOL, EFI_PCD_TYPE_PTR};
  // kTypes is indexed by the PcdType value, so its order must follow the enum's. PcdName points
  // into fullName and stays valid while the Pcd lives.
  info->PcdType = kTypes[static_cast<int>(p->type)];
  info->PcdSize = p->size;
  info->PcdName = const_cast<CHAR8*>(p->fullName.c_str());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetInfo(UINTN t, EFI_PCD_INFO* info) { return FillInfo(t, info); }
EFI_STATUS EFIAPI GetInfoEx(const EFI_GUID* g, UINTN t, EFI_PCD_INFO* info) {
  if (!KnownSpace(g)) return EFI_NOT_FOUND;
  return FillInfo(t, info);
}
UINTN EFIAPI GetSku() { return 0; }

// The initialisers are positional, so their order must match the members of PCD_PROTOCOL.
PCD_PROTOCOL mPcd = {
    SetSku,  Get8,    Get16,   Get32,     Get64,     GetPtrT,   GetBool,       GetSizeT,
    Get8Ex,  Get16Ex, Get32Ex, Get64Ex,   GetPtrEx,  GetBoolEx, GetSizeEx,     Set8,
    Set16,   Set32,   Set64,   SetPtr,    SetBool,   Set8Ex,    Set16Ex,       Set32Ex,
    Set64Ex, SetPtrEx, SetBoolEx, CallbackOnSet, CancelCallback, GetNextToken, GetNextTokenSpace};

// The PI table takes the token space first, so its entries are the Ex forms or thin wrappers of
// them.
EFI_PCD_PROTOCOL mPiPcd = {SetSku,   PiGet8,   Get16Ex,   Get32Ex,         Get64Ex,          GetPtrEx,
                           GetBoolEx, GetSizeEx, Set8Ex,   Set16Ex,         Set32Ex,          Set64Ex,
                           SetPtrEx, SetBoolEx, PiCallbackOnSet, PiCancelCallback, GetNextToken, GetNextTokenSpace};

GET_PCD_INFO_PROTOCOL mInfo = {GetInfo, GetInfoEx, GetSku};
EFI_GET_PCD_INFO_PROTOCOL mPiInfo = {GetInfoEx, GetSku};

}  // namespace

size_t PcdWidth(PcdType t) {
  switch (t) {
    case PcdType::U8: return 1;
    case PcdType::U16: return 2;
    case PcdType::U32: return 4;
    case PcdType::U64: return 8;
    case PcdType::Bool: return 1;
    case PcdType::Ptr: return 0;
  }
  return 0;
}

PcdDatabase* PcdDatabase::Active() { return gActive; }

PcdDatabase::PcdDatabase(const JsonAt& section) {
  if (section.Value().is_null()) return;
  section.ExpectArray();
  std::map<uint64_t, std::string> tokens;  // token -> name: duplicates in n log n
  std::set<std::string> names;
  for (size_t i = 0; i < section.Size(); i++) {
    JsonAt e = section[i];
    e.ExpectKeys({"name", "token", "type", "value", "max_size"});
    auto p = std::make_unique<Pcd>();
    if (!e.Has("name")) e.Fail("missing \"name\"");
    p->name = e["name"].String();
    if (p->name.empty()) e["name"].Fail("empty PCD name");
    // A name containing a dot is kept whole as fullName and shortened to the part after the last
    // dot; a bare name gets the platform prefix. So gX.PcdA and PcdA both get name PcdA, and the
    // duplicate check below compares these short names.
    size_t dot = p->name.rfind('.');
    p->fullName = dot == std::string::npos ? "gKroTokenSpaceGuid." + p->name : p->name;
    if (dot != std::string::npos) p->name = p->name.substr(dot + 1);
    if (!e.Has("token")) e.Fail("missing \"token\"");
    // Token 0 is refused because the protocol functions treat it as no token.
    p->token = e["token"].Uint(1, 0xFFFFFFFF, "a token number");
    if (!e.Has("type")) e.Fail("missing \"type\"");
    std::string type = e["type"].String();
    static const std::pair<const char*, PcdType> kTypes[] = {
        {"UINT8", PcdType::U8},   {"UINT16", PcdType::U16},   {"UINT32", PcdType::U32},
        {"UINT64", PcdType::U64}, {"BOOLEAN", PcdType::Bool}, {"POINTER", PcdType::Ptr}};
    bool found = false;
    for (auto& [n, t] : kTypes) {
      if (type == n) {
        p->type = t;
        found = true;
      }
    }
    if (!found) e["type"].Fail("expected UINT8, UINT16, UINT32, UINT64, BOOLEAN or POINTER");
    if (!e.Has("value")) e.Fail("missing \"value\"");
    JsonAt v = e["value"];
    if (p->type == PcdType::Ptr) {
      if (v.Value().is_string()) {
        std::string s = v.String();
        p->initial.assign(s.begin(), s.end());
        // An ASCII string keeps its NUL, so "ab" is stored as 3 bytes.
        p->initial.push_back(0);  // ASCII text with its terminator
      } else if (v.Value().is_object() && v.Value().contains("ucs2")) {
        // UCS-2 text with its terminator (UTF-8 in the description; code
        // points above U+FFFF have no UCS-2 form).
        v.ExpectKeys({"ucs2"});
        p->initial = Ucs2Bytes(v["ucs2"]);
      } else if (v.Value().is_object()) {
        v.ExpectKeys({"hex"});
        p->initial = v["hex"].Bytes();
      } else if (v.Value().is_array()) {
        p->initial = v.Bytes();
      } else {
        v.Fail("expected an ASCII string, an array of bytes, {\"hex\": ...} or {\"ucs2\": ...} for POINTER");
      }
      // Without max_size the buffer fits the value and is at least 1 byte, so an empty byte array
      // still gets a buffer. The limit is 0x100000 bytes.
      p->maxSize = e.UintOr("max_size", std::max<size_t>(p->initial.size(), 1), 1, 0x100000);
      if (p->maxSize < p->initial.size()) e["max_size"].Fail("smaller than the value");
    } else {
      if (e.Has("max_size")) e["max_size"].Fail("only POINTER PCDs have a maximum size");
      uint64_t n;
      // Indexed by PcdType for the four integer types; a BOOLEAN takes true or false instead.
      static const uint64_t kMax[] = {0xFF, 0xFFFF, 0xFFFFFFFF, UINT64_MAX};
      if (p->type == PcdType::Bool) {
        n = v.Bool() ? 1 : 0;
      } else {
        n = v.Uint(0, kMax[static_cast<int>(p->type)], type.c_str());
      }
      size_t w = PcdWidth(p->type);
      for (size_t k = 0; k < w; k++) p->initial.push_back(static_cast<uint8_t>(n >> (8 * k)));
      p->maxSize = w;
    }
    // Tokens and short names must each be unique; the map keeps a name for the message.
    if (auto t = tokens.find(p->token); t != tokens.end())
      e["token"].Fail("token " + std::to_string(p->token) + " already used by " + t->second);
    if (!names.insert(p->name).second) e["name"].Fail("PCD " + p->name + " defined twice");
    tokens.emplace(p->token, p->name);
    p->buffer.reset(new uint8_t[p->maxSize]());
    pcds_.push_back(std::move(p));
  }
  // Sorted by token so GetNextToken can walk the list in order.
  std::sort(pcds_.begin(), pcds_.end(), [](auto& a, auto& b) { return a->token < b->token; });
  Restore();
}

PcdDatabase::~PcdDatabase() {
  if (gActive == this) gActive = nullptr;
}

// Zeroes the whole buffer before copying, so bytes past a shorter initial value do not keep data
// from an earlier SetPtr. Pointer PCDs get back their initial size, and all callbacks are dropped.
void PcdDatabase::Restore() {
  for (auto& p : pcds_) {
    std::memset(p->buffer.get(), 0, p->maxSize);
    std::memcpy(p->buffer.get(), p->initial.data(), p->initial.size());
    p->size = p->type == PcdType::Ptr ? p->initial.size() : PcdWidth(p->type);
  }
  callbacks.clear();
}

// gActive is set before the protocols go in, and all four are installed through the same handle
// variable, which starts null.
void PcdDatabase::Install(DxeCore& core) {
  gActive = this;
  core_ = &core;
  EFI_HANDLE handle = nullptr;
  core.InstallProtocol(&handle, kPcdProtocolGuid, &mPcd);
  core.InstallProtocol(&handle, kEfiPcdProtocolGuid, &mPiPcd);
  core.InstallProtocol(&handle, kGetPcdInfoProtocolGuid, &mInfo);
  core.InstallProtocol(&handle, kEfiGetPcdInfoProtocolGuid, &mPiInfo);
}

// Only detaches: the protocol tables stay installed, and their functions then find no database and
// return 0, NULL or an error status.
void PcdDatabase::Uninstall() {
  if (gActive == this) gActive = nullptr;
  core_ = nullptr;
}

Pcd* PcdDatabase::Find(UINTN token) {
  for (auto& p : pcds_) {
    if (p->token == token) return p.get();
  }
  return nullptr;
}

Pcd* PcdDatabase::Find(const std::string& name) {
  for (auto& p : pcds_) {
    if (p->name == name || p->fullName == name) return p.get();
  }
  return nullptr;
}

void PcdDatabase::AssertToken(const char* op) {
  problems_.push_back(std::string(op) + " with token 0");
  if (core_) core_->Assert(core_->CurrentImageName(), "PcdDxe", 0, std::string(op) + ": TokenNumber != 0");
}

void PcdDatabase::Report(const std::string& line) {
  problems_.push_back(line);
  if (core_) core_->ReportMisuse("PCD: " + line);
}

// A width mismatch is reported, but the value is still returned from at most min(width, size, 8)
// bytes. Get32 of a UINT8 PCD holding 0x7F reports "Get32 of <name> (1 bytes)" and returns 0x7F.
// Pointer PCDs count as width 0, so any numeric get on them is reported.
uint64_t PcdDatabase::GetNumberChecked(UINTN token, size_t width, const char* op) {
  Pcd* p = Find(token);
  if (!p) {
    Report(std::string(op) + ": unknown PCD token " + std::to_string(token));
    return 0;
  }
  size_t w = p->type == PcdType::Ptr ? 0 : PcdWidth(p->type);
  if (w != width) {
    Report(std::string(op) + " of " + p->name + " (" + std::to_string(w) + " bytes)");
  }
  uint64_t v = 0;
  std::memcpy(&v, p->buffer.get(), std::min<size_t>(std::min(width, p->size), 8));
  return v;
}

// Width 0 belongs to SetBool and becomes a one-byte write that must target a BOOLEAN PCD. Set8 on
// a BOOLEAN, SetBool on a UINT8 and any set of a pointer PCD are reported and refused.
EFI_STATUS PcdDatabase::SetNumber(UINTN token, size_t width, uint64_t value) {
  Pcd* p = Find(token);
  if (!p) return EFI_NOT_FOUND;
  bool boolOp = width == 0;
  if (boolOp) width = 1;
  if (p->type == PcdType::Ptr || PcdWidth(p->type) != width || boolOp != (p->type == PcdType::Bool)) {
    Report("set of " + p->name + " with the wrong width");
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(p->buffer.get(), &value, width);
  // Callbacks run on a copy of the list, so one that registers or cancels a callback does not
  // disturb this loop; each gets the buffer and the current size.
  for (auto cb : std::vector<Callback>(callbacks)) {
    if (cb.token == token) {
      reinterpret_cast<PCD_PROTOCOL_CALLBACK>(cb.fn)(cb.anySpace ? nullptr : &kKroTokenSpaceGuid, token,
                                                     p->buffer.get(), p->size);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS PcdDatabase::SetPtr(UINTN token, UINTN* size, const void* buffer) {
  Pcd* p = Find(token);
  if (!p) return EFI_NOT_FOUND;
  if (!size) return EFI_INVALID_PARAMETER;
  if (p->type != PcdType::Ptr) {
    Report("SetPtr of " + p->name + ", which is not a pointer PCD");
    return EFI_INVALID_PARAMETER;
  }
  // A value longer than the maximum is refused, *size is set to that maximum and the buffer is
  // left untouched. A shorter value also shrinks the size GetSize reports.
  if (*size > p->maxSize) {
    *size = p->maxSize;
    return EFI_INVALID_PARAMETER;
  }
  if (*size && !buffer) return EFI_INVALID_PARAMETER;
  std::memcpy(p->buffer.get(), buffer, *size);
  p->size = *size;
  for (auto cb : std::vector<Callback>(callbacks)) {
    if (cb.token == token) {
      reinterpret_cast<PCD_PROTOCOL_CALLBACK>(cb.fn)(cb.anySpace ? nullptr : &kKroTokenSpaceGuid, token,
                                                     p->buffer.get(), p->size);
    }
  }
  return EFI_SUCCESS;
}

// Reads for the host by short or full name. An unknown name throws MachineError, and at most 8
// bytes of the current value are read.
uint64_t PcdDatabase::GetNumber(const std::string& name) {
  Pcd* p = Find(name);
  if (!p) throw MachineError("no PCD " + name);
  uint64_t v = 0;
  std::memcpy(&v, p->buffer.get(), std::min<size_t>(p->size, 8));
  return v;
}

// Returns a copy of the current value, size bytes long, so a pointer PCD shortened by SetPtr
// returns its shorter value.
std::vector<uint8_t> PcdDatabase::GetBytes(const std::string& name) {
  Pcd* p = Find(name);
  if (!p) throw MachineError("no PCD " + name);
  return {p->buffer.get(), p->buffer.get() + p->size};
}

}  // namespace krosim
