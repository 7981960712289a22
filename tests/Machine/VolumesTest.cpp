// Disk volumes: the file protocol's rules (open modes, names without case,
// positions, writes that never truncate, folders, GetInfo sizes, delete),
// block I/O arguments, the copy the firmware works on (state round trip,
// the description's folder never written).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

#include "Core/DxeCore.h"
#include "Machine/Machine.h"
#include "Machine/Volumes.h"

namespace fs = std::filesystem;
using krosim::Machine;
using nlohmann::json;

namespace {

const EFI_GUID kSfsGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
const EFI_GUID kBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
EFI_GUID gInfo = EFI_FILE_INFO_ID;
EFI_GUID gFsInfo = EFI_FILE_SYSTEM_INFO_ID;

std::string ReadHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteHost(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// A machine with one volume over a fresh folder: STATUS.TXT, CONFIG.TXT
// and SUB/INNER.BIN.
class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("kro-volume-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    WriteHost(folder_ / "STATUS.TXT", "S0Stat, Active\n");
    WriteHost(folder_ / "CONFIG.TXT", "0123456789");
    WriteHost(folder_ / "SUB" / "INNER.BIN", "inner");
    json d = Machine::DefaultDescription();
    d["volumes"] = json::array({{{"name", "sd"}, {"folder", folder_.string()}}});
    machine_ = Machine::FromJson(d);
    Boot();
  }
  void TearDown() override {
    EndBoot();
    fs::remove_all(folder_);
  }
  void Boot() {
    core_ = std::make_unique<krosim::DxeCore>(*machine_, ++boot_);
    machine_->BeginBoot(*core_);
    machine_->Volumes().Install(*core_);
    auto* sfs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(core_->FindProtocol(kSfsGuid));
    ASSERT_NE(sfs, nullptr);
    ASSERT_EQ(sfs->OpenVolume(sfs, &root_), EFI_SUCCESS);
  }
  void EndBoot() {
    if (!core_) return;
    machine_->EndBoot();
    core_.reset();
  }
  EFI_FILE_PROTOCOL* Open(const char16_t* name, UINT64 mode, EFI_STATUS expect = EFI_SUCCESS, UINT64 attr = 0) {
    EFI_FILE_PROTOCOL* f = nullptr;
    EXPECT_EQ(root_->Open(root_, &f, (CHAR16*)name, mode, attr), expect);
    return f;
  }
  std::string ReadAll(EFI_FILE_PROTOCOL* f) {
    char buf[256];
    UINTN n = sizeof buf;
    EXPECT_EQ(f->Read(f, &n, buf), EFI_SUCCESS);
    return std::string(buf, n);
  }

  static constexpr UINT64 R = EFI_FILE_MODE_READ, RW = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                          RWC = RW | EFI_FILE_MODE_CREATE;
  fs::path folder_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<krosim::DxeCore> core_;
  EFI_FILE_PROTOCOL* root_ = nullptr;
  int boot_ = 0;
};

TEST_F(VolumeTest, OpenModesNamesAndPaths) {
  struct Case {
    const char16_t* name;
    UINT64 mode;
    UINT64 attr;
    EFI_STATUS expect;
  } cases[] = {
      {u"\\status.txt", R, 0, EFI_SUCCESS},            // names compare without case
      {u"Sub\\inner.BIN", R, 0, EFI_SUCCESS},
      {u"SUB\\..\\STATUS.TXT", R, 0, EFI_SUCCESS},
      {u"\\SUB\\.\\INNER.BIN", RW, 0, EFI_SUCCESS},
      {u"..\\STATUS.TXT", R, 0, EFI_NOT_FOUND},        // nothing above the root
      {u"STATUS.TXT\\X", R, 0, EFI_NOT_FOUND},         // a file is no folder
      {u"MISSING.TXT", R, 0, EFI_NOT_FOUND},
      {u"MISSING.TXT", RW, 0, EFI_NOT_FOUND},          // not created without CREATE
      {u"NOPE\\NEW.TXT", RWC, 0, EFI_NOT_FOUND},       // only the last name is created
      {u"STATUS.TXT", EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER},
      {u"STATUS.TXT", R | EFI_FILE_MODE_CREATE, 0, EFI_INVALID_PARAMETER},
      {u"STATUS.TXT", 0, 0, EFI_INVALID_PARAMETER},
      {u"STATUS.TXT", R, 0x40, EFI_INVALID_PARAMETER},  // no such attribute
      {u"BAD*NAME.TXT", RWC, 0, EFI_INVALID_PARAMETER},
      {u"BAD:NAME.TXT", RWC, 0, EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EFI_FILE_PROTOCOL* f = nullptr;
    EXPECT_EQ(root_->Open(root_, &f, (CHAR16*)c.name, c.mode, c.attr), c.expect)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    if (c.expect == EFI_SUCCESS) EXPECT_EQ(f->Close(f), EFI_SUCCESS);
  }
  // A relative name from a file starts at the file's folder.
  EFI_FILE_PROTOCOL* inner = Open(u"SUB\\INNER.BIN", R);
  EFI_FILE_PROTOCOL* again = nullptr;
  EXPECT_EQ(inner->Open(inner, &again, (CHAR16*)u"inner.bin", R, 0), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(again), "inner");
  again->Close(again);
  inner->Close(inner);
  // A closed handle is refused, not used.
  EXPECT_EQ(inner->Close(inner), EFI_INVALID_PARAMETER);
}

TEST_F(VolumeTest, ReadWritePositionsAndInfo) {
  EFI_FILE_PROTOCOL* f = Open(u"config.txt", RW);
  // GetInfo: the size it needs first, then the stored name and sizes.
  UINTN size = 0;
  EXPECT_EQ(f->GetInfo(f, &gInfo, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, SIZE_OF_EFI_FILE_INFO + sizeof(u"CONFIG.TXT"));
  std::vector<uint8_t> buf(size);
  ASSERT_EQ(f->GetInfo(f, &gInfo, &size, buf.data()), EFI_SUCCESS);
  auto* info = reinterpret_cast<EFI_FILE_INFO*>(buf.data());
  EXPECT_EQ(info->FileSize, 10u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(info->FileName)), u"CONFIG.TXT");
  EXPECT_EQ(info->Attribute & EFI_FILE_DIRECTORY, 0u);

  // A write from the start keeps the bytes after it.
  UINTN n = 2;
  EXPECT_EQ(f->Write(f, &n, (void*)"AB"), EFI_SUCCESS);
  UINT64 pos = 0;
  EXPECT_EQ(f->GetPosition(f, &pos), EFI_SUCCESS);
  EXPECT_EQ(pos, 2u);
  // Past the end: the gap reads as zeros; the end position follows.
  EXPECT_EQ(f->SetPosition(f, 12), EFI_SUCCESS);
  n = 1;
  EXPECT_EQ(f->Write(f, &n, (void*)"Z"), EFI_SUCCESS);
  EXPECT_EQ(f->SetPosition(f, 0), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(f), std::string("AB23456789\0\0Z", 13));
  EXPECT_EQ(ReadAll(f), "");  // at the end: nothing, no error
  EXPECT_EQ(f->SetPosition(f, UINT64_MAX), EFI_SUCCESS);
  EXPECT_EQ(f->GetPosition(f, &pos), EFI_SUCCESS);
  EXPECT_EQ(pos, 13u);
  EXPECT_EQ(f->SetPosition(f, 20), EFI_SUCCESS);
  n = 4;
  char b[4];
  EXPECT_EQ(f->Read(f, &n, b), EFI_DEVICE_ERROR);  // past the end
  f->Close(f);

  // Read-only handles neither write nor delete (the delete closes).
  f = Open(u"STATUS.TXT", R);
  n = 1;
  EXPECT_EQ(f->Write(f, &n, (void*)"x"), EFI_ACCESS_DENIED);
  EXPECT_EQ(f->Flush(f), EFI_ACCESS_DENIED);
  EXPECT_EQ(f->Delete(f), EFI_WARN_DELETE_FAILURE);
  f = Open(u"STATUS.TXT", RW);
  EXPECT_EQ(f->Delete(f), EFI_SUCCESS);
  Open(u"STATUS.TXT", R, EFI_NOT_FOUND);

  // File-system information: the label is the volume's name.
  size = 0;
  EXPECT_EQ(root_->GetInfo(root_, &gFsInfo, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(u"sd"));
}

TEST_F(VolumeTest, FoldersListTheirEntriesAndRefuseByteAccess) {
  EFI_FILE_PROTOCOL* made = Open(u"NEWDIR", RWC, EFI_SUCCESS, EFI_FILE_DIRECTORY);
  EFI_FILE_PROTOCOL* file = nullptr;
  ASSERT_EQ(made->Open(made, &file, (CHAR16*)u"A.TXT", RWC, 0), EFI_SUCCESS);
  file->Close(file);
  UINTN n = 1;
  EXPECT_EQ(made->Write(made, &n, (void*)"x"), EFI_UNSUPPORTED);
  EXPECT_EQ(made->SetPosition(made, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(made->Delete(made), EFI_WARN_DELETE_FAILURE);  // not empty

  std::vector<std::u16string> names;
  alignas(8) uint8_t buf[512];
  for (;;) {
    n = 8;  // too small for any entry: the size comes back (0 at the end)
    const EFI_STATUS first = root_->Read(root_, &n, buf);
    if (first == EFI_SUCCESS && n == 0) break;
    ASSERT_EQ(first, EFI_BUFFER_TOO_SMALL);
    ASSERT_GT(n, SIZE_OF_EFI_FILE_INFO);
    ASSERT_EQ(root_->Read(root_, &n, buf), EFI_SUCCESS);
    auto* info = reinterpret_cast<EFI_FILE_INFO*>(buf);
    EXPECT_EQ(info->Size, n);
    names.push_back(reinterpret_cast<char16_t*>(info->FileName));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"CONFIG.TXT", u"STATUS.TXT", u"SUB", u"NEWDIR"}));
}

TEST_F(VolumeTest, TheFirmwareWorksOnACopyKeptInTheState) {
  EFI_FILE_PROTOCOL* f = Open(u"CONFIG.TXT", RW);
  UINTN n = 3;
  EXPECT_EQ(f->Write(f, &n, (void*)"Yes"), EFI_SUCCESS);
  f->Close(f);
  // A reset keeps the copy; the folder stays as it was.
  EndBoot();
  Boot();
  f = Open(u"CONFIG.TXT", R);
  EXPECT_EQ(ReadAll(f), "Yes3456789");
  f->Close(f);
  EXPECT_EQ(ReadHost(folder_ / "CONFIG.TXT"), "0123456789");

  // The state file brings the copy into a new machine; outputs show it.
  auto files = machine_->Volumes().SaveState();
  ASSERT_EQ(files.count("volume-sd.bin"), 1u);
  json d = Machine::DefaultDescription();
  d["volumes"] = json::array({{{"name", "sd"}, {"folder", folder_.string()}}});
  auto fresh = Machine::FromJson(d);
  fresh->Volumes().LoadState(files);
  const fs::path out = folder_.string() + "-out";
  fresh->Volumes().WriteOutputs(out.string());
  EXPECT_EQ(ReadHost(out / "sd" / "CONFIG.TXT"), "Yes3456789");
  EXPECT_EQ(ReadHost(out / "sd" / "SUB" / "INNER.BIN"), "inner");
  fs::remove_all(out);
  // A damaged state file is refused, naming it.
  files["volume-sd.bin"].resize(files["volume-sd.bin"].size() - 1);
  try {
    fresh->Volumes().LoadState(files);
    ADD_FAILURE() << "a cut state file was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("volume-sd.bin: ", 0), 0u) << e.what();
  }
}

TEST_F(VolumeTest, BlockIoDescribesARemovableMediumAndChecksArguments) {
  auto* bio = static_cast<EFI_BLOCK_IO_PROTOCOL*>(core_->FindProtocol(kBlockIoGuid));
  ASSERT_NE(bio, nullptr);
  EXPECT_TRUE(bio->Media->RemovableMedia);
  EXPECT_EQ(bio->Media->BlockSize, 512u);
  std::vector<uint8_t> buf(1024);
  EXPECT_EQ(bio->ReadBlocks(bio, bio->Media->MediaId, 0, 1024, buf.data()), EFI_SUCCESS);
  EXPECT_EQ(bio->ReadBlocks(bio, bio->Media->MediaId, 0, 100, buf.data()), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(bio->ReadBlocks(bio, bio->Media->MediaId + 1, 0, 512, buf.data()), EFI_MEDIA_CHANGED);
  EXPECT_EQ(bio->ReadBlocks(bio, bio->Media->MediaId, bio->Media->LastBlock, 1024, buf.data()),
            EFI_INVALID_PARAMETER);
}

}  // namespace
