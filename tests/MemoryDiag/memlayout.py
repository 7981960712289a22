"""The memory initialisation's hand-offs, written out independently of
krosim: the readable "memory_init" description turned into the raw bytes
of the memory-map, Hynix, platform-information and Micron HOBs and the
STEP_RESULT and SpdDataConfig variables, at the offsets the uploader reads."""
import struct

MEMORY_MAP_GUID = "F8870015-6994-4B98-95A2-BD56DA91C07F"
HYNIX_GUID = "6BE8B835-36CE-4DD9-94E3-2ABEA721D602"
PLATFORM_INFO_GUID = "1E2ACC41-E26A-483D-AFC7-A056C34E087B"
MICRON_GUID = "0B72308B-387B-47EB-B59D-A80E60B94FE8"
GLOBAL_GUID = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
SPD_CONFIG_GUID = "0BACF112-9F9D-4DB3-AC33-240EDE7FFC7A"
SOCKET_MEMORY_CONFIG_GUID = "98CF19ED-4109-4681-B79D-9196757C7824"
MU_DT_DATA_GUID = "E96F3D97-2384-4400-A20D-B4060874E7EE"

MAP_SIZE = 0x71E8  # past socket 3 (0xC51 + 4 x 6501), a multiple of 8 with its header
MAKERS = {"hynix": 0xAD00, "samsung": 0xCE00, "micron": 0x2C00}
SLOTS = [(s, c, m) for s in range(4) for c in range(6) for m in range(2)]


def num(v):
    """A description number: JSON number or "0x..." / decimal text."""
    return int(v, 0) if isinstance(v, str) else int(v)


def maker(v):
    return MAKERS[v] if v in MAKERS else num(v or 0)


def dimm_at(s, c, m):
    return 0x158F + s * 6501 + c * 625 + m * 217


def pad8(data):
    """A GUID HOB's data as firmware sees it: up to the 8-byte aligned end."""
    return bytes(data) + bytes(-(24 + len(data)) % 8)


def encode(mi, base_map=b""):
    """(memory map, hynix, platform info, micron, step_result, spd_config):
    bytes or None, for a memory_init description."""
    m = bytearray(base_map.ljust(MAP_SIZE, b"\0"))
    t = mi.get("tests", {})
    for key, off in (("hynix", 0x62C), ("samsung", 0xC1F), ("micron", 0xC25), ("spd", 0xC37)):
        m[off] = int(t.get(key, 0))
    for s, on in enumerate(mi.get("sockets", [])):
        m[0xC51 + s * 6501] = int(on)
    dimms = {(d["socket"], d["channel"], d["dimm"]): d for d in mi.get("dimms", [])}
    spd = bytearray(144 * 8)
    for (s, c, k) in SLOTS:
        d = dimm_at(s, c, k)
        m[d:d + 2] = bytes(2)
        m[d + 0x17:d + 0x19] = bytes(2)
        m[d + 0x20:d + 0x52] = bytes(0x32)
        x = dimms.get((s, c, k))
        if x is None:
            continue
        m[d] = int(x.get("present", 1))
        m[d + 1] = x.get("hynix_ready", 1)
        struct.pack_into("<H", m, d + 0x17, maker(x.get("maker")))
        m[d + 0x50], m[d + 0x51] = x.get("spd_1d0", 0), x.get("spd_1d1", 0)
        for e, er in enumerate(x.get("spd_errors", [])):
            struct.pack_into("<BBBBIBB", m, d + 0x20 + e * 16, er.get("type", 0), er.get("count", 0),
                             er.get("rank", 0) | er.get("chip_select", 0) << 4,
                             er.get("bank", 0) | er.get("bank_group", 0) << 4,
                             er.get("column", 0) | er.get("row", 0) << 12, er.get("device", 0), er.get("checksum", 0))
            struct.pack_into("<Q", spd, 8 * (((s * 6 + c) * 2 + k) * 3 + e), num(er.get("address", 0)))
    hynix = info = micron = step = None
    if "hynix" in mi:
        m[0x62F] = mi["hynix"].get("repair_mode", 0)
        hynix = bytearray(3 + 4 * 6365)
        for (s, c, k), x in dimms.items():
            hynix[0x13D2 + s * 6365 + (c * 2 + k) * 84] = x.get("hynix_status", 0)
        count = [0] * 4
        for r in mi["hynix"].get("records", []):
            s = r["socket"]
            struct.pack_into("<6BIHBI", hynix, 3 + s * 6365 + count[s] * 42, s, r["channel"], r["dimm"],
                             r.get("rank", 0), r.get("sub_rank", 0), r.get("bank", 0), r.get("row", 0),
                             r.get("column", 0), r.get("dq", 0), r.get("dram_mask", 0))
            count[s] += 1
    if "samsung" in mi:
        info = bytearray(0x3AF + 210 * 18)
        for (s, c, k), x in dimms.items():
            info[0x10F + (s * 6 + c) * 2 + k] = x.get("samsung_summary", 1)
        for i, r in enumerate(mi["samsung"].get("records", [])):
            struct.pack_into("<6BIH3B2xB", info, 0x3AF + i * 18, r.get("marker", 0xAA), r["socket"], r["channel"],
                             r["dimm"], r.get("rank", 0), r.get("sub_rank", 0), r.get("row", 0), r.get("column", 0),
                             r.get("bank_group", 0), r.get("bank", 0), r.get("dq", 0), r.get("temperature", 0))
    if "micron" in mi or "micron_diag" in mi:
        micron = bytearray(5314)
        mc = mi.get("micron", {})
        struct.pack_into("<I", micron, 22, mi.get("micron_diag", {}).get("status", 0))
        micron[27:30] = bytes([mc.get("channels", 6), mc.get("dimms", 2), mc.get("max_issues", 1)])
        for (s, c, k), x in dimms.items():
            b = s * 1321 + (c * 2 + k) * 110
            res = x.get("micron_result", 0)
            struct.pack_into("<I", micron, b + 32, 0x4661696C if res == "fail" else res)
            for n, i in enumerate(x.get("micron_issues", [])):
                at = b + n * 20
                micron[at + 61], micron[at + 62], micron[at + 67] = i.get("rank", 0), i.get("sub_rank", 0), i.get("bank", 0)
                struct.pack_into("<III", micron, at + 68, i.get("row", 0), i.get("column", 0), i.get("repair", 0))
    if "step_result" in mi:
        r = mi["step_result"]
        step = bytearray(688)
        struct.pack_into("<H", step, 0, r.get("fail_count", 0))
        step[3:6] = bytes(r.get("version", [0, 0, 0]))
        step[6:9] = bytes([r.get("channels", 6), r.get("dimms", 2), r.get("sockets", 4)])
    return (bytes(m), hynix and bytes(hynix), info and bytes(info), micron and bytes(micron),
            step and bytes(step), bytes(spd) if "dimms" in mi else None)
