#include "Machine/JsonProtocol.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>
#include <Protocol/JsonProcess.h>

#include "Core/DxeCore.h"
#include "Machine/Json.h"

namespace krosim {

namespace {

// Writes the parse events as indented text; the parser's strict mode
// refuses anything after the one value.
class PrettyWriter : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit PrettyWriter(std::string& out) : out_(out) {}

  bool null() override { return Scalar("null"); }
  bool boolean(bool v) override { return Scalar(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return Scalar(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Scalar(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& text) override { return Scalar(text); }
  bool string(string_t& v) override { return Scalar(Quote(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open('{'); }
  bool key(string_t& k) override {
    Separate();
    out_ += Quote(k) + ": ";
    afterKey_ = true;
    return true;
  }
  bool end_object() override { return Close('}'); }
  bool start_array(std::size_t) override { return Open('['); }
  bool end_array() override { return Close(']'); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  static std::string Quote(const std::string& s) { return nlohmann::json(s).dump(); }
  void Indent() { out_ += '\n' + std::string(4 * counts_.size(), ' '); }
  // A new member or element: comma after the previous one, own line.
  void Separate() {
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_ += ',';
    Indent();
  }
  void Prefix() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    Separate();
  }
  bool Scalar(const std::string& text) {
    Prefix();
    out_ += text;
    return true;
  }
  bool Open(char c) {
    Prefix();
    out_ += c;
    counts_.push_back(0);
    return true;
  }
  bool Close(char c) {
    const size_t n = counts_.back();
    counts_.pop_back();
    if (n > 0) Indent();
    out_ += c;
    return true;
  }

  std::string& out_;
  std::vector<size_t> counts_;
  bool afterKey_ = false;
};

struct Instance {
  KRO_JSON_PROCESS_PROTOCOL proto;
  EFI_STATUS prettyPrintStatus;
};
Instance gInstance;

EFI_STATUS EFIAPI Other(KRO_JSON_PROCESS_PROTOCOL*) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI Validate(KRO_JSON_PROCESS_PROTOCOL* This, CONST CHAR8* Text) {
  if (This == nullptr || Text == nullptr) return EFI_INVALID_PARAMETER;
  return JsonProtocol::Valid(Text) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI PrettyPrint(KRO_JSON_PROCESS_PROTOCOL* This, CONST CHAR8* Input, UINTN OutputSize,
                              CHAR8* Output) {
  if (This == nullptr || Input == nullptr || Output == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_STATUS forced = reinterpret_cast<Instance*>(This)->prettyPrintStatus;
  if (forced != EFI_SUCCESS) return forced;
  std::string out;
  if (!JsonProtocol::Pretty(Input, out)) return EFI_INVALID_PARAMETER;
  if (out.size() + 1 > OutputSize) return EFI_BUFFER_TOO_SMALL;
  std::memcpy(Output, out.c_str(), out.size() + 1);
  return EFI_SUCCESS;
}

struct StatusName {
  const char* name;
  EFI_STATUS status;
};
const StatusName kStatuses[] = {
    {"EFI_INVALID_PARAMETER", EFI_INVALID_PARAMETER}, {"EFI_UNSUPPORTED", EFI_UNSUPPORTED},
    {"EFI_BUFFER_TOO_SMALL", EFI_BUFFER_TOO_SMALL},   {"EFI_DEVICE_ERROR", EFI_DEVICE_ERROR},
    {"EFI_OUT_OF_RESOURCES", EFI_OUT_OF_RESOURCES},   {"EFI_NOT_FOUND", EFI_NOT_FOUND},
    {"EFI_ABORTED", EFI_ABORTED},                     {"EFI_PROTOCOL_ERROR", EFI_PROTOCOL_ERROR},
};

}  // namespace

bool JsonProtocol::Valid(const std::string& text) { return nlohmann::json::accept(text); }

bool JsonProtocol::Pretty(const std::string& text, std::string& out) {
  out.clear();
  PrettyWriter w(out);
  return nlohmann::json::sax_parse(text, &w, nlohmann::json::input_format_t::json, true);
}

JsonProtocol::JsonProtocol(const JsonAt& section) {
  if (section.Value().is_null()) return;
  section.ExpectKeys({"absent", "pretty_print_status"});
  if (section.Has("absent")) absent_ = section["absent"].Bool();
  if (section.Has("pretty_print_status")) {
    JsonAt s = section["pretty_print_status"];
    if (s.Value().is_null()) return;
    std::string name = s.String();
    bool found = false;
    for (const auto& k : kStatuses) {
      if (name == k.name) {
        prettyPrintStatus_ = k.status;
        found = true;
      }
    }
    if (!found) {
      std::string all;
      for (const auto& k : kStatuses) all += (all.empty() ? "" : ", ") + std::string(k.name);
      s.Fail("unknown status \"" + name + "\" (one of " + all + ", or null)");
    }
  }
}

void JsonProtocol::Install(DxeCore& core) {
  if (absent_) return;
  for (auto& o : gInstance.proto.Other) o = Other;
  gInstance.proto.PrettyPrint = PrettyPrint;
  gInstance.proto.Validate = Validate;
  gInstance.prettyPrintStatus = prettyPrintStatus_;
  static_assert(offsetof(KRO_JSON_PROCESS_PROTOCOL, PrettyPrint) == 0x68, "pretty-print at 0x68");
  static_assert(offsetof(KRO_JSON_PROCESS_PROTOCOL, Validate) == 0x70, "validate at 0x70");
  EFI_HANDLE handle = nullptr;
  core.InstallProtocol(&handle, gKroJsonProcessProtocolGuid, &gInstance.proto);
}

}  // namespace krosim
