// File store: the sorted list (insert, duplicates, removal, capacity, name
// limits, suffixes, lookups) and tar extraction of archives made by GNU tar
// in ustar and GNU formats and of hand-made headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "OrvikLibsFakes.h"

using namespace orviktest;
namespace fs = std::filesystem;

namespace {

class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRecords();
    live_ = LiveAllocations();
    gOrvikFileList = static_cast<ORVIK_FILE_ENTRY *>(AllocateZeroPool(ORVIK_FILE_LIST_MAX * sizeof(ORVIK_FILE_ENTRY)));
    gOrvikFileCount = 0;
  }
  void TearDown() override {
    OrvikFileStoreFree();
    EXPECT_EQ(gOrvikFileList, nullptr);
    EXPECT_EQ(gOrvikFileCount, 0u);
    EXPECT_EQ(LiveAllocations(), live_) << "pool blocks leaked";
  }
  // Adds a file whose data is a pool copy of Content.
  ORVIK_FILE_ENTRY *Add(const std::string &name, const std::string &content = "") {
    ORVIK_FILE_ENTRY *entry = nullptr;
    EXPECT_EQ(OrvikFileAdd(name.c_str(), &entry), EFI_SUCCESS) << name;
    if (entry == nullptr) return nullptr;
    entry->Size = content.size();
    entry->Data = static_cast<UINT8 *>(AllocateCopyPool(content.size(), content.data()));
    return entry;
  }
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (UINTN i = 0; i < gOrvikFileCount; ++i) names.push_back(gOrvikFileList[i].Name);
    return names;
  }
  static std::string Content(const ORVIK_FILE_ENTRY *entry) {
    return std::string(reinterpret_cast<const char *>(entry->Data), entry->Size);
  }
  int live_ = 0;
};

TEST_F(FileStoreTest, InsertKeepsByteWiseOrder) {
  std::vector<std::string> names = {"index.html", "js/app.js", "Index.txt", "a", "b", "_x", "bios_debug.txt",
                                    "BiosAttributeRegistry.txt", "early_vga_logo.bmp", "ab", "css/site.css",
                                    "z.Z", "\x7f", "0"};
  std::mt19937 rng(7);
  std::shuffle(names.begin(), names.end(), rng);
  for (auto &n : names) Add(n, "data of " + n);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Names(), sorted);
  EXPECT_EQ(gOrvikFileCount, names.size());
  for (auto &n : names) {
    ORVIK_FILE_ENTRY *entry = OrvikFileFind(n.c_str());
    ASSERT_NE(entry, nullptr) << n;
    EXPECT_EQ(Content(entry), "data of " + n);
  }
  EXPECT_EQ(OrvikFileFind("index.htm"), nullptr);
  EXPECT_EQ(OrvikFileFind("INDEX.HTML"), nullptr);
  EXPECT_EQ(OrvikFileFind("zz"), nullptr);
}

TEST_F(FileStoreTest, NewEntryIsZeroedAndNamed) {
  ORVIK_FILE_ENTRY *entry = nullptr;
  // Leave garbage in the slot the next insert takes.
  std::memset(&gOrvikFileList[0], 0xA5, sizeof(ORVIK_FILE_ENTRY));
  ASSERT_EQ(OrvikFileAdd("report.json", &entry), EFI_SUCCESS);
  ASSERT_EQ(entry, &gOrvikFileList[0]);
  EXPECT_EQ(entry->Size, 0u);
  EXPECT_EQ(entry->Data, nullptr);
  EXPECT_FALSE(entry->Static);
  EXPECT_FALSE(entry->HasGzip);
  EXPECT_EQ(entry->GzipData, nullptr);
  EXPECT_EQ(entry->GzipSize, 0u);
  EXPECT_STREQ(entry->Name, "report.json");
  EXPECT_STREQ(entry->Suffix, "json");
  EXPECT_EQ(std::string(entry->Name + 12, ORVIK_FILE_NAME_SIZE - 12), std::string(ORVIK_FILE_NAME_SIZE - 12, '\0'));
}

TEST_F(FileStoreTest, LeadingSlashesNameOneFile) {
  Add("js/app.js", "x");
  Add("//abs", "y");  // stored without its leading slashes
  EXPECT_EQ(Names(), (std::vector<std::string>{"abs", "js/app.js"}));
  for (const char *alias : {"js/app.js", "/js/app.js", "//js/app.js"}) {
    EXPECT_EQ(OrvikFileFind(alias), &gOrvikFileList[1]) << alias;
  }
  for (const char *alias : {"abs", "/abs", "///abs"}) {
    EXPECT_EQ(OrvikFileFind(alias), &gOrvikFileList[0]) << alias;
  }
  EXPECT_EQ(OrvikFileFind(nullptr), nullptr);
  // A name that is nothing but slashes (or nothing) names no file.
  ORVIK_FILE_ENTRY *entry = nullptr;
  for (const char *bad : {"", "/", "///"}) {
    EXPECT_EQ(OrvikFileAdd(bad, &entry), EFI_INVALID_PARAMETER) << bad;
  }
  EXPECT_EQ(gOrvikFileCount, 2u);
}

TEST_F(FileStoreTest, DuplicatesGoAfterTheExistingName) {
  Add("a.txt", "first");
  Add("b.txt", "other");
  Add("a.txt", "second");
  Add("a.txt", "third");
  ASSERT_EQ(Names(), (std::vector<std::string>{"a.txt", "a.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(Content(&gOrvikFileList[0]), "first");
  EXPECT_EQ(Content(&gOrvikFileList[1]), "second");
  EXPECT_EQ(Content(&gOrvikFileList[2]), "third");
  // Removing takes one of them; the others stay sorted.
  OrvikFileRemove("a.txt");
  OrvikFileRemove("a.txt");
  ASSERT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(FileStoreTest, UploadUnderAnExistingNameReplacesIt) {
  Add("index.html", "old");
  Add("upload.bin", "old upload");
  OrvikFileRemove("/upload.bin");
  Add("upload.bin", "new upload");
  EXPECT_EQ(Names(), (std::vector<std::string>{"index.html", "upload.bin"}));
  EXPECT_EQ(Content(OrvikFileFind("upload.bin")), "new upload");
}

TEST_F(FileStoreTest, RemoveMovesLaterEntriesDownAndClearsTheFreedSlot) {
  for (const char *n : {"a", "b", "c", "d"}) Add(n, n);
  OrvikFileRemove("b");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(Content(OrvikFileFind("d")), "d");
  ORVIK_FILE_ENTRY zero = {};
  EXPECT_EQ(std::memcmp(&gOrvikFileList[3], &zero, sizeof zero), 0);
  OrvikFileRemove("missing");
  EXPECT_EQ(gOrvikFileCount, 3u);
}

TEST_F(FileStoreTest, RemovingTheLastFileLeavesAnEmptyList) {
  Add("only.txt", "x");
  OrvikFileRemove("only.txt");
  EXPECT_EQ(gOrvikFileCount, 0u);
  for (const char *n : {"only.txt", "", "/", "a"}) EXPECT_EQ(OrvikFileFind(n), nullptr) << n;
  OrvikFileRemove("only.txt");
  EXPECT_EQ(gOrvikFileCount, 0u);
}

TEST_F(FileStoreTest, The4097thFileIsRefused) {
  char name[16];
  for (int i = 0; i < ORVIK_FILE_LIST_MAX; ++i) {
    std::snprintf(name, sizeof name, "f%05d", (i * 2477) % ORVIK_FILE_LIST_MAX);
    ORVIK_FILE_ENTRY *entry = nullptr;
    ASSERT_EQ(OrvikFileAdd(name, &entry), EFI_SUCCESS) << i;
  }
  ORVIK_FILE_ENTRY *entry = reinterpret_cast<ORVIK_FILE_ENTRY *>(1);
  EXPECT_EQ(OrvikFileAdd("zzz", &entry), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(OrvikFileAdd("a", &entry), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gOrvikFileCount, (UINTN)ORVIK_FILE_LIST_MAX);
  auto names = Names();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(OrvikFileFind("f04095"), nullptr);
  EXPECT_NE(OrvikFileFind("f00000"), nullptr);
  // After a removal there is room again.
  OrvikFileRemove("f01000");
  EXPECT_EQ(OrvikFileAdd("zzz", &entry), EFI_SUCCESS);
  EXPECT_EQ(&gOrvikFileList[ORVIK_FILE_LIST_MAX - 1], entry);
}

TEST_F(FileStoreTest, ArgumentsAndNameLength) {
  EXPECT_EQ(OrvikFileAdd("x", nullptr), EFI_INVALID_PARAMETER);
  ORVIK_FILE_ENTRY *entry = nullptr;
  EXPECT_EQ(OrvikFileAdd(nullptr, &entry), EFI_INVALID_PARAMETER);
  // 255 characters fit the Name field; 256 or more are refused so the
  // list never holds a cut name.
  const std::string longest(255, 'n');
  ASSERT_EQ(OrvikFileAdd(longest.c_str(), &entry), EFI_SUCCESS);
  EXPECT_EQ(std::string(entry->Name), longest);
  EXPECT_EQ(OrvikFileAdd(std::string(256, 'n').c_str(), &entry), EFI_INVALID_PARAMETER);
  EXPECT_EQ(OrvikFileAdd((std::string(300, 'a') + ".txt").c_str(), &entry), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gOrvikFileCount, 1u);
  EXPECT_NE(OrvikFileFind(longest.c_str()), nullptr);
  EXPECT_EQ(OrvikFileFind(std::string(256, 'n').c_str()), nullptr);
}

TEST_F(FileStoreTest, SuffixIsTheTextAfterTheLastDotUpTo7Characters) {
  const std::pair<const char *, const char *> cases[] = {
      {"index.html", "html"},   {"js/app.js", "js"},        {"archive.tar.gz", "gz"},  {"README", ""},
      {"trailing.", ""},        {".hidden", "hidden"},      {"f.1234567", "1234567"},  {"f.12345678", ""},
      {"v1.2/notes", "2/notes"}, {"a.b.longsuffix", ""},    {"photo.JPG", "JPG"},      {"x.toolong8", ""},
  };
  for (auto &[name, suffix] : cases) {
    ORVIK_FILE_ENTRY *entry = nullptr;
    ASSERT_EQ(OrvikFileAdd(name, &entry), EFI_SUCCESS);
    EXPECT_STREQ(entry->Suffix, suffix) << name;
  }
}

TEST_F(FileStoreTest, ReleaseKeepsDataHeldInPlace) {
  static UINT8 builtIn[] = "built-in";
  ORVIK_FILE_ENTRY *entry = nullptr;
  ASSERT_EQ(OrvikFileAdd("static.txt", &entry), EFI_SUCCESS);
  entry->Data = builtIn;
  entry->Size = sizeof builtIn;
  entry->Static = TRUE;
  entry->HasGzip = TRUE;
  entry->GzipData = static_cast<UINT8 *>(AllocatePool(10));
  entry->GzipSize = 10;
  int before = LiveAllocations();
  OrvikFileRelease(entry);
  EXPECT_EQ(LiveAllocations(), before - 1);  // only the gzip copy
  EXPECT_EQ(entry->Data, nullptr);
  EXPECT_EQ(entry->GzipData, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(builtIn)), "built-in");

  // Owned data and its gzip copy are both freed by Remove.
  entry = Add("owned.txt", "abc");
  entry->HasGzip = TRUE;
  entry->GzipData = static_cast<UINT8 *>(AllocatePool(10));
  before = LiveAllocations();
  OrvikFileRemove("owned.txt");
  EXPECT_EQ(LiveAllocations(), before - 2);
}

// ---------------------------------------------------------------------------
// Tar archives
// ---------------------------------------------------------------------------

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path &path, const std::string &data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

class TarTest : public FileStoreTest, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    FileStoreTest::SetUp();
    dir_ = fs::temp_directory_path() / ("orvik-tar-" + std::to_string(::getpid()) + "-" + GetParam());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "web" / "js");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    FileStoreTest::TearDown();
  }
  fs::path dir_;
};

TEST_P(TarTest, GnuTarArchiveYieldsTheTwoRegularFiles) {
  if (std::system("tar --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "GNU tar not available";
  // index.html exactly one block, app.js binary and not a block multiple.
  std::string index(512, 'h');
  index.replace(0, 6, "<html>");
  std::string app;
  std::mt19937 rng(11);
  for (int i = 0; i < 1500; ++i) app.push_back(static_cast<char>(rng()));
  WriteFile(dir_ / "web" / "index.html", index);
  WriteFile(dir_ / "web" / "js" / "app.js", app);
  std::string command = "tar -C '" + (dir_ / "web").string() + "' --format=" + GetParam() +
                        " --no-recursion -cf '" + (dir_ / "web.tar").string() + "' index.html ./js/app.js js/";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string archive = ReadFile(dir_ / "web.tar");
  ASSERT_GE(archive.size(), 512u * 6);

  ClearRecords();
  OrvikExtraceTarFile(reinterpret_cast<UINT8 *>(archive.data()), archive.size());
  ASSERT_EQ(Names(), (std::vector<std::string>{"index.html", "js/app.js"})) << AllLogs();
  EXPECT_EQ(Content(OrvikFileFind("index.html")), index);
  ORVIK_FILE_ENTRY *js = OrvikFileFind("/js/app.js");
  ASSERT_NE(js, nullptr);
  EXPECT_EQ(Content(js), app);
  EXPECT_FALSE(js->Static);
  EXPECT_FALSE(js->HasGzip);
  EXPECT_STREQ(js->Suffix, "js");
  OrvikContentTypeSort();  // as at start-up
  EXPECT_STREQ(OrvikGetContentType(js->Suffix), "application/x-javascript");
  // The data is a copy, not a pointer into the archive.
  EXPECT_FALSE(js->Data >= reinterpret_cast<UINT8 *>(archive.data()) &&
               js->Data < reinterpret_cast<UINT8 *>(archive.data()) + archive.size());

  char start[128];
  std::snprintf(start, sizeof start, "[TCE] OrvikExtraceTarFile start %llX %u ...\r\n",
                (unsigned long long)(uintptr_t)archive.data(), (unsigned)archive.size());
  ASSERT_EQ(gLogs.size(), 3u);
  EXPECT_EQ(gLogs[0], start);
  EXPECT_EQ(gLogs[1], "[TCE] Create File index.html size:512\r\n");
  EXPECT_EQ(gLogs[2], "[TCE] Create File js/app.js size:1500\r\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, TarTest, ::testing::Values("ustar", "gnu"));

// A hand-made tar header.
struct Member {
  std::string name;
  char type = '0';
  std::string data;
  std::string sizeField;  // empty: "%011o"
  std::string magic = std::string("ustar\0" "00", 8);
};

std::string MakeArchive(const std::vector<Member> &members, int endBlocks = 2) {
  std::string out;
  for (auto &m : members) {
    std::string header(512, '\0');
    std::memcpy(header.data(), m.name.data(), std::min<size_t>(m.name.size(), 100));
    std::memcpy(header.data() + 100, "0000644", 7);
    char size[16];
    std::snprintf(size, sizeof size, "%011o", (unsigned)m.data.size());
    std::string field = m.sizeField.empty() ? std::string(size) : m.sizeField;
    std::memcpy(header.data() + 124, field.data(), std::min<size_t>(field.size(), 12));
    header[156] = m.type;
    std::memcpy(header.data() + 257, m.magic.data(), m.magic.size());
    out += header;
    out += m.data;
    out.append((512 - m.data.size() % 512) % 512, '\0');
  }
  out.append(512 * endBlocks, '\0');
  return out;
}

TEST_F(FileStoreTest, TarNamesSizesAndTypes) {
  std::string archive = MakeArchive({
      {"/abs.txt", '0', "absolute"},
      {"./dot.txt", '0', "dot"},
      {".hidden", '0', "hidden"},
      {"../up.txt", '0', "up"},
      {"dir/", '5', ""},
      {"link", '2', ""},
      {"empty", '0', ""},
      {"spaced", '0', "0123456789", " 0 0 1 2 \0", },      // octal 12 with spaces skipped
      {"junk", '0', std::string(9, 'j'), "11x\0" "777"},  // digits after the NUL do not count
      {std::string(100, 'L'), '0', "long"},               // name field without a NUL
      {"last.txt", '0', "last"},
  });
  OrvikExtraceTarFile(reinterpret_cast<UINT8 *>(archive.data()), archive.size());
  auto names = Names();
  EXPECT_EQ(names, (std::vector<std::string>{"../up.txt", ".hidden", std::string(100, 'L'), "abs.txt", "dot.txt",
                                             "empty", "junk", "last.txt", "spaced"}));
  EXPECT_EQ(Content(OrvikFileFind("abs.txt")), "absolute");
  EXPECT_EQ(Content(OrvikFileFind("spaced")), "0123456789");
  EXPECT_EQ(Content(OrvikFileFind("junk")), std::string(9, 'j'));
  EXPECT_EQ(OrvikFileFind("empty")->Size, 0u);
  EXPECT_EQ(Content(OrvikFileFind("last.txt")), "last");
}

TEST_F(FileStoreTest, TarWalkStopsAtABlockWithoutTheMagic) {
  std::string archive = MakeArchive({{"one", '0', "1"}, {"bad", '0', "2", "", "ustaR"}, {"three", '0', "3"}});
  OrvikExtraceTarFile(reinterpret_cast<UINT8 *>(archive.data()), archive.size());
  EXPECT_EQ(Names(), (std::vector<std::string>{"one"}));
}

TEST_F(FileStoreTest, TarGnuLongNameRecordEndsTheWalk) {
  // A GNU long-name record ('L') advances one block only: its data block has
  // no magic, which ends the walk.
  std::string archive = MakeArchive({{"before", '0', "b"},
                                     {"././@LongLink", 'L', std::string(120, 'n') + '\0', "", "ustar  \0"},
                                     {"after", '0', "a"}});
  OrvikExtraceTarFile(reinterpret_cast<UINT8 *>(archive.data()), archive.size());
  EXPECT_EQ(Names(), (std::vector<std::string>{"before"}));
}

TEST_F(FileStoreTest, TruncatedArchivesAreNotReadPastTheirEnd) {
  std::string archive = MakeArchive({{"a", '0', "first"}, {"b", '0', std::string(2000, 'b')}}, 0);
  // Cut inside b's data, inside b's header, and to nothing.
  for (size_t length : {archive.size() - 100, size_t(1024 + 300), size_t(1000), size_t(0)}) {
    std::vector<UINT8> exact(archive.begin(), archive.begin() + length);  // sanitizer sees overreads
    OrvikExtraceTarFile(exact.empty() ? nullptr : exact.data(), exact.size());
    EXPECT_EQ(OrvikFileFind("b"), nullptr) << length;
    for (UINTN i = gOrvikFileCount; i > 0; --i) OrvikFileRemove(gOrvikFileList[i - 1].Name);
  }
}

TEST_F(FileStoreTest, TarFileThatCannotBeAllocatedIsDropped) {
  std::string archive = MakeArchive({{"a", '0', "1"}, {"b", '0', "2"}});
  FailAllocation(1);  // a's data succeeds, b's fails
  OrvikExtraceTarFile(reinterpret_cast<UINT8 *>(archive.data()), archive.size());
  EXPECT_EQ(Names(), (std::vector<std::string>{"a"}));
}

}  // namespace
