// The HII database of the simulated firmware: the HII database and HII
// string protocols on one handle per boot, holding the package lists of
// the "hii" section (built by HiiBuilder from their description) and those
// the firmware adds. See docs/hii.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Uefi.h>

namespace krosim {

class DxeCore;
class JsonAt;

// One string package: its language and strings by ID (1-based).
struct HiiStringPackage {
  std::string language;
  uint16_t languageName = 0;
  std::map<uint16_t, std::u16string> strings;

  // The package bytes: header, UCS-2 string blocks (SKIP blocks over IDs
  // it lacks), end block.
  std::vector<uint8_t> Encode() const;
  // Reads a string package; false when its blocks are malformed.
  static bool Decode(const uint8_t* data, size_t size, HiiStringPackage& out);
};

// One package list as the database keeps it.
struct HiiPackageList {
  EFI_GUID guid{};
  EFI_HANDLE driverHandle = nullptr;
  // Packages in order (without the end package); string packages are kept
  // decoded in `strings`, the others as bytes. `order` says which: index
  // into `raw` (>= 0) or into `strings` (-1 - index).
  std::vector<std::vector<uint8_t>> raw;
  std::vector<HiiStringPackage> strings;
  std::vector<int> order;

  std::vector<uint8_t> Export() const;
  bool HasPackage(uint8_t type, const EFI_GUID* guid) const;
  HiiStringPackage* Strings(const std::string& language);
};

// The "hii" section, checked and built into package lists.
class HiiBuilder {
 public:
  // Null section: no lists. Throws MachineError for a bad description.
  static std::vector<std::vector<uint8_t>> Build(const JsonAt& section);
  // The built-in machine's section: the setup form set on the "Setup"
  // variable with every question type, a form set with a dynamic GUID and
  // one marked dynamic.
  static nlohmann::json DefaultSection();
  // First-language titles of the form sets marked "dynamic".
  static std::vector<std::u16string> DynamicTitles(const JsonAt& section);
};

class HiiDatabase {
 public:
  // Checks and builds the section (throws MachineError).
  explicit HiiDatabase(const JsonAt& section);
  ~HiiDatabase();

  // A fresh database for this boot with the section's lists, its two
  // protocols installed on one new handle.
  void Install(DxeCore& core);

  const std::vector<std::u16string>& DynamicTitles() const { return dynamicTitles_; }
  const std::vector<std::vector<uint8_t>>& SectionLists() const { return sectionLists_; }

  // ---- protocol operations (EFIAPI entries land here) ----
  EFI_STATUS NewPackageList(const void* list, EFI_HANDLE driverHandle, void** handle);
  EFI_STATUS RemovePackageList(void* handle);
  EFI_STATUS ListPackageLists(uint8_t type, const EFI_GUID* guid, UINTN* length, void** handles);
  EFI_STATUS ExportPackageLists(void* handle, UINTN* size, void* buffer);
  EFI_STATUS GetPackageListHandle(void* handle, EFI_HANDLE* driverHandle);
  EFI_STATUS NewString(void* list, uint16_t* id, const char* language, const char16_t* languageName,
                       const char16_t* text);
  EFI_STATUS GetString(const char* language, void* list, uint16_t id, char16_t* text, UINTN* size);
  EFI_STATUS SetString(void* list, uint16_t id, const char* language, const char16_t* text);
  EFI_STATUS GetLanguages(void* list, char* languages, UINTN* size);

  struct Interfaces;

 private:
  HiiPackageList* Find(void* handle);

  std::vector<std::vector<uint8_t>> sectionLists_;
  std::vector<std::u16string> dynamicTitles_;
  // This boot's lists; the HII handle is the address of the entry.
  std::vector<std::unique_ptr<HiiPackageList>> lists_;
  EFI_HANDLE handle_ = nullptr;
  std::unique_ptr<Interfaces> interfaces_;
};

}  // namespace krosim
