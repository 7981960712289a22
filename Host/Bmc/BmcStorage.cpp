// NetFn 0x0A (storage): the system event log.
#include "Bmc/Bmc.h"

namespace krosim {

using namespace ipmi;

namespace {

// Entries beyond this push the oldest out (the log wraps).
constexpr size_t kSelCapacity = 1024;
constexpr uint8_t kRecordNotPresent = 0xCB;

uint16_t NextSelId(BmcState& s) {
  uint16_t id = s.nextSelId;
  if (id == 0 || id == 0xFFFF) id = 1;
  s.nextSelId = uint16_t(id + 1);
  return id;
}

}  // namespace

void RegisterStorageHandlers(Bmc& bmc) {
  // Request: SEL info. Reply: version 0x51, entries, free bytes, two
  // time stamps (0), operation support (0).
  bmc.RegisterHandler(netfn::kStorage, storage::kGetSelInfo, 0, [&bmc](const BmcRequest&, BmcReply& r) {
    const auto& sel = bmc.State().sel;
    r.Add({0x51});
    r.Add16(uint16_t(sel.size()));
    r.Add16(uint16_t((kSelCapacity - sel.size()) * 16));
    r.Add32(0);
    r.Add32(0);
    r.Add({0x00});
  });

  // Request: reservation (2), record ID (2; 0 first, 0xFFFF last), offset,
  // bytes to read (0xFF all). Reply: next record ID (0xFFFF after the
  // last), record bytes.
  bmc.RegisterHandler(netfn::kStorage, storage::kGetSelEntry, 6, [&bmc](const BmcRequest& q, BmcReply& r) {
    const auto& sel = bmc.State().sel;
    uint16_t id = uint16_t(q.data[2] | q.data[3] << 8);
    size_t index = sel.size();
    if (!sel.empty() && id == 0) {
      index = 0;
    } else if (!sel.empty() && id == 0xFFFF) {
      index = sel.size() - 1;
    } else {
      for (size_t i = 0; i < sel.size(); ++i) {
        if (sel[i].id == id) index = i;
      }
    }
    if (index == sel.size()) {
      r.cc = kRecordNotPresent;
      return;
    }
    uint8_t offset = q.data[4];
    size_t count = q.data[5] == 0xFF ? 16 : q.data[5];
    if (offset >= 16 || offset + count > 16) {
      r.cc = cc::kParameterOutOfRange;
      return;
    }
    r.Add16(index + 1 < sel.size() ? sel[index + 1].id : 0xFFFF);
    const auto& d = sel[index].data;
    r.data.insert(r.data.end(), d.begin() + offset, d.begin() + offset + count);
  });

  // Request: the 16-byte record (its ID bytes are ignored). Reply: the
  // record ID the BMC gave it.
  bmc.RegisterHandler(netfn::kStorage, storage::kAddSelEntry, 16, [&bmc](const BmcRequest& q, BmcReply& r) {
    if (q.data.size() != 16) {
      r.cc = cc::kRequestLength;
      return;
    }
    BmcState& s = bmc.State();
    BmcState::SelEntry e;
    e.id = NextSelId(s);
    e.boot = q.boot;
    e.data = q.data;
    e.data[0] = uint8_t(e.id);
    e.data[1] = uint8_t(e.id >> 8);
    s.sel.push_back(e);
    if (s.sel.size() > kSelCapacity) s.sel.erase(s.sel.begin());
    r.Add16(e.id);
  });
}

}  // namespace krosim
