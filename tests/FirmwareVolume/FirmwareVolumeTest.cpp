// Firmware volumes from the machine description: the image bytes (checked by
// UEFIExtract when it is installed), the FV2 protocol read from firmware and
// from the host, and description errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FirmwareVolume2.h>

#include "Core/DxeCore.h"
#include "Core/VariableStore.h"
#include "Machine/FirmwareVolumes.h"
#include "Machine/Json.h"
#include "Machine/Machine.h"

using namespace krosim;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const EFI_GUID kFv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
// Vendor GUID under which the variables read after FvTestReader runs are looked up.
const EFI_GUID kResultGuid = {0x7d1e4c2a, 0x5b39, 0x4f60, {0x8a, 0x17, 0x2c, 0x9e, 0x61, 0x0b, 0xd4, 0x53}};
// GUID texts that are spliced into the JSON description and also compared verbatim with FormatGuid
// output.
const char* const kVolumeA = "9A6C2E11-3F0B-4D7A-8C55-1E2B3C4D5E6F";
const char* const kNamedFile = "0C6F1A52-8E21-47B3-9D44-712A5E03B89F";
const char* const kDriverFile = "5E1D7B90-2C44-4A18-B6E3-0F9A8C7D6E51";
const char* const kRawFile = "A1B2C3D4-0001-4E5F-8A9B-0C1D2E3F4A5B";
const char* const kArchiveFile = "544A6B22-B9B2-4143-A921-5D53089819CC";

// A bad text records a test failure and returns a zeroed GUID instead of stopping the test.
EFI_GUID G(const char* text) {
  EFI_GUID g{};
  EXPECT_TRUE(ParseGuidText(text, g)) << text;
  return g;
}

// The payload of the archive file, read from the source tree. A missing file gives an empty
// vector, which then fails the comparisons.
std::vector<uint8_t> SampleBytes() {
  std::ifstream in(std::string(KRO_TEST_DATA_DIR) + "/FirmwareVolume/sample.txt", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Volume A (named): a freeform file with UI, version and raw sections, a
// driver, a raw file. Volume B (unnamed): the archive file whose raw section
// sits inside a compression section and comes from a source-tree file.
json Volumes() {
  // Raw-string pieces with the GUID constants spliced in. The second volume has no guid and a
  // 512-byte block size, which the device-path test relies on.
  return json::parse(std::string(R"([
    {"name": "main", "guid": ")") + kVolumeA + R"(", "files": [
      {"guid": ")" + kNamedFile + R"(", "type": "freeform", "sections": [
        {"type": "ui", "text": "Kro Sample"},
        {"type": "version", "build": 7, "text": "1.0"},
        {"type": "raw", "data": "0102030405"}]},
      {"guid": ")" + kDriverFile + R"(", "type": "driver", "checksum": false, "sections": [
        {"type": "pe32"}, {"type": "ui", "text": "Drv"}]},
      {"guid": ")" + kRawFile + R"(", "type": "raw", "data": "deadbeef"}]},
    {"name": "content", "block_size": 512, "files": [
      {"guid": ")" + kArchiveFile + R"(", "sections": [
        {"type": "compression", "sections": [
          {"type": "raw", "file": "tests/FirmwareVolume/sample.txt"}]}]}]}
  ])");
}

// UTF-16 code units plus the terminator, in host byte order. For example, u"Drv" gives 8 bytes.
std::vector<uint8_t> Ucs2z(const std::u16string& s) {
  std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(s.c_str()),
                           reinterpret_cast<const uint8_t*>(s.c_str()) + 2 * (s.size() + 1));
  return out;
}

// A boot of a minimal host with the volumes published.
struct FvBoot : ::testing::Test {
  // handles[0] and handles[1] are taken as the main and content volumes, in description order, and
  // every test below relies on that order.
  void SetUp() override {
    machine = Machine::FromJson(json{{"firmware_volumes", Volumes()}}, "fv.json");
    core = std::make_unique<DxeCore>(*machine, 1);
    machine->BeginBoot(*core);
    handles = core->HandlesWith(kFv2Guid);
    ASSERT_EQ(handles.size(), 2u);
    a = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(core->HandleProtocol(handles[0], kFv2Guid));
    b = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(core->HandleProtocol(handles[1], kFv2Guid));
  }
  void TearDown() override {
    // SetUp can stop early at a failed assertion, so only a machine that was created is ended.
    if (machine) machine->EndBoot();
  }
  // Passes a null buffer so ReadSection allocates the output, copies it out, and frees it through
  // the boot services. auth starts at 1, so the check for 0 proves the call wrote it. An error
  // status gives an empty result.
  std::vector<uint8_t> Section(EFI_FIRMWARE_VOLUME2_PROTOCOL* fv, const char* file, uint8_t type, UINTN instance,
                               EFI_STATUS* status) {
    EFI_GUID name = G(file);
    VOID* buffer = nullptr;
    UINTN size = 0;
    UINT32 auth = 1;
    *status = fv->ReadSection(fv, &name, type, instance, &buffer, &size, &auth);
    if (EFI_ERROR(*status)) return {};
    std::vector<uint8_t> out(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
    core->BootServices()->FreePool(buffer);
    EXPECT_EQ(auth, 0u);
    return out;
  }

  std::unique_ptr<Machine> machine;
  std::unique_ptr<DxeCore> core;
  std::vector<EFI_HANDLE> handles;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* a = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* b = nullptr;
};

TEST_F(FvBoot, FirmwareReadsSectionsAndListsFiles) {
  EFI_STATUS entry = EFI_NOT_STARTED;
  // The firmware-side reader runs as its own image and reports through variables. On failure, the
  // core's log is printed.
  ASSERT_EQ(core->RunImage("FvTestReader", &entry), EFI_SUCCESS) << core->Log().Text();
  ASSERT_EQ(entry, EFI_SUCCESS) << core->Log().Text();
  VariableStore& vars = machine->Variables();

  const Variable* raw = vars.Find(u"FvRaw", kResultGuid);
  ASSERT_NE(raw, nullptr);
  // This raw section sits inside a compression section of volume B, so equality with the source
  // file shows it was decompressed on read.
  EXPECT_EQ(raw->data, SampleBytes());
  const Variable* ui = vars.Find(u"FvUi", kResultGuid);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->data, Ucs2z(u"Kro Sample"));

  // Every file of both volumes in order, pad files left out.
  struct Expected {
    const char* guid;
    uint8_t type;
    uint8_t volume;
  };
  const Expected expected[] = {{kNamedFile, EFI_FV_FILETYPE_FREEFORM, 0},
                               {kDriverFile, EFI_FV_FILETYPE_DRIVER, 0},
                               {kRawFile, EFI_FV_FILETYPE_RAW, 0},
                               {kArchiveFile, EFI_FV_FILETYPE_FREEFORM, 1}};
  // Each record is 24 bytes: the file GUID in bytes 0-15, the type at 20 and the volume index at
  // 21, as read below.
  const Variable* list = vars.Find(u"FvList", kResultGuid);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->data.size(), std::size(expected) * 24);
  for (size_t i = 0; i < std::size(expected); i++) {
    const uint8_t* rec = list->data.data() + 24 * i;
    EFI_GUID name;
    std::memcpy(&name, rec, 16);
    EXPECT_EQ(FormatGuid(name), expected[i].guid) << i;
    EXPECT_EQ(rec[20], expected[i].type) << i;
    EXPECT_EQ(rec[21], expected[i].volume) << i;
  }
  // Byte 16 of the third record carries the raw file's size, 4 for its four data bytes.
  EXPECT_EQ(list->data[2 * 24 + 16], 4) << "raw file size";
}

TEST_F(FvBoot, DevicePathsNameTheVolumes) {
  // A named volume gets a firmware-volume media node carrying its GUID, followed directly by the
  // end node.
  auto* named = static_cast<MEDIA_FW_VOL_DEVICE_PATH*>(core->HandleProtocol(handles[0], kDevicePathGuid));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->Header.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(named->Header.SubType, MEDIA_PIWG_FW_VOL_DP);
  EXPECT_EQ(FormatGuid(named->FvName), kVolumeA);
  EXPECT_EQ(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(named + 1)->Type, END_DEVICE_PATH_TYPE);

  // The unnamed volume is found by its memory range, which holds the volume.
  auto* mm = static_cast<MEMMAP_DEVICE_PATH*>(core->HandleProtocol(handles[1], kDevicePathGuid));
  ASSERT_NE(mm, nullptr);
  EXPECT_EQ(mm->Header.Type, HARDWARE_DEVICE_PATH);
  EXPECT_EQ(mm->Header.SubType, HW_MEMMAP_DP);
  // StartingAddress is a host address where the volume image sits, so its header is read in place.
  auto* fvh = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(mm->StartingAddress);
  EXPECT_EQ(fvh->Signature, EFI_FVH_SIGNATURE);
  // EndingAddress is inclusive, hence the +1. The length comes out as whole 512-byte blocks of the
  // content volume.
  EXPECT_EQ(mm->EndingAddress - mm->StartingAddress + 1, fvh->FvLength);
  EXPECT_EQ(fvh->FvLength % 512, 0u);
}

TEST_F(FvBoot, CallerBuffersAreFilledAndTruncated) {
  EFI_GUID name = G(kNamedFile);
  // The third byte is a sentinel: the 5-byte section must not be written past the 2 bytes the
  // caller offered.
  uint8_t small[3] = {0xEE, 0xEE, 0xEE};
  VOID* buffer = small;
  UINTN size = 2;
  UINT32 auth;
  // Raw section data is 5 bytes: a 2-byte buffer gets the first two and the full size.
  EXPECT_EQ(a->ReadSection(a, &name, EFI_SECTION_RAW, 0, &buffer, &size, &auth), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(small[0], 0x01);
  EXPECT_EQ(small[1], 0x02);
  EXPECT_EQ(small[2], 0xEE);

  uint8_t exact[5];
  buffer = exact;
  size = sizeof exact;
  // With room for all 5 bytes, the same call succeeds and fills the caller's buffer.
  EXPECT_EQ(a->ReadSection(a, &name, EFI_SECTION_RAW, 0, &buffer, &size, &auth), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(exact, exact + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // ReadFile with no buffer: size, type and attributes only.
  EFI_FV_FILETYPE type = 0;
  EFI_FV_FILE_ATTRIBUTES attributes = 0;
  size = 0;
  EFI_GUID raw = G(kRawFile);
  // A null buffer pointer asks only for metadata. The reported size is the file's 4 data bytes.
  EXPECT_EQ(a->ReadFile(a, &raw, nullptr, &size, &type, &attributes, &auth), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, EFI_FV_FILETYPE_RAW);
  EXPECT_TRUE(attributes & EFI_FV_FILE_ATTRIB_MEMORY_MAPPED);
  // A null *buffer, unlike a null buffer pointer, makes ReadFile allocate the data. The caller
  // then frees it through the boot services.
  buffer = nullptr;
  ASSERT_EQ(a->ReadFile(a, &raw, &buffer, &size, &type, &attributes, &auth), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(buffer, "\xde\xad\xbe\xef", 4), 0);
  core->BootServices()->FreePool(buffer);
}

TEST_F(FvBoot, SectionLookups) {
  struct Case {
    // Picks volume a or b for each case through this->*fv.
    EFI_FIRMWARE_VOLUME2_PROTOCOL* FvBoot::*fv;
    const char* file;
    uint8_t type;
    UINTN instance;
    EFI_STATUS status;
    std::vector<uint8_t> data;
  };
  // A version section's data is the 16-bit build number, low byte first, followed by the UCS-2
  // text with its terminator.
  std::vector<uint8_t> version = {7, 0};
  auto text = Ucs2z(u"1.0");
  version.insert(version.end(), text.begin(), text.end());
  // The pe32 section, described without data, is expected to read as 64 zero bytes that begin with
  // MZ.
  std::vector<uint8_t> pe(64, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  // Instance 1 of raw in the named file fails, because that file has a single raw section, which
  // is instance 0.
  const Case cases[] = {
      {&FvBoot::a, kNamedFile, EFI_SECTION_VERSION, 0, EFI_SUCCESS, version},
      {&FvBoot::a, kNamedFile, EFI_SECTION_RAW, 1, EFI_NOT_FOUND, {}},
      {&FvBoot::a, kDriverFile, EFI_SECTION_PE32, 0, EFI_SUCCESS, pe},
      {&FvBoot::a, kDriverFile, EFI_SECTION_USER_INTERFACE, 0, EFI_SUCCESS, Ucs2z(u"Drv")},
      {&FvBoot::a, kRawFile, EFI_SECTION_RAW, 0, EFI_NOT_FOUND, {}},      // raw files have no sections
      {&FvBoot::a, kArchiveFile, EFI_SECTION_RAW, 0, EFI_NOT_FOUND, {}},  // lives in the other volume
      {&FvBoot::b, kArchiveFile, EFI_SECTION_RAW, 0, EFI_SUCCESS, SampleBytes()},
  };
  for (const auto& c : cases) {
    EFI_STATUS status;
    auto data = Section(this->*c.fv, c.file, c.type, c.instance, &status);
    EXPECT_EQ(status, c.status) << c.file << " type " << int(c.type);
    EXPECT_EQ(data, c.data) << c.file << " type " << int(c.type);
  }
}

TEST_F(FvBoot, GetNextFileFiltersByTypeAndStaysAtTheEnd) {
  // The key buffer is KeySize bytes and is reused across calls, so each call continues where the
  // previous one stopped.
  std::vector<uint8_t> key(a->KeySize, 0);
  EFI_FV_FILETYPE type = EFI_FV_FILETYPE_DRIVER;
  EFI_GUID name;
  EFI_FV_FILE_ATTRIBUTES attributes;
  UINTN size;
  ASSERT_EQ(a->GetNextFile(a, key.data(), &type, &name, &attributes, &size), EFI_SUCCESS);
  EXPECT_EQ(FormatGuid(name), kDriverFile);
  EXPECT_EQ(type, EFI_FV_FILETYPE_DRIVER);
  // Once past the only driver, repeated calls keep returning EFI_NOT_FOUND instead of starting
  // over.
  for (int i = 0; i < 2; i++) {
    type = EFI_FV_FILETYPE_DRIVER;
    EXPECT_EQ(a->GetNextFile(a, key.data(), &type, &name, &attributes, &size), EFI_NOT_FOUND);
  }
  // With the key reset, an application filter still finds nothing, because volume a holds no
  // application file.
  std::fill(key.begin(), key.end(), 0);
  type = EFI_FV_FILETYPE_APPLICATION;
  EXPECT_EQ(a->GetNextFile(a, key.data(), &type, &name, &attributes, &size), EFI_NOT_FOUND);

  // The volume reports read but not write status, and WriteFile is refused even for zero files and
  // null data.
  EFI_FV_ATTRIBUTES fvAttributes = 0;
  EXPECT_EQ(a->GetVolumeAttributes(a, &fvAttributes), EFI_SUCCESS);
  EXPECT_TRUE(fvAttributes & EFI_FV2_READ_STATUS);
  EXPECT_FALSE(fvAttributes & EFI_FV2_WRITE_STATUS);
  EXPECT_EQ(a->WriteFile(a, 0, EFI_FV_RELIABLE_WRITE, nullptr), EFI_WRITE_PROTECTED);
}

// The image against an independent reader of the PI format.
TEST(FvImage, UefiExtractReadsTheVolume) {
  // Skipped rather than failed when the tool is absent.
  if (std::system("command -v UEFIExtract >/dev/null 2>&1") != 0) GTEST_SKIP() << "UEFIExtract (uefitool-cli) not installed";
  json volumes = Volumes();
  // The images are built straight from the description, with no machine or boot.
  auto images = FirmwareVolumes::Build(JsonAt(volumes, "/firmware_volumes", "fv.json"));
  ASSERT_EQ(images.size(), 2u);
  // The process id keeps concurrent runs from sharing a folder.
  fs::path dir = fs::temp_directory_path() / ("kro-fv-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Check {
    size_t volume;
    const char* file;
    std::vector<uint8_t> raw;
  };
  const Check checks[] = {{0, kNamedFile, {1, 2, 3, 4, 5}}, {1, kArchiveFile, SampleBytes()}};
  for (const auto& c : checks) {
    fs::path image = dir / ("fv" + std::to_string(c.volume) + ".bin");
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(images[c.volume].bytes.data()), images[c.volume].bytes.size());
    // The report lists the files; the messages name checksum and size faults.
    fs::path messages = dir / "messages.txt";
    std::string cmd = "cd '" + dir.string() + "' && UEFIExtract '" + image.string() + "' report >'" +
                      messages.string() + "' 2>&1";
    // The exit status is ignored; problems show up in the report and in the message lines checked
    // below.
    std::system(cmd.c_str());
    std::ifstream report(image.string() + ".report.txt");
    std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    // The report lists each file on a line with "-- " before its GUID.
    EXPECT_NE(text.find(std::string("-- ") + c.file), std::string::npos) << text;
    // Expected remarks: the PE32 placeholder, and a lone volume not being a
    // whole flash image. Anything else (checksums, sizes, states) is a fault.
    std::ifstream msgIn(messages);
    for (std::string line; std::getline(msgIn, line);) {
      // rfind(prefix, 0) == 0 tests that the line begins with the prefix.
      bool expected = line.rfind("parsePeImageSectionBody:", 0) == 0 || line.rfind("parseIntelImage:", 0) == 0 ||
                      line.rfind("parse: not a single Volume Top File", 0) == 0;
      EXPECT_TRUE(expected) << "volume " << c.volume << ": " << line;
    }
    // Extract the raw section body of the file.
    fs::path out = dir / ("raw" + std::to_string(c.volume));
    // Extracts only section bodies of the given type from the named file into out.
    cmd = "cd '" + dir.string() + "' && UEFIExtract '" + image.string() + "' " + c.file + " -o '" + out.string() +
          "' -m body -t 19 >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<uint8_t> body;
    // If several regular files appear, the last one visited is the one compared.
    for (auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file()) {
        std::ifstream in(e.path(), std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
    EXPECT_EQ(body, c.raw) << c.file;
  }
  fs::remove_all(dir);
}

TEST(FvDescription, ProblemsNameTheirPlace) {
  struct Case {
    const char* pointer;  // where to put the value, under the first volume
    const char* value;
    const char* message;  // part of the error
  };
  // Adding file to the raw section that already has data gives it both, so the error asks for one
  // of them. On the pe32 section, the named file must exist.
  const Case cases[] = {
      {"/files/0/guid", "\"nope\"", "/firmware_volumes/0/files/0/guid: expected a GUID"},
      {"/files/0/sections/0/type", "\"bogus\"", "/firmware_volumes/0/files/0/sections/0/type: unknown section type"},
      {"/files/2/sections", "[]", "/firmware_volumes/0/files/2/sections: a raw file has no sections"},
      {"/files/0/sections/2/file", "\"tests/FirmwareVolume/missing.bin\"", "/firmware_volumes/0/files/0/sections/2: give one of"},
      {"/files/1/sections/0/file", "\"tests/FirmwareVolume/missing.bin\"", "/files/1/sections/0/file: file \"tests/FirmwareVolume/missing.bin\" not found"},
      {"/files/0/sections/0/text", "7", "/firmware_volumes/0/files/0/sections/0/text: expected a string"},
      {"/files/1/guid", "\"0C6F1A52-8E21-47B3-9D44-712A5E03B89F\"", "/firmware_volumes/0/files/1/guid: two files named"},
      {"/block_size", "1000", "/firmware_volumes/0/block_size: a power of two"},
      {"/size", "16", "/firmware_volumes/0/size: too small for the files"},
      {"/files/0/sections/1", R"({"type": "compression", "compression_type": 1, "sections": []})", "only compression type 0"},
  };
  for (const auto& c : cases) {
    json d = {{"firmware_volumes", Volumes()}};
    // Each case edits a fresh description at its JSON pointer below the first volume, so only one
    // problem is present at a time.
    d["firmware_volumes"][0][json::json_pointer(c.pointer)] = json::parse(c.value);
    // A block size of 16 makes a size of 16 one whole block, so the expected complaint is that the
    // files do not fit.
    if (std::string(c.pointer) == "/size") d["firmware_volumes"][0]["block_size"] = 16;
    try {
      // Building the Machine is what checks the description, and acceptance fails the case.
      Machine m(d, "fv.json");
      ADD_FAILURE() << c.pointer << ": accepted";
    } catch (const MachineError& e) {
      // Only a substring of the message is checked: the JSON path and the kind of problem.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.pointer << ": " << e.what();
    }
  }
}

}  // namespace
