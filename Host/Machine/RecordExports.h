// What firmware components outside the suite leave for the diagnostic agent
// during the boot: the Redfish export texts in the platform record (section
// "redfish_export", boot-script step "redfish_export") and the setup form
// sets registered as dynamic through the hub (section "dynamic_form_sets",
// step "dynamic_form_sets"). See docs/machine.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Uefi.h>

namespace krosim {

class DxeCore;
class JsonAt;

// One of the three export texts.
struct RedfishText {
  bool present = false;       // false: the record's pointer stays NULL, its length 0
  std::vector<uint8_t> data;  // the text's bytes (no terminator counted)
  bool send = false;          // the Send flag (the index and attribute texts)
  EFI_STATUS sendStatus = EFI_SUCCESS;
};

struct DynamicFormSetEntry {
  std::u16string title;
  uint64_t key = 0;  // the Key pointer's value; only compared, never followed
  uint16_t value = 0;
};

class RecordExports {
 public:
  // Validates both sections (either may be null). Throws MachineError.
  RecordExports(const JsonAt& redfish, const JsonAt& formSets);

  const RedfishText& Index() const { return index_; }
  const RedfishText& Attributes() const { return attributes_; }
  const RedfishText& IndexSd() const { return indexSd_; }
  const std::vector<DynamicFormSetEntry>& FormSets() const { return formSets_; }

  // More form sets to register (after those of "dynamic_form_sets", in
  // order): other parts of the machine that describe setup forms add theirs.
  void AddFormSet(DynamicFormSetEntry entry) { formSets_.push_back(std::move(entry)); }

  // Step "redfish_export": copies each present text into a boot-services
  // pool buffer and fills the record's export fields. Without the hub's
  // record it does nothing.
  void ApplyRedfish(DxeCore& core) const;
  // Step "dynamic_form_sets": registers each entry through the hub's
  // RegisterDynamicFormSet, in order. Without the hub it does nothing.
  void ApplyFormSets(DxeCore& core) const;

 private:
  RedfishText index_;
  RedfishText attributes_;
  RedfishText indexSd_;
  std::vector<DynamicFormSetEntry> formSets_;
};

}  // namespace krosim
