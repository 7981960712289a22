// The BMC's end of the transfer channel in the display controller's frame
// buffer (docs/transfer-channel.md).
//
// The firmware writes a request frame into the write area and kicks the BMC
// with OEM IPMI 0x36/0x04 sub-function 0x20. The trigger handler registered
// here reads the frame through the DisplayController, checks header CRC,
// signature and data CRC, carries out commands 1 to 7 and writes the reply
// frame into the read area before the IPMI call returns.
//
// It also owns the hand-over slots below the read area: seeded at the first
// power-on from the description's "handover" section, saved with the BMC
// state (BmcState::handoverSlots) and put back into the frame buffer when a
// saved state is loaded. It serves the downloadable files
// (the "logos" section and "transfer_channel"/"files"), keeps pushed files,
// DIMM inventory blocks and answers the update-information query.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Bmc/Bmc.h"

namespace krosim {

class DisplayController;

namespace channel {

inline constexpr uint32_t kSignature = 0x64616776;  // "vgad"
inline constexpr uint32_t kHeaderSize = 0x100;
inline constexpr uint32_t kParamsOffset = 0x20;
inline constexpr uint32_t kParamsSize = 224;
inline constexpr uint32_t kMaxData = 0xFFF00;

// Command codes.
inline constexpr uint16_t kCmdUpdateInfo = 1;
inline constexpr uint16_t kCmdDownload = 2;
inline constexpr uint16_t kCmdPush = 3;
inline constexpr uint16_t kCmdQuery = 4;
inline constexpr uint16_t kCmdBatch = 6;
inline constexpr uint16_t kCmdDimmInventory = 7;

// Result codes of reply frames.
inline constexpr uint32_t kResultOk = 0;           // done / more data follows (download)
inline constexpr uint32_t kResultNoFile = 6;       // download of an unknown file
inline constexpr uint32_t kResultLastChunk = 20;   // download: this reply ends the file
inline constexpr uint32_t kResultBadHeaderCrc = 0x80;
inline constexpr uint32_t kResultBadSignature = 0x81;
inline constexpr uint32_t kResultBadDataCrc = 0x82;
inline constexpr uint32_t kResultBadCommand = 0x83;
inline constexpr uint32_t kResultBadParams = 0x84;

// The IPMI completion code of a trigger that an injected fault fails.
inline constexpr uint8_t kTriggerFailCc = 0xC0;

// IEEE 802.3 CRC-32 (0 for empty input).
uint32_t Crc32(const uint8_t* data, size_t size);

// One hand-over slot: offset inside the slot area, total size, magic, GUID.
struct SlotLayout {
  uint32_t offset;
  uint32_t size;
  uint32_t magic;
  const char* guid;              // registry form
  const char* name;              // key in the "handover" section
};
extern const std::array<SlotLayout, 5> kSlots;
// The slot's GUID in EFI_GUID byte order.
std::array<uint8_t, 16> SlotGuidBytes(int slot);

}  // namespace channel

// An injected channel fault. Matches exchanges whose request carries
// `command` (any command when absent).
struct ChannelFault {
  enum class Kind {
    HeaderCrc,    // the reply's header CRC is wrong
    DataCrc,      // the reply's data CRC is wrong (header CRC consistent)
    Signature,    // the reply's signature is wrong (header CRC consistent)
    Result,       // the command is not carried out; the reply has `result`
    TriggerFail,  // the trigger fails (completion code 0xC0), no reply frame
    NoReply,      // the trigger succeeds but no reply frame is written: the
                  // read area keeps whatever an earlier exchange left there
    ReplyCommand, // the reply echoes command `value` (header CRC consistent)
    ReplyParam,   // the reply's UINT32 at Params + `offset` reads `value`
    ReplyDataSize,  // the reply carries at most `value` data bytes
    // Download replies (command 2) that the BMC carried out (result 0 or 20):
    DownloadOverrun,  // the reply that ends the file carries `value` more bytes (0xEE)
    DownloadSize,     // the reply announces FileSize `value` instead of the file's size
  };
  std::optional<uint16_t> command;
  Kind kind = Kind::Result;
  uint32_t result = 0;
  int remaining = -1;  // -1: every matching exchange; N: the next N
  uint32_t value = 0;  // DownloadOverrun: extra bytes; DownloadSize: the size announced;
                       // ReplyCommand: the command echoed; ReplyParam: the word;
                       // ReplyDataSize: the bytes kept
  uint32_t offset = 0;  // ReplyParam: offset in Params (0..220)
  std::string file;    // download faults: only downloads of this file ("" any)

  std::string Name() const;
  // One entry of "transfer_channel"/"faults"; `path` names it in errors.
  static ChannelFault FromJson(const nlohmann::json& j, const std::string& path);
};

// A file pushed by the firmware (command 3), complete.
struct ChannelFile {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  int boot = 0;
  int chunks = 0;
  bool split = false;
};

// One trigger as the BMC saw it (kept while tracing).
struct ChannelFrame {
  uint64_t seq = 0;  // 1, 2, ... over the whole run
  int boot = 0;
  uint16_t command = 0;
  std::vector<uint8_t> request;  // header + data as read from the write area
  std::vector<uint8_t> reply;    // header + data as written (empty: none written)
};

// One IPMI request run for a batch (command 6).
struct ChannelBatchRecord {
  int boot = 0;
  uint8_t netfn = 0;
  uint8_t cmd = 0;
  std::vector<uint8_t> request;
  uint8_t cc = 0;
  std::vector<uint8_t> response;
};

class BmcChannel {
 public:
  // `description` is the whole machine description ("logos", "handover",
  // "transfer_channel" are read). Throws BmcError ("<json pointer>: ...")
  // for malformed sections. Registers the trigger handler and the state
  // hooks on `bmc` and writes the seeded hand-over slots into the frame
  // buffer (the slots of the BMC's state instead when it holds some).
  BmcChannel(Bmc& bmc, DisplayController& display, const nlohmann::json& description = nullptr);
  ~BmcChannel();
  BmcChannel(const BmcChannel&) = delete;
  BmcChannel& operator=(const BmcChannel&) = delete;

  Bmc& Owner() { return bmc_; }
  DisplayController& Display() { return display_; }

  // Runs one exchange on the frame in the write area (what the trigger
  // does). Returns false when an injected fault failed the trigger.
  bool RunExchange();
  uint64_t Exchanges() const { return seq_; }

  // ---- files ----
  // Complete pushed files by name (the latest push of each name).
  const std::map<std::string, ChannelFile>& Files() const { return files_; }
  const ChannelFile* File(const std::string& name) const;
  // Every completed push in order (name, boot).
  const std::vector<std::pair<std::string, int>>& PushLog() const { return pushLog_; }
  // Files served by downloads (description files; tests add more).
  void SetDownload(const std::string& name, std::vector<uint8_t> data) { downloads_[name] = std::move(data); }
  void RemoveDownload(const std::string& name) { downloads_.erase(name); }
  const std::map<std::string, std::vector<uint8_t>>& Downloads() const { return downloads_; }
  // The value command 4 answers for a name (default: the file's size).
  void SetQueryValue(const std::string& name, int32_t value) { queryValues_[name] = value; }

  // ---- command 1 / command 7 ----
  // The update information is BMC state (bmc.json): BmcState::update.
  using UpdateInfo = BmcUpdateInfo;
  UpdateInfo& Update() { return bmc_.State().update; }
  int UpdateQueries() const { return updateQueries_; }
  // DIMM inventory uploads (record count, 512-byte records), in order.
  struct DimmBlock {
    int boot = 0;
    uint32_t count = 0;
    std::vector<uint8_t> records;
  };
  const std::vector<DimmBlock>& DimmBlocks() const { return dimmBlocks_; }

  // ---- batches ----
  const std::vector<ChannelBatchRecord>& BatchRecords() const { return batchRecords_; }

  // ---- hand-over slots ----
  // The data bytes of a slot when its magic, GUID and CRC are good.
  std::optional<std::vector<uint8_t>> ReadSlot(int slot) const;
  // The word of a 4-byte slot (1, 2, 3) when valid.
  std::optional<uint32_t> SlotWord(int slot) const;
  // Writes magic, GUID, data (size - 24 bytes, zero padded) and CRC.
  void WriteSlot(int slot, const std::vector<uint8_t>& data);
  void WriteSlotWord(int slot, uint32_t word);
  void ClearSlot(int slot);
  std::vector<uint8_t> RawSlot(int slot) const;
  // Slots as JSON {"fast_boot": "0x...", "kestl_hd_boot": null, ...}.
  nlohmann::json SlotsJson() const;

  // ---- faults ----
  void AddFault(const ChannelFault& f) { faults_.push_back(f); }
  void ClearFaults() { faults_.clear(); }
  const std::vector<ChannelFault>& Faults() const { return faults_; }

  // ---- frame trace ----
  void SetTrace(bool on) { trace_ = on; }
  bool Tracing() const { return trace_; }
  const std::vector<ChannelFrame>& Frames() const { return frames_; }

  // Writes <dir>/files/<name> for every complete pushed file and, while
  // tracing, <dir>/frames/<seq>-<cmd>-req.bin / -rep.bin. `dir` is the
  // output's bmc folder.
  void WriteOutputs(const std::string& dir) const;
  // A file name made safe for one path component.
  static std::string SafeFileName(const std::string& name);

 private:
  struct Pending {
    uint32_t type = 0;
    uint32_t total = 0;
    std::vector<uint8_t> data;
    std::map<uint32_t, uint32_t> ranges;  // start -> end, disjoint
    int chunks = 0;
    bool split = false;
  };
  struct Reply {
    uint32_t result = channel::kResultOk;
    std::array<uint8_t, channel::kParamsSize> params{};
    std::vector<uint8_t> data;
  };

  void ParseDescription(const nlohmann::json& d);
  ChannelFault* FindFault(uint16_t command, ChannelFault::Kind kind, const std::string& file = {});
  void ApplyDownloadFaults(const uint8_t* params, Reply& reply);
  // Request data: the bytes after the header in the write area, read in
  // place (nothing writes the write area while an exchange runs).
  struct Data {
    const uint8_t* bytes;
    size_t size;
  };
  void Carry(uint16_t command, const uint8_t* params, Data data, Reply& reply);
  void DoDownload(const uint8_t* params, Reply& reply);
  void DoPush(const uint8_t* params, Data data, Reply& reply);
  void DoQuery(const uint8_t* params, Reply& reply);
  void DoBatch(const uint8_t* params, Data data, Reply& reply);
  void DoDimm(const uint8_t* params, Data data, Reply& reply);
  const std::vector<uint8_t>* FindDownload(const std::string& name) const;

  Bmc& bmc_;
  DisplayController& display_;
  std::vector<uint8_t> seededSlots_;  // the slot area of a first power-on
  uint64_t seq_ = 0;
  std::map<std::string, std::vector<uint8_t>> downloads_;
  std::map<std::string, int32_t> queryValues_;
  std::map<std::string, Pending> pending_;
  // The buffer of the last complete file a newer push of its name
  // replaced: the next push reuses it rather than fault in fresh memory.
  std::vector<uint8_t> spare_;
  std::map<std::string, ChannelFile> files_;
  std::vector<std::pair<std::string, int>> pushLog_;
  int updateQueries_ = 0;
  std::vector<DimmBlock> dimmBlocks_;
  std::vector<ChannelBatchRecord> batchRecords_;
  std::vector<ChannelFault> faults_;
  bool trace_ = false;
  std::vector<ChannelFrame> frames_;
};

}  // namespace krosim
