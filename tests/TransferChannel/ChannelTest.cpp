// Frames through the frame buffer: golden bytes, pushes, downloads, queries,
// batches, commands 1 and 7, request checks and injected faults.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ChannelClient.h"
#include "Machine/Decompress.h"

namespace {

using namespace chantest;
using krosim::BmcChannel;
using krosim::ChannelFault;
namespace ch = krosim::channel;
namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const std::string& rel) {
  std::ifstream in(std::string(KRO_TEST_DATA_DIR) + "/" + rel, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(krosim::Machine::DefaultDescription()); }
  void Make(nlohmann::json d) {
    client_.reset();
    machine_ = krosim::Machine::FromJson(d, "test.json");
    client_ = std::make_unique<Client>(*machine_);
  }
  BmcChannel& Chan() { return *machine_->Channel(); }
  Reply Push(const std::string& name, uint32_t total, uint32_t offset, const std::vector<uint8_t>& chunk,
             uint32_t type = 0) {
    Params p;
    p.Name(name).U32(0x80, type).U32(0x84, total).U32(0x88, offset).U32(0x8C, uint32_t(chunk.size()))
        .U32(0x90, total > ch::kMaxData ? 1 : 0);
    return client_->Exchange(ch::kCmdPush, p, chunk);
  }
  Reply Download(const std::string& name, uint32_t offset, uint32_t max) {
    return client_->Exchange(ch::kCmdDownload, Params().Name(name).U32(0x80, offset).U32(0x84, max));
  }

  std::unique_ptr<krosim::Machine> machine_;
  std::unique_ptr<Client> client_;
};

TEST_F(ChannelTest, QueryReplyMatchesGoldenBytes) {
  Reply r = client_->Exchange(ch::kCmdQuery, Params().Name("bios_logo_early.bmp", 200));
  ASSERT_EQ(r.status, 0u);
  Client::ExpectGoodReply(r, ch::kCmdQuery);
  // Header after the CRC: "vgad", command 4, version 1, result 0, flags 1,
  // no data, data CRC 0, reserved; params Found 1, Value = 1590 bytes.
  const std::vector<uint8_t> golden = {
      0x76, 0x67, 0x61, 0x64, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x36, 0x06, 0x00, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(r.header.begin() + 4, r.header.begin() + 4 + golden.size()), golden);
  for (size_t i = 0x28; i < 256; ++i) ASSERT_EQ(r.header[i], 0) << "byte " << i;

  Reply none = client_->Exchange(ch::kCmdQuery, Params().Name("nothing.json", 200));
  EXPECT_EQ(none.Result(), 0u);
  EXPECT_EQ(none.Param32(0), 0u) << "not found";
  Chan().SetQueryValue("nothing.json", -7);
  Reply set = client_->Exchange(ch::kCmdQuery, Params().Name("nothing.json", 200));
  EXPECT_EQ(set.Param32(0), 1u);
  EXPECT_EQ(int32_t(set.Param32(4)), -7);
}

// The BMC's frame CRC against zlib's: every length to 300 and every start
// within a block (the short path, the 64-byte folding steps and their
// tails), and a whole frame.
TEST(ChannelCrc, MatchesZlib) {
  const std::vector<uint8_t> data = Pattern(ch::kMaxData + 64, 21);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {4095u, 65599u, unsigned(ch::kMaxData)}) lengths.push_back(n);
  for (size_t n : lengths) {
    for (size_t off = 0; off < 16; ++off) {
      ASSERT_EQ(ch::Crc32(data.data() + off, n), uint32_t(crc32_z(0, data.data() + off, n)))
          << "length " << n << " offset " << off;
    }
  }
}

TEST_F(ChannelTest, PushReassemblesChunksByOffset) {
  const std::vector<uint8_t> file = Pattern(0x2800, 1);
  auto part = [&](uint32_t off, uint32_t n) {
    return std::vector<uint8_t>(file.begin() + off, file.begin() + off + n);
  };
  // Out of order, overlapping, a repeated chunk: complete only when every byte came.
  EXPECT_EQ(Push("push_X.json", 0x2800, 0x1000, part(0x1000, 0x1000)).Result(), 0u);
  EXPECT_EQ(Push("push_X.json", 0x2800, 0x2000, part(0x2000, 0x800)).Result(), 0u);
  EXPECT_EQ(Chan().File("push_X.json"), nullptr);
  EXPECT_EQ(Push("push_X.json", 0x2800, 0x1800, part(0x1800, 0x800)).Result(), 0u);
  EXPECT_EQ(Chan().File("push_X.json"), nullptr);
  EXPECT_EQ(Push("push_X.json", 0x2800, 0x0, part(0, 0x1100)).Result(), 0u);
  const krosim::ChannelFile* f = Chan().File("push_X.json");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->data, file);
  EXPECT_EQ(f->chunks, 4);

  // One chunk of exactly 0xFFF00, two of 0xFFF01 (Split 1), and a 5 MiB file.
  const std::vector<uint8_t> one = Pattern(0xFFF00, 2), two = Pattern(0xFFF01, 3), big = Pattern(5 << 20, 4);
  EXPECT_EQ(Push("one", 0xFFF00, 0, one).Result(), 0u);
  EXPECT_EQ(Push("two", 0xFFF01, 0, std::vector<uint8_t>(two.begin(), two.begin() + 0xFFF00)).Result(), 0u);
  EXPECT_EQ(Push("two", 0xFFF01, 0xFFF00, {two.back()}).Result(), 0u);
  for (uint32_t off = 0; off < big.size(); off += ch::kMaxData) {
    uint32_t n = std::min<uint32_t>(ch::kMaxData, uint32_t(big.size()) - off);
    ASSERT_EQ(Push("push_lastlog1.data", uint32_t(big.size()), off,
                   std::vector<uint8_t>(big.begin() + off, big.begin() + off + n), 1).Result(), 0u);
  }
  EXPECT_EQ(Chan().File("one")->split, false);
  EXPECT_EQ(Chan().File("two")->split, true);
  EXPECT_EQ(Chan().File("two")->data, two);
  EXPECT_EQ(Chan().File("push_lastlog1.data")->type, 1u);

  const fs::path dir = fs::temp_directory_path() / ("kro-chan-" + std::to_string(::getpid()));
  Chan().WriteOutputs(dir.string());
  std::ifstream in(dir / "files" / "push_lastlog1.data", std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), big);
  fs::remove_all(dir);
}

// A name pushed again: the complete file stays served until the new push
// is whole, then the new bytes replace it, whatever sizes come in turn.
TEST_F(ChannelTest, PushedAgainReplacesTheFileOnlyWhenWhole) {
  const std::vector<uint8_t> v1 = Pattern(0x3000, 11), v2 = Pattern(0x1800, 12), v3 = Pattern(0x2C00, 13),
                             v4 = Pattern(0x100, 14);
  ASSERT_EQ(Push("log", 0x3000, 0, v1).Result(), 0u);
  for (const std::vector<uint8_t>* next : {&v2, &v3, &v4}) {
    const std::vector<uint8_t> before = Chan().File("log")->data;
    const uint32_t total = uint32_t(next->size()), half = total / 2;
    ASSERT_EQ(Push("log", total, half, std::vector<uint8_t>(next->begin() + half, next->end())).Result(), 0u);
    EXPECT_EQ(Chan().File("log")->data, before);
    EXPECT_EQ(Download("log", 0, 0x10000).data, before);
    ASSERT_EQ(Push("log", total, 0, std::vector<uint8_t>(next->begin(), next->begin() + half)).Result(), 0u);
    EXPECT_EQ(Chan().File("log")->data, *next);
  }
}

TEST_F(ChannelTest, PushParameterErrors) {
  struct Case { const char* what; std::string name; uint32_t total, offset; size_t chunk; uint32_t chunkField; };
  const Case cases[] = {
      {"empty name", "", 4, 0, 4, 4},
      {"chunk past the total", "a", 4, 2, 4, 4},
      {"chunk length differs from data", "b", 8, 0, 4, 8},
  };
  for (const Case& c : cases) {
    Params p;
    p.Name(c.name).U32(0x84, c.total).U32(0x88, c.offset).U32(0x8C, c.chunkField);
    Reply r = client_->Exchange(ch::kCmdPush, p, Pattern(c.chunk, 9));
    EXPECT_EQ(r.Result(), ch::kResultBadParams) << c.what;
  }
  EXPECT_TRUE(Chan().Files().empty());
}

TEST_F(ChannelTest, DownloadInChunksWithResultCodes) {
  const std::vector<uint8_t> file = Pattern(0xFFEFC + 0xFFF00 + 17, 5);
  Chan().SetDownload("big.bin", file);
  Reply r0 = Download("big.bin", 0, 0xFFEFC);
  Client::ExpectGoodReply(r0, ch::kCmdDownload);
  EXPECT_EQ(r0.Result(), ch::kResultOk);
  EXPECT_EQ(r0.Param32(0), file.size());
  ASSERT_EQ(r0.data.size(), 0xFFEFCu);
  Reply r1 = Download("big.bin", 0xFFEFC, 0xFFF00);
  EXPECT_EQ(r1.Result(), ch::kResultOk);
  EXPECT_EQ(r1.data.size(), 0xFFF00u);
  Reply r2 = Download("big.bin", 0xFFEFC + 0xFFF00, 0xFFF00);
  EXPECT_EQ(r2.Result(), ch::kResultLastChunk);
  EXPECT_EQ(r2.data.size(), 17u);
  std::vector<uint8_t> all = r0.data;
  all.insert(all.end(), r1.data.begin(), r1.data.end());
  all.insert(all.end(), r2.data.begin(), r2.data.end());
  EXPECT_EQ(all, file);

  EXPECT_EQ(Download("missing.bmp", 0, 0xFFEFC).Result(), ch::kResultNoFile);
  EXPECT_EQ(Download("big.bin", uint32_t(file.size()) + 1, 16).Result(), ch::kResultBadParams);
}

TEST_F(ChannelTest, LogosInThreeEncodings) {
  // Plain bitmap.
  Reply early = Download("bios_logo_early.bmp", 0, 0xFFEFC);
  EXPECT_EQ(early.Result(), ch::kResultLastChunk);
  EXPECT_EQ(early.data, ReadFile("data/logos/logo-early.bmp"));
  EXPECT_EQ(early.data[0], 'B');

  // gzip: zlib inflates it to the bitmap.
  Reply post = Download("bios_logo_post.bmp", 0, 0xFFEFC);
  ASSERT_EQ(post.data.size() >= 2 && post.data[0] == 0x1F && post.data[1] == 0x8B, true);
  std::vector<uint8_t> out(1 << 16);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  z.next_in = post.data.data();
  z.avail_in = uInt(post.data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(out, ReadFile("data/logos/logo-post.bmp"));

  // UEFI compression: the simulator's decompress protocol unpacks it.
  Reply quiet = Download("bios_logo_quiet.bmp", 0, 0xFFEFC);
  EFI_DECOMPRESS_PROTOCOL* dp = krosim::DecompressProtocol();
  UINT32 dst = 0, scratch = 0;
  ASSERT_EQ(dp->GetInfo(dp, quiet.data.data(), UINT32(quiet.data.size()), &dst, &scratch), EFI_SUCCESS);
  std::vector<uint8_t> bmp(dst), work(scratch);
  ASSERT_EQ(dp->Decompress(dp, quiet.data.data(), UINT32(quiet.data.size()), bmp.data(), dst, work.data(), scratch),
            EFI_SUCCESS);
  EXPECT_EQ(bmp, ReadFile("data/logos/logo-quiet.bmp"));
}

TEST_F(ChannelTest, RequestChecks) {
  struct Case { const char* what; int corrupt; uint16_t cmd; uint32_t result; };
  const Case cases[] = {
      {"header CRC", 0, ch::kCmdQuery, ch::kResultBadHeaderCrc},
      {"signature", 4, ch::kCmdQuery, ch::kResultBadSignature},
      {"data CRC", 0x18, ch::kCmdQuery, ch::kResultBadDataCrc},
      {"command 5", -1, 5, ch::kResultBadCommand},
      {"command 0", -1, 0, ch::kResultBadCommand},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = BuildFrame(c.cmd, Params().Name("bios_logo_early.bmp", 200), {1, 2, 3, 4});
    if (c.corrupt >= 0) {
      f[c.corrupt] ^= 0x40;
      if (c.corrupt != 0) Put32(&f[0], ZCrc(&f[4], 252));  // only the named field is wrong
    }
    client_->WriteFrame(f);
    ASSERT_EQ(client_->Trigger(), 0u) << c.what;
    Reply r = client_->ReadReply();
    Client::ExpectGoodReply(r, c.cmd);
    EXPECT_EQ(r.Result(), c.result) << c.what;
  }
}

TEST_F(ChannelTest, InjectedFaults) {
  using K = ChannelFault::Kind;
  // A fault on another command leaves queries alone.
  Chan().AddFault({ch::kCmdPush, K::HeaderCrc, 0, -1});
  Reply clean = client_->Exchange(ch::kCmdQuery, Params().Name("x", 200));
  Client::ExpectGoodReply(clean, ch::kCmdQuery);
  Chan().ClearFaults();

  Chan().AddFault({ch::kCmdQuery, K::HeaderCrc, 0, 1});
  Reply h = client_->Exchange(ch::kCmdQuery, Params().Name("x", 200));
  EXPECT_NE(Get32(h.header, 0), ZCrc(&h.header[4], 252));
  Client::ExpectGoodReply(client_->Exchange(ch::kCmdQuery, Params().Name("x", 200)), ch::kCmdQuery);

  Chan().AddFault({std::nullopt, K::Signature, 0, 1});
  Reply s = client_->Exchange(ch::kCmdQuery, Params().Name("x", 200));
  EXPECT_EQ(Get32(s.header, 0), ZCrc(&s.header[4], 252)) << "only the signature is wrong";
  EXPECT_NE(Get32(s.header, 4), ch::kSignature);

  Chan().AddFault({ch::kCmdDownload, K::DataCrc, 0, 1});
  Reply d = Download("bios_logo_early.bmp", 0, 0xFFEFC);
  EXPECT_EQ(Get32(d.header, 0), ZCrc(&d.header[4], 252));
  EXPECT_NE(Get32(d.header, 0x18), ZCrc(d.data.data(), d.data.size()));

  Chan().AddFault({ch::kCmdPush, K::Result, 0x33, 1});
  EXPECT_EQ(Push("p", 1, 0, {7}).Result(), 0x33u);
  EXPECT_EQ(Chan().File("p"), nullptr) << "a faulted command is not carried out";
  EXPECT_EQ(Push("p", 1, 0, {7}).Result(), 0u);

  // The trigger fails twice (completion code 0xC0: EFI_DEVICE_ERROR), then works.
  Chan().AddFault({ch::kCmdQuery, K::TriggerFail, 0, 2});
  std::vector<uint8_t> f = BuildFrame(ch::kCmdQuery, Params().Name("x", 200), {});
  client_->WriteFrame(f);
  EXPECT_EQ(client_->Trigger(), EFI_DEVICE_ERROR);
  EXPECT_EQ(client_->Trigger(), EFI_DEVICE_ERROR);
  EXPECT_EQ(client_->Trigger(), 0u);
  EXPECT_EQ(machine_->Bmc().Records().back().cc, 0);
  EXPECT_EQ(machine_->Bmc().Records()[machine_->Bmc().Records().size() - 2].cc, ch::kTriggerFailCc);
}

// Faults that make a reply answer something else than the request: none at
// all (the read area keeps the last reply), another command echoed, a reply
// parameter or the reply's length changed (header CRC consistent), also
// from the description.
TEST_F(ChannelTest, RepliesThatDoNotAnswerTheRequest) {
  nlohmann::json d = krosim::Machine::DefaultDescription();
  d["transfer_channel"] = {{"faults", nlohmann::json::array({
                                          {{"command", 4}, {"no_reply", true}, {"count", 1}},
                                          {{"command", 4}, {"reply_command", 2}, {"count", 1}},
                                          {{"command", 6}, {"reply_param", {{"offset", 0}, {"value", 1}}}},
                                          {{"command", 6}, {"reply_data_size", 2}},
                                      })}};
  Make(d);
  Reply push = Push("p", 1, 0, {7});
  Client::ExpectGoodReply(push, ch::kCmdPush);
  Reply none = client_->Exchange(ch::kCmdQuery, Params().Name("p", 200));
  EXPECT_EQ(none.status, 0u) << "the trigger itself succeeds";
  EXPECT_EQ(none.header, push.header) << "the push reply is still there";
  Reply echo = client_->Exchange(ch::kCmdQuery, Params().Name("p", 200));
  EXPECT_EQ(Get32(echo.header, 0), ZCrc(&echo.header[4], 252));
  EXPECT_EQ(echo.header[8] | echo.header[9] << 8, ch::kCmdDownload);
  Client::ExpectGoodReply(client_->Exchange(ch::kCmdQuery, Params().Name("p", 200)), ch::kCmdQuery);

  // Three chassis-status records (NetFn 0x00, command 0x01): ReplyCount
  // says 1, two bytes of reply data arrive.
  std::vector<uint8_t> records(3 * 4, 0);
  Reply batch = client_->Exchange(ch::kCmdBatch, Params().U32(0, 4).U32(4, 3).U8(8, 0x00).U8(9, 0x01), records);
  Client::ExpectGoodReply(batch, ch::kCmdBatch);
  EXPECT_EQ(batch.Param32(0), 1u);
  EXPECT_EQ(batch.data.size(), 2u);

  for (const char* bad : {R"({"no_reply": false})", R"({"reply_param": {"offset": 224, "value": 1}})",
                          R"({"reply_param": {"offset": 0}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_ANY_THROW(ChannelFault::FromJson(nlohmann::json::parse(bad), "/f"));
  }
}

// Download faults: what the BMC's reply says against what it carries.
TEST_F(ChannelTest, DownloadFaultsRunPastOrMisstateTheFileSize) {
  using K = ChannelFault::Kind;
  const std::vector<uint8_t> file = Pattern(1000, 9);
  Chan().SetDownload("f.bin", file);
  Chan().SetDownload("g.bin", file);
  struct Case {
    const char* what;
    ChannelFault fault;
    uint32_t offset, max;
    uint32_t result, size, length;  // expected reply: result, FileSize, DataLength
  };
  const Case cases[] = {
      {"the last chunk runs 4 bytes past the end", {ch::kCmdDownload, K::DownloadOverrun, 0, -1, 4}, 0, 0xFFEFC,
       ch::kResultLastChunk, 1000, 1004},
      {"a chunk before the end is left alone", {ch::kCmdDownload, K::DownloadOverrun, 0, -1, 4}, 0, 600,
       ch::kResultOk, 1000, 600},
      {"the tail from an offset runs past too", {ch::kCmdDownload, K::DownloadOverrun, 0, -1, 16}, 600, 0xFFF00,
       ch::kResultLastChunk, 1000, 416},
      {"a smaller size is announced", {ch::kCmdDownload, K::DownloadSize, 0, -1, 999}, 0, 0xFFEFC,
       ch::kResultLastChunk, 999, 1000},
      {"a larger size is announced", {ch::kCmdDownload, K::DownloadSize, 0, -1, 0x200000}, 0, 0xFFEFC,
       ch::kResultLastChunk, 0x200000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chan().ClearFaults();
    Chan().AddFault(c.fault);
    Reply r = Download("f.bin", c.offset, c.max);
    Client::ExpectGoodReply(r, ch::kCmdDownload);
    EXPECT_EQ(r.Result(), c.result);
    EXPECT_EQ(r.Param32(0), c.size);
    ASSERT_EQ(r.data.size(), c.length);
    const size_t real = std::min<size_t>(c.length, file.size() - c.offset);
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.begin() + real, file.begin() + c.offset)) << "the file's bytes first";
    EXPECT_TRUE(std::all_of(r.data.begin() + real, r.data.end(), [](uint8_t b) { return b == 0xEE; }));
  }

  // "file" and "count" narrow a fault; misses of other files cost no count.
  Chan().ClearFaults();
  ChannelFault one{ch::kCmdDownload, K::DownloadSize, 0, 1, 5};
  one.file = "g.bin";
  Chan().AddFault(one);
  EXPECT_EQ(Download("f.bin", 0, 0xFFEFC).Param32(0), 1000u);
  EXPECT_EQ(Download("g.bin", 0, 0xFFEFC).Param32(0), 5u);
  EXPECT_EQ(Download("g.bin", 0, 0xFFEFC).Param32(0), 1000u);
  // A download that is not carried out (no such file) is not touched.
  Chan().AddFault({ch::kCmdDownload, K::DownloadOverrun, 0, -1, 8});
  Reply none = Download("nothing.bin", 0, 0xFFEFC);
  EXPECT_EQ(none.Result(), ch::kResultNoFile);
  EXPECT_TRUE(none.data.empty());
}

TEST_F(ChannelTest, BatchRunsThroughTheHandlerTable) {
  auto iana = machine_->Bmc().IanaBytes();
  // Four records of OEM 0x0B/0x14 (tool option: reply IANA + option), one
  // with a wrong IANA number (0xCC).
  std::vector<uint8_t> records;
  for (int i = 0; i < 4; ++i) {
    records.insert(records.end(), {iana[0], iana[1], iana[2], 0x14});
  }
  records[12] ^= 0xFF;
  Params p;
  p.U32(0, 4).U32(4, 4).U8(8, 0x36).U8(9, 0x0B);
  Reply r = client_->Exchange(ch::kCmdBatch, p, records);
  Client::ExpectGoodReply(r, ch::kCmdBatch);
  ASSERT_EQ(r.Result(), 0u);
  EXPECT_EQ(r.Param32(0), 4u);
  const uint32_t stride = r.Param32(4);
  EXPECT_EQ(stride, 5u) << "completion code + IANA + option";
  ASSERT_EQ(r.data.size(), 4u * stride);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.data[i * stride], 0) << i;
    EXPECT_EQ(r.data[i * stride + 1], iana[0]);
  }
  EXPECT_EQ(r.data[3 * stride], 0xCC);
  EXPECT_EQ(Chan().BatchRecords().size(), 4u);

  // Empty batch: no data, no replies. Wrong data length: bad parameters.
  Reply empty = client_->Exchange(ch::kCmdBatch, Params().U32(0, 4).U8(8, 0x36).U8(9, 0x0B));
  EXPECT_EQ(empty.Result(), 0u);
  EXPECT_EQ(empty.Param32(0), 0u);
  EXPECT_TRUE(empty.data.empty());
  EXPECT_EQ(client_->Exchange(ch::kCmdBatch, Params().U32(0, 4).U32(4, 2).U8(8, 0x36), {1, 2, 3, 4}).Result(),
            ch::kResultBadParams);
}

TEST_F(ChannelTest, UpdateInfoAndDimmInventoryFromDescription) {
  nlohmann::json d = krosim::Machine::DefaultDescription();
  d["transfer_channel"] = {{"update_info", {{"requested", 1}, {"present", "0x1"}, {"text", "BIOS 5.22"}}}};
  Make(d);
  Reply u = client_->Exchange(ch::kCmdUpdateInfo, Params());
  EXPECT_EQ(u.Param32(0), 1u);
  EXPECT_EQ(u.Param32(4), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&u.header[0x28])), "BIOS 5.22");

  std::vector<uint8_t> dimms = Pattern(2 * 512, 6);
  EXPECT_EQ(client_->Exchange(ch::kCmdDimmInventory, Params().U32(0, 2), dimms).Result(), 0u);
  EXPECT_EQ(client_->Exchange(ch::kCmdDimmInventory, Params().U32(0, 3), dimms).Result(), ch::kResultBadParams);
  ASSERT_EQ(Chan().DimmBlocks().size(), 1u);
  EXPECT_EQ(Chan().DimmBlocks()[0].records, dimms);
  EXPECT_EQ(machine_->Bmc().Reports("inventory.dimm").back().data, dimms);
}

TEST_F(ChannelTest, HandoverSlotsSeededAndChecked) {
  nlohmann::json d = krosim::Machine::DefaultDescription();
  d["handover"] = {{"fast_boot", "0x80000005"}, {"kestl_hd_boot", "0xD8F8B6B2"},
                   {"diagnostic", "0102030405"}};
  Make(d);
  EXPECT_EQ(Chan().SlotWord(2), 0x80000005u);
  EXPECT_EQ(Chan().SlotWord(3), 0xD8F8B6B2u);
  EXPECT_FALSE(Chan().ReadSlot(1).has_value()) << "not seeded";
  auto diag = Chan().ReadSlot(0);
  ASSERT_TRUE(diag);
  EXPECT_EQ(diag->size(), 20u);
  EXPECT_EQ((*diag)[4], 5);

  // Slot layout as the firmware reads it through MMIO: the CRC (zlib) over
  // bytes 4..27 at ChannelBase - 1 MiB + 0x48, then magic and GUID.
  auto* fb = machine_->Display();
  const uint64_t slot2 = fb->Base() + fb->Size() - 0x300000 + 0x48;
  std::vector<uint8_t> raw(28);
  for (size_t i = 0; i < 28; i += 4) Put32(&raw[i], uint32_t(machine_->MmioRead(slot2 + i, 4)));
  EXPECT_EQ(Get32(raw, 0), ZCrc(&raw[4], 24));
  EXPECT_EQ(Get32(raw, 4), 0x76BA1259u);
  EXPECT_EQ(Get32(raw, 8), 0x96544300u);
  EXPECT_EQ(Get32(raw, 24), 0x80000005u);

  // Another slot's magic with a good CRC does not read as valid.
  Put32(&raw[4], 0xC62A2F61u);
  Put32(&raw[0], ZCrc(&raw[4], 24));
  for (size_t i = 0; i < 28; i += 4) machine_->MmioWrite(slot2 + i, 4, Get32(raw, i));
  EXPECT_FALSE(Chan().ReadSlot(2).has_value());
  Chan().ClearSlot(3);
  EXPECT_TRUE(Chan().RawSlot(3) == std::vector<uint8_t>(28, 0));
  EXPECT_TRUE(Chan().SlotsJson()["kestl_hd_boot"].is_null());
}

TEST_F(ChannelTest, TraceKeepsRawFrames) {
  Chan().SetTrace(true);
  Push("t.json", 3, 0, {'a', 'b', 'c'});
  Chan().AddFault({ch::kCmdQuery, ChannelFault::Kind::TriggerFail, 0, 1});
  client_->Exchange(ch::kCmdQuery, Params().Name("t.json", 200));
  ASSERT_EQ(Chan().Frames().size(), 2u);
  const auto& f = Chan().Frames()[0];
  EXPECT_EQ(f.command, ch::kCmdPush);
  ASSERT_EQ(f.request.size(), 259u);
  EXPECT_EQ(Get32(f.request, 0), ZCrc(&f.request[4], 252));
  EXPECT_EQ(f.reply.size(), 256u);
  EXPECT_TRUE(Chan().Frames()[1].reply.empty()) << "a failed trigger writes no reply";

  const fs::path dir = fs::temp_directory_path() / ("kro-trace-" + std::to_string(::getpid()));
  Chan().WriteOutputs(dir.string());
  EXPECT_TRUE(fs::exists(dir / "frames" / "0001-3-req.bin"));
  EXPECT_TRUE(fs::exists(dir / "frames" / "0001-3-rep.bin"));
  EXPECT_TRUE(fs::exists(dir / "frames" / "0002-4-req.bin"));
  EXPECT_FALSE(fs::exists(dir / "frames" / "0002-4-rep.bin"));
  EXPECT_TRUE(fs::exists(dir / "files" / "t.json"));
  fs::remove_all(dir);
}

}  // namespace
