// The simulated HII database and string protocols as firmware finds them
// (LocateProtocol), on a machine whose "hii" section holds one small list:
// the statuses of every operation the suite relies on, the export layout,
// strings per language, lists added and removed by firmware, and the
// description's checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <Uefi.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include "Core/DxeCore.h"
#include "Machine/Machine.h"

namespace {

using nlohmann::json;

// The one package list in the "hii" section: two languages, a form set whose title has text in
// both and whose help is a plain string, and one form with a title. The later tests read the help
// (ID 2) as present in en-US only.
json Section() {
  return {{"package_lists",
           json::array({{{"guid", "5D6E7F80-91A2-4B3C-8D4E-5F60718293A4"},
                         {"languages", json::array({"en-US", "x-AMI"})},
                         {"form_sets",
                          json::array({{{"guid", "C0FFEE00-1234-4567-89AB-CDEF01234567"},
                                        {"title", {{"en-US", "Title"}, {"x-AMI", "AMI_TITLE"}}},
                                        {"help", "Help only in en-US"},
                                        {"forms", json::array({{{"id", 1}, {"title", "Form"}}})}}})}}})}};
}

// Each test gets a fresh machine from the default description with this section, a DxeCore on it
// and a started boot. The two protocols are found the way firmware finds them, and the only
// package list handle is kept in `list`.
struct HiiProtocols : ::testing::Test {
  void SetUp() override {
    json d = krosim::Machine::DefaultDescription();
    d["hii"] = Section();
    machine = krosim::Machine::FromJson(d);
    core = std::make_unique<krosim::DxeCore>(*machine, 1);
    machine->BeginBoot(*core);
    EFI_GUID dbGuid = EFI_HII_DATABASE_PROTOCOL_GUID, strGuid = EFI_HII_STRING_PROTOCOL_GUID;
    ASSERT_EQ(core->BootServices()->LocateProtocol(&dbGuid, nullptr, reinterpret_cast<VOID**>(&db)), EFI_SUCCESS);
    ASSERT_EQ(core->BootServices()->LocateProtocol(&strGuid, nullptr, reinterpret_cast<VOID**>(&str)), EFI_SUCCESS);
    // The buffer is `list` itself with room for one handle, so this succeeds only when exactly one
    // list holds forms, and the length check confirms that one handle came back.
    UINTN length = sizeof(list);
    ASSERT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_FORMS, nullptr, &length, &list), EFI_SUCCESS);
    ASSERT_EQ(length, sizeof(EFI_HII_HANDLE));
  }
  // Ends the boot on the machine, including a boot that a test started itself on a new core.
  void TearDown() override { machine->EndBoot(); }

  // Two calls: size 0 with no buffer must report EFI_BUFFER_TOO_SMALL and the needed size, then a
  // buffer of that size must succeed and leave the size unchanged. A null handle exports every
  // list.
  std::vector<uint8_t> Export(EFI_HII_HANDLE handle) {
    UINTN size = 0;
    EXPECT_EQ(db->ExportPackageLists(db, handle, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> out(size);
    EXPECT_EQ(db->ExportPackageLists(db, handle, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(out.data())),
              EFI_SUCCESS);
    EXPECT_EQ(size, out.size());
    return out;
  }

  // (status, text) of GetString with a buffer of `room` bytes.
  std::pair<EFI_STATUS, std::u16string> Get(const char* language, EFI_STRING_ID id, UINTN room = 256) {
    // Filled with '?' rather than zeros, so the length measured below depends on the terminator
    // that GetString wrote.
    std::vector<char16_t> buf(room / 2 + 1, u'?');
    UINTN size = room;
    EFI_STATUS s = str->GetString(str, language, list, id, reinterpret_cast<EFI_STRING>(buf.data()), &size, nullptr);
    if (s != EFI_SUCCESS) return {s, std::u16string()};
    // The returned size counts the text and its terminator in bytes: "Title" gives (5 + 1) * 2 =
    // 12.
    EXPECT_EQ(size, (std::char_traits<char16_t>::length(buf.data()) + 1) * 2);
    return {s, std::u16string(buf.data())};
  }

  // Owned by the fixture. `db` and `str` come from this core, and `list` is the handle found in
  // SetUp.
  std::unique_ptr<krosim::Machine> machine;
  std::unique_ptr<krosim::DxeCore> core;
  EFI_HII_DATABASE_PROTOCOL* db = nullptr;
  EFI_HII_STRING_PROTOCOL* str = nullptr;
  EFI_HII_HANDLE list = nullptr;
};

// Packages of an export: (type, length) in order, walked by their headers.
std::vector<std::pair<int, size_t>> Packages(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<int, size_t>> out;
  uint32_t listLength;
  // A package list header is a 16-byte GUID followed by the 4-byte length of the whole list, so
  // offset 16 must give the export's size.
  std::memcpy(&listLength, bytes.data() + 16, 4);
  EXPECT_EQ(listLength, bytes.size());
  // Packages start at 20, right after the list header. Each package header holds the length in its
  // low 24 bits and the type in its high 8.
  for (size_t pos = 20; pos + 4 <= bytes.size();) {
    uint32_t header;
    std::memcpy(&header, bytes.data() + pos, 4);
    out.emplace_back(int(header >> 24), header & 0xFFFFFF);
    // A length below 4 would not move past the header, so the walk stops instead of looping.
    if ((header & 0xFFFFFF) < 4) break;
    pos += header & 0xFFFFFF;
  }
  return out;
}

TEST_F(HiiProtocols, ListAndExportStatusesAndLayout) {
  EFI_HII_HANDLE handles[4];
  UINTN length = 0;
  EFI_GUID guid = {};
  struct Case {
    const char* what;
    UINT8 type;
    const EFI_GUID* guid;
    UINTN* length;
    EFI_HII_HANDLE* buffer;
    EFI_STATUS expected;
  } cases[] = {
      {"size probe", EFI_HII_PACKAGE_FORMS, nullptr, &length, nullptr, EFI_BUFFER_TOO_SMALL},
      {"no length", EFI_HII_PACKAGE_FORMS, nullptr, nullptr, handles, EFI_INVALID_PARAMETER},
      {"GUID type without GUID", EFI_HII_PACKAGE_TYPE_GUID, nullptr, &length, handles, EFI_INVALID_PARAMETER},
      {"GUID for another type", EFI_HII_PACKAGE_FORMS, &guid, &length, handles, EFI_INVALID_PARAMETER},
      {"no such package", EFI_HII_PACKAGE_FONTS, nullptr, &length, handles, EFI_NOT_FOUND},
      {"all lists", EFI_HII_PACKAGE_TYPE_ALL, nullptr, &length, handles, EFI_SUCCESS},
      {"strings", EFI_HII_PACKAGE_STRINGS, nullptr, &length, handles, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows without a buffer start from 0 so that they probe the size. Rows with a buffer offer
    // room for four handles.
    length = c.buffer == nullptr ? 0 : sizeof(handles);
    EXPECT_EQ(db->ListPackageLists(db, c.type, c.guid, c.length, c.buffer), c.expected);
    // With one list, the size probe and both successful listings ("all" and "strings") all report
    // exactly one handle's size.
    if (c.expected == EFI_SUCCESS || c.expected == EFI_BUFFER_TOO_SMALL) EXPECT_EQ(length, sizeof(EFI_HII_HANDLE));
  }

  // One list: header, forms, a string package per language, end.
  const std::vector<uint8_t> bytes = Export(list);
  const auto packages = Packages(bytes);
  ASSERT_EQ(packages.size(), 4u);
  EXPECT_EQ(packages[0].first, EFI_HII_PACKAGE_FORMS);
  EXPECT_EQ(packages[1].first, EFI_HII_PACKAGE_STRINGS);
  EXPECT_EQ(packages[2].first, EFI_HII_PACKAGE_STRINGS);
  EXPECT_EQ(packages[3], std::make_pair(int(EFI_HII_PACKAGE_END), size_t(4)));
  // FORM_SET (23 bytes, scope), FORM (6, scope), END, END.
  const uint8_t forms[] = {0x0E, 0x80 | 23};
  EXPECT_EQ(std::memcmp(bytes.data() + 24, forms, 2), 0);
  // 4 header bytes + 23 (form set) + 6 (form) + 2 + 2 (two END opcodes) = 37.
  EXPECT_EQ(packages[0].second, 4u + 23 + 6 + 2 + 2);
  // Every list at once equals the one list here.
  EXPECT_EQ(Export(nullptr), bytes);

  // A non-zero size with no buffer is an invalid parameter rather than a size probe. A null size
  // is also an invalid parameter.
  UINTN size = 8;
  EXPECT_EQ(db->ExportPackageLists(db, list, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db->ExportPackageLists(db, list, nullptr, nullptr), EFI_INVALID_PARAMETER);
  size = 0;
  // The address of a local array is used as a handle that the database never issued.
  EXPECT_EQ(db->ExportPackageLists(db, reinterpret_cast<EFI_HII_HANDLE>(handles), &size, nullptr), EFI_NOT_FOUND);
  EFI_HANDLE driver = nullptr;
  // The driver handle returned for firmware's list must be one that carries the HII database
  // protocol.
  EXPECT_EQ(db->GetPackageListHandle(db, list, &driver), EFI_SUCCESS);
  EXPECT_EQ(core->HandleProtocol(driver, gEfiHiiDatabaseProtocolGuid), db);
  EXPECT_EQ(db->GetPackageListHandle(db, list, nullptr), EFI_INVALID_PARAMETER);
  // The simulated database reports EFI_UNSUPPORTED for this call.
  EXPECT_EQ(db->UpdatePackageList(db, list, nullptr), EFI_UNSUPPORTED);
}

TEST_F(HiiProtocols, StringsByLanguageAndTheirStatuses) {
  // IDs in description order: 1 title, 2 help, 3 form title.
  EXPECT_EQ(Get("en-US", 1), std::make_pair(EFI_STATUS(EFI_SUCCESS), std::u16string(u"Title")));
  // Language tags match regardless of case.
  EXPECT_EQ(Get("EN-us", 1).second, u"Title");
  EXPECT_EQ(Get("x-AMI", 1).second, u"AMI_TITLE");
  EXPECT_EQ(Get("x-AMI", 2).first, EFI_NOT_FOUND);     // skipped in that language
  EXPECT_EQ(Get("en-US", 4).first, EFI_NOT_FOUND);     // past the last
  // A language the list lacks gives EFI_INVALID_LANGUAGE, while ID 0 is an invalid parameter.
  EXPECT_EQ(Get("fr-FR", 1).first, EFI_INVALID_LANGUAGE);
  EXPECT_EQ(Get("en-US", 0).first, EFI_INVALID_PARAMETER);

  // A probe with no buffer reports the 12 bytes that "Title" and its terminator need.
  UINTN size = 0;
  EXPECT_EQ(str->GetString(str, "en-US", list, 1, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(u"Title"));
  // A non-zero size with a null buffer is refused instead of being treated as a probe.
  size = 2;
  EXPECT_EQ(str->GetString(str, "en-US", list, 1, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(str->GetString(str, nullptr, list, 1, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  size = 0;
  // The address of a local passes as an unknown package list handle.
  EXPECT_EQ(str->GetString(str, "en-US", reinterpret_cast<EFI_HII_HANDLE>(&size), 1, nullptr, &size, nullptr),
            EFI_NOT_FOUND);

  char languages[32];
  // 3 bytes are too few. The call sets size to 12, the tags joined by ';' plus NUL, and the second
  // call reuses that size.
  size = 3;
  EXPECT_EQ(str->GetLanguages(str, list, languages, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof("en-US;x-AMI"));
  EXPECT_EQ(str->GetLanguages(str, list, languages, &size), EFI_SUCCESS);
  EXPECT_STREQ(languages, "en-US;x-AMI");

  // A new string is valid in every language; SetString changes one.
  EFI_STRING_ID id = 0;
  char16_t text[] = u"Added";
  // New IDs continue after the three from the description, so the first added string gets 4.
  EXPECT_EQ(str->NewString(str, list, &id, "en-US", nullptr, reinterpret_cast<EFI_STRING>(text), nullptr), EFI_SUCCESS);
  EXPECT_EQ(id, 4);
  char16_t changed[] = u"Changed";
  EXPECT_EQ(str->SetString(str, list, id, "x-AMI", reinterpret_cast<EFI_STRING>(changed), nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get("en-US", id).second, u"Added");
  EXPECT_EQ(Get("x-AMI", id).second, u"Changed");
  // SetString gives EFI_NOT_FOUND both for an unknown ID and for a language outside the list,
  // unlike GetString's EFI_INVALID_LANGUAGE.
  EXPECT_EQ(str->SetString(str, list, 99, "en-US", reinterpret_cast<EFI_STRING>(changed), nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(str->SetString(str, list, id, "fr-FR", reinterpret_cast<EFI_STRING>(changed), nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(str->NewString(str, list, nullptr, "en-US", nullptr, reinterpret_cast<EFI_STRING>(text), nullptr),
            EFI_INVALID_PARAMETER);
  // The export carries the change: the x-AMI package now holds ID 4 too.
  const auto packages = Packages(Export(list));
  // Adding and changing strings leaves the number of packages at four: forms, two string packages
  // and end.
  EXPECT_EQ(packages.size(), 4u);
}

TEST_F(HiiProtocols, FirmwareListsComeAndGoAndABootStartsAfresh) {
  std::vector<uint8_t> bytes = Export(list);
  EFI_HII_HANDLE added = nullptr;
  // Firmware's exported list is fed back in as a new list.
  auto* header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(bytes.data());
  // Same GUID from another driver handle: a second list.
  EXPECT_EQ(db->NewPackageList(db, header, nullptr, &added), EFI_SUCCESS);
  EFI_HII_HANDLE again = nullptr;
  // Adding the same bytes a second time is refused, although the first copy was accepted.
  EXPECT_EQ(db->NewPackageList(db, header, nullptr, &again), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db->NewPackageList(db, nullptr, nullptr, &again), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db->NewPackageList(db, header, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The added list exports byte for byte like firmware's list.
  EXPECT_EQ(Export(added), bytes);

  // A package whose length is 0 is refused.
  std::vector<uint8_t> broken = bytes;
  // Bytes 20 to 22 are the low 24-bit length of the first package. Flipping byte 0 changes the
  // list GUID, so the refusal comes from the zero length and not from a repeated GUID.
  broken[20] = broken[21] = broken[22] = 0;
  broken[0] ^= 0xFF;  // another GUID
  EXPECT_EQ(db->NewPackageList(db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(broken.data()), nullptr, &again),
            EFI_INVALID_PARAMETER);

  UINTN length = 0;
  // Firmware's list plus the one added above both hold forms.
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_FORMS, nullptr, &length, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 2 * sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(db->RemovePackageList(db, added), EFI_SUCCESS);
  EXPECT_EQ(db->RemovePackageList(db, added), EFI_NOT_FOUND);

  // A list is added again before the boot ends. After a new core (2) starts a new boot, only the
  // description's list remains.
  EXPECT_EQ(db->NewPackageList(db, header, nullptr, &added), EFI_SUCCESS);
  machine->EndBoot();
  core = std::make_unique<krosim::DxeCore>(*machine, 2);
  machine->BeginBoot(*core);
  EFI_GUID dbGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
  // `db` came from the old core, so it is located again. `str` is not used after this point.
  ASSERT_EQ(core->BootServices()->LocateProtocol(&dbGuid, nullptr, reinterpret_cast<VOID**>(&db)), EFI_SUCCESS);
  length = 0;
  EXPECT_EQ(db->ListPackageLists(db, EFI_HII_PACKAGE_FORMS, nullptr, &length, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, sizeof(EFI_HII_HANDLE));
}

// Each row breaks the first package list. FromJson must throw MachineError, and the message must
// contain the JSON path of the faulty place.
TEST(HiiSection, DescriptionErrorsNameTheirPlace) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    const char* message;
  } cases[] = {
      {"unknown question type", [](json& l) { l["form_sets"][0]["forms"][0]["questions"] = {{{"type", "slider"}}}; },
       "/hii/package_lists/0/form_sets/0/forms/0/questions/0/type: expected checkbox"},
      {"text in another language", [](json& l) { l["form_sets"][0]["help"] = {{"de-DE", "Hilfe"}}; },
       "/hii/package_lists/0/form_sets/0/help/de-DE: \"de-DE\" is not one of the list's languages"},
      {"four class GUIDs", [](json& l) { l["form_sets"][0]["class_guids"] = json::array({"C0FFEE00-1234-4567-89AB-CDEF01234567", "C0FFEE00-1234-4567-89AB-CDEF01234567", "C0FFEE00-1234-4567-89AB-CDEF01234567", "C0FFEE00-1234-4567-89AB-CDEF01234567"}); },
       "/hii/package_lists/0/form_sets/0/class_guids: at most three class GUIDs"},
      {"size 3", [](json& l) { l["form_sets"][0]["forms"][0]["questions"] = {{{"type", "numeric"}, {"size", 3}}}; },
       "/hii/package_lists/0/form_sets/0/forms/0/questions/0/size: expected 1, 2, 4 or 8"},
      {"store name past an opcode",
       [](json& l) {
         // 101 name characters make the opcode 128 bytes. The opcode length field is 7 bits wide,
         // because the top bit is the scope flag seen in the forms bytes above.
         l["form_sets"][0]["varstores"] = {{{"type", "efi"}, {"id", 1}, {"guid", "C0FFEE00-1234-4567-89AB-CDEF01234567"},
                                            {"name", std::string(101, 'N')}}};
       },
       "/hii/package_lists/0/form_sets/0/varstores/0: the opcode would be 128 bytes (at most 127)"},
      {"same list GUID twice", [](json& l) { (void)l; }, "/hii/package_lists/1/guid: the package list GUID is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json d = krosim::Machine::DefaultDescription();
    d["hii"] = Section();
    c.change(d["hii"]["package_lists"][0]);
    // For this row the change does nothing; instead the list is appended as index 1 with the same
    // GUID.
    if (std::string(c.what) == "same list GUID twice") d["hii"]["package_lists"].push_back(d["hii"]["package_lists"][0]);
    try {
      krosim::Machine::FromJson(d);
      // Reaching this line means the description was accepted, which fails the row.
      ADD_FAILURE() << "accepted";
    } catch (const krosim::MachineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
