"""The HII form dump end to end: the built-in machine plus the test's own
package lists, `krosim agent --autostart`, dump_hii over HTTP, then
HiiDump.txt (and its gzip copy) downloaded and compared with the dump this
file computes from the same description."""
import gzip
import json
import os
import shutil
import tempfile
import unittest
import uuid

from agentlib import Agent, file_head, get
from agent_methods import Client, description, json_head, write_machine

LANGS = ["en-US", "x-UEFI-AMI", "x-AMI"]
DYNAMIC_GUID = "B0EAE4F8-9A04-4C6D-A748-793DAA0F65DF"
TEST_VAR_GUID = "6A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"
OTHER_VAR_GUID = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0"
EFI_VAR_GUID = "11223344-5566-4778-899A-ABBCCDDEEFF0"
MAP_GUID = "7C8D9EAF-B0C1-42D3-84E5-F60718293A4B"


def guid_bytes(text):
    return uuid.UUID(text).bytes_le


def raw(data, dump):
    """A raw opcode and the line the dump gives for it (None: the walk of
    its package ends at it)."""
    if dump is None:
        return {"type": "raw", "bytes": data.hex(), "x-ends": True}
    return {"type": "raw", "bytes": data.hex(), "x-dump": dump}


# A REF of 13 bytes (no FormId) and a VARSTORE_EFI of 24 bytes (no Size,
# no Name): the dump reads only what they hold.
SHORT_REF = bytes([0x0F, 13]) + bytes(11)
SHORT_EFI = bytes([0x26, 24, 7, 0]) + guid_bytes(EFI_VAR_GUID) + (3).to_bytes(4, "little")
# A VARSTORE whose name has no NUL: it ends with the opcode.
UNTERMINATED = bytes([0x24, 22 + 6]) + guid_bytes(OTHER_VAR_GUID) + (8).to_bytes(2, "little") + \
    (4).to_bytes(2, "little") + b"NoNulX"

TEST_LIST = {
    "guid": "5D6E7F80-91A2-4B3C-8D4E-5F60718293A4",
    "languages": LANGS,
    "form_sets": [
        {"guid": DYNAMIC_GUID, "title": "Test Set", "help": "Set help \u00ae",
         "class_guids": ["93039971-8545-4B04-B45E-32EB8326040E", "F22FC20C-8CF4-45EB-8E06-AD4E50B95DD3"],
         "varstores": [
             {"type": "buffer", "id": 5, "guid": TEST_VAR_GUID, "name": "TestVar", "size": 16},
             {"type": "efi", "id": 6, "guid": EFI_VAR_GUID, "name": "EfiVar", "size": 32, "attributes": 7},
             {"type": "name_value", "id": 7, "guid": OTHER_VAR_GUID}],
         "forms": [
             {"id": 1, "title": "First", "map": MAP_GUID, "questions": [
                 {"type": "checkbox", "prompt": {"en-US": "Check \u00ae", "x-UEFI-AMI": "MAP_CHK", "x-AMI": "AMI_CHK"},
                  "help": "Line one\r\nLine two\nthree", "id": 11, "varstore": 5, "offset": 3, "flags": 1},
                 {"type": "one_of", "prompt": {"en-US": "Pick", "x-AMI": "AMI_PICK"}, "help": "One of four",
                  "id": 12, "varstore": 5, "offset": 4, "size": 4, "flags": 0x10,
                  "options": [{"text": "Zero", "value": 0}, {"text": {"en-US": "One"}, "value": 1}]},
                 {"type": "numeric", "prompt": "Num", "id": 13, "varstore": 6, "offset": 8, "size": 8,
                  "min": 1, "max": 99, "step": 2},
                 {"type": "password", "prompt": {"x-UEFI-AMI": "PWD_ONLY_MAP"}, "help": "Secret", "id": 14,
                  "varstore": 6, "offset": 16, "min": 2, "max": 8},
                 {"type": "ref", "prompt": "Go", "id": 15, "form": 2},
                 {"type": "ref", "prompt": "Go2", "id": 16, "form": 2, "question": 21},
                 {"type": "ref", "prompt": "Go3", "id": 17, "form": 1, "question": 0,
                  "form_set": "ABCDEF01-2345-4678-9ABC-DEF012345678"},
                 {"type": "ref", "prompt": "Go4", "id": 18, "form": 1, "question": 0,
                  "form_set": "ABCDEF01-2345-4678-9ABC-DEF012345678",
                  "device_path": "PciRoot(0x0)/Pci(0x1F,0x0)"},
                 raw(SHORT_REF, "[Ref][FormID:0] [Variable: NOT FOUND] [MAPID:NULL] [Prompt:NULL] [Help:NULL]"),
                 raw(SHORT_EFI, "[VarStoreEFI] [Name:] [Id:7] [GUID:%s] [Size:0]" % EFI_VAR_GUID.lower()),
                 raw(UNTERMINATED, "[VarStore] [Name:NoNulX] [Id:8] [GUID:%s] [Size:4]" % OTHER_VAR_GUID.lower()),
                 # The first store with the id wins: id 7 is the short VARSTORE_EFI
                 # (a name/value store is not recorded).
                 {"type": "checkbox", "prompt": "Seven", "id": 19, "varstore": 7, "offset": 1},
             ]},
             {"id": 2, "title": {"x-AMI": "Untitled in en-US"}, "questions": [
                 {"type": "numeric", "prompt": "Elsewhere", "id": 21, "varstore": 9, "offset": 2, "size": 2}]},
         ]},
        {"guid": "C0FFEE00-1234-4567-89AB-CDEF01234567", "title": "Other Set",
         "varstores": [{"type": "buffer", "id": 9, "guid": OTHER_VAR_GUID, "name": "OtherVar", "size": 8}],
         "forms": [{"id": 1, "title": "Other", "questions": [
             {"type": "checkbox", "prompt": "Here", "id": 1, "varstore": 9, "offset": 0},
             # Declared in the first form set only: not found here.
             {"type": "checkbox", "prompt": "There", "id": 2, "varstore": 5, "offset": 0}]}]},
    ],
}

# An opcode of length 0 ends the walk of its package: nothing after it
# is dumped (and the dump does not hang).
ZERO_LENGTH_LIST = {
    "guid": "6E7F8091-A2B3-4C4D-9E5F-60718293A4B5",
    "languages": ["en-US"],
    "form_sets": [{"guid": "D00DFEED-0000-4111-8222-333344445555", "title": "Broken",
                   "forms": [{"id": 3, "title": "Zero", "questions": [
                       {"type": "checkbox", "prompt": "Before", "id": 1},
                       raw(b"\x06\x00", None),
                       {"type": "checkbox", "prompt": "After", "id": 2}]}]}],
}

# Neither asked nor platform language offered: strings come in the list's
# first language; x-UEFI-AMI is offered, so a missing mapping ID is NULL.
FIRST_LANGUAGE_LIST = {
    "guid": "7F8091A2-B3C4-4D5E-8F60-718293A4B5C6",
    "languages": ["fr-FR", "x-UEFI-AMI"],
    "form_sets": [{"guid": "E0E0E0E0-1111-4222-8333-444455556666", "title": "Reglages",
                   "forms": [{"id": 1, "title": "Principal", "questions": [
                       {"type": "checkbox", "prompt": {"fr-FR": "Oui", "x-UEFI-AMI": "FR_MAP"}, "help": "Aide"},
                       {"type": "checkbox", "prompt": "Non"}]}]}],
}


# ---------------------------------------------------------------- the model

def texts(value, languages):
    """{language: text} of a description text (absent: none)."""
    if value is None or isinstance(value, int):
        return {}
    if isinstance(value, str):
        return {languages[0]: value}
    return dict(value)


def shown(text):
    return text.replace("\u00ae", "@")


def one_line(text):
    return shown(text).replace("\r\n", "@#").replace("\n", "#")


def lookup(value, languages, language=None):
    """HiiGetString: asked language, else PlatformLang (en-US), else the list's first."""
    by = texts(value, languages)
    for want in ([language] if language else []) + ["en-US", languages[0]]:
        if want in languages:
            return by.get(want)
    return None


def question(q, languages, stores):
    store = next((s for s in stores if s[2] == q.get("varstore", 0)), None)
    if store:
        out = " [Variable: Name:%s offset:%u GUID:%s]" % (store[0], q.get("offset", 0), store[1].lower())
    else:
        out = " [Variable: NOT FOUND]"
    mapid = lookup(q.get("prompt"), languages, "x-UEFI-AMI") or lookup(q.get("prompt"), languages, "x-AMI")
    out += " [MAPID:%s]" % shown(mapid) if mapid is not None else " [MAPID:NULL]"
    prompt = lookup(q.get("prompt"), languages)
    out += " [Prompt:%s]" % shown(prompt) if prompt is not None else " [Prompt:NULL]"
    help_text = lookup(q.get("help"), languages)
    out += " [Help:%s]" % one_line(help_text) if help_text is not None else " [Help:NULL]"
    return out


DYNAMIC_GUIDS = {"DBF338FE-93BE-46D6-ADF5-C17C2236D838", "2A46715F-3581-4A55-8E73-2B769AAA30C5", DYNAMIC_GUID,
                 "9B942747-154E-4D29-A436-BF7100C8B53B", "02EEA107-98DB-400E-9830-460A1542D799"}


def dump_lines(plist, dynamic_titles=()):
    """The opcode lines of a package list's forms package."""
    langs = plist["languages"]
    lines = []
    for fs in plist["form_sets"]:
        line = "[FormSet] [Flags:%u GUID:%s]" % (len(fs.get("class_guids", [])), fs["guid"].lower())
        title = lookup(fs.get("title"), langs)
        if title is not None:
            line += "[Title:%s]" % shown(title)
            if fs["guid"].upper() in DYNAMIC_GUIDS or title in dynamic_titles:
                line += " [Dynamic] "
        help_text = lookup(fs.get("help"), langs)
        if help_text is not None:
            line += "[Help:%s]" % shown(help_text)
        lines.append(line)
        stores = []
        for v in fs.get("varstores", []):
            if v["type"] == "name_value":
                lines.append("[VarStoreNameVal] Id:%u GUID:%s" % (v["id"], v["guid"].lower()))
                continue
            kind = "VarStore" if v["type"] == "buffer" else "VarStoreEFI"
            lines.append("[%s] [Name:%s] [Id:%u] [GUID:%s] [Size:%u]" % (kind, v["name"], v["id"], v["guid"].lower(),
                                                                        v["size"]))
            stores.append((v["name"], v["guid"], v["id"]))
        for form in fs.get("forms", []):
            if form.get("map"):
                lines.append("[FormMap] %u" % form["id"])
            else:
                title = lookup(form.get("title"), langs)
                lines.append("[Form id:%u]" % form["id"] + (" [Title:%s]" % shown(title) if title is not None else ""))
            for q in form.get("questions", []):
                t = q["type"]
                if t == "raw":
                    if q.get("x-ends"):
                        return lines  # the walk of this package ends here
                    if "x-dump" not in q:
                        continue  # an opcode the dump does not show
                    lines.append(q["x-dump"])
                    if q["x-dump"].startswith("[VarStore"):
                        name = q["x-dump"].split("[Name:")[1].split("]")[0]
                        ident = int(q["x-dump"].split("[Id:")[1].split("]")[0])
                        gtext = q["x-dump"].split("[GUID:")[1].split("]")[0]
                        stores.append((name, gtext, ident))
                    continue
                size = q.get("size", 1)
                flags = (q.get("flags", 0) & ~3) | {1: 0, 2: 1, 4: 2, 8: 3}[size]
                if t == "checkbox":
                    head = "[CheckBox][Flag:0x%X][Size:1]" % q.get("flags", 0)
                elif t == "one_of":
                    head = "[OneOf][Flag:0x%X][Size:%u]" % (flags, size)
                elif t == "numeric":
                    head = "[Numeric][Flag:0x%X][Size:%u]" % (flags, size)
                elif t == "password":
                    head = "[Password][MinSize:%u MaxSize:%u]" % (q["min"], q["max"])
                else:
                    head = "[Ref][FormID:%u]" % q.get("form", 0)
                    if any(k in q for k in ("question", "form_set", "device_path")):
                        head += "[QuestionId:%u]" % q.get("question", 0)
                    if any(k in q for k in ("form_set", "device_path")):
                        head += "[FormSetId:%s]" % q["form_set"].lower()
                    if "device_path" in q:
                        head += "[DevicePath:%s]" % q["device_path"]
                lines.append(head + question(q, langs, stores))
    return lines


def dump_block(plist, dynamic_titles=()):
    """One package list's part of the dump, banners included."""
    out = ("\n###########################################"
           "\n###############<DUMP START>################"
           "\n###########################################\n")
    out += "EFI_HII_PACKAGE_FORMS\n" + "=" * 56 + "\n"
    out += "".join(line + "\n" for line in dump_lines(plist, dynamic_titles))
    out += "EFI_HII_PACKAGE_STRINGS\n" * len(plist["languages"])
    out += ("\n###########################################"
            "\n################<DUMP END>#################"
            "\n###########################################\n")
    return "ExportPackageLists Buffer Too Small\nExportPackageLists Success\n" + out


# ---------------------------------------------------------------- the test

class HiiDumpTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="orvik-hii-")
        desc = description()
        cls.lists = desc["hii"]["package_lists"] + [TEST_LIST, ZERO_LENGTH_LIST, FIRST_LANGUAGE_LIST]
        desc["hii"]["package_lists"] = cls.lists
        # A title in the dynamic list marks its form set, as do the form sets
        # the HII section itself marks dynamic.
        desc["dynamic_form_sets"] = desc.get("dynamic_form_sets", []) + [
            {"title": "Other Set", "key": 0x1234, "value": 1}]
        cls.dynamic = [e["title"] for e in desc["dynamic_form_sets"]] + [
            lookup(fs["title"], plist["languages"]) for plist in cls.lists
            for fs in plist["form_sets"] if fs.get("dynamic")]
        cls.agent = Agent(autostart=True, machine=write_machine(cls.folder, desc))
        cls.agent.serving()

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def call(self, obj):
        client = Client(self.agent)
        try:
            head, body = client.call(obj)
        finally:
            client.close()
        self.assertEqual(head, json_head(len(body)))
        return body

    def download(self, accept_gzip=False):
        s = self.agent.connect()
        try:
            request = b"GET /HiiDump.txt HTTP/1.0\r\nHost: orvik\r\n" + (b"Accept-Encoding: gzip\r\n" if accept_gzip else b"") + b"\r\n"
            return get(s, request)
        finally:
            s.close()

    def test_dump_exist_force_and_the_dumped_text(self):
        # The dump is made after the connection that asked for it closes.
        self.assertEqual(self.call({"method": "dump_hii"}), b'{"result":"success"}')
        head, plain = self.download()
        self.assertEqual(head, file_head(b"text/plain", len(plain)))
        # The print library writes every "\n" of a format as CR LF; the
        # texts here hold no line break of their own once dumped.
        text = plain.decode("utf-8")
        self.assertNotIn("\n", text.replace("\r\n", ""))
        text = text.replace("\r\n", "\n")

        n = len(self.lists)
        self.assertTrue(text.startswith("KroDumpAllHiiEvent start ....\n"
                                        "KroDumpAllHiiEvent LocateHandle Handle Number:1\n"
                                        + "+" * 38 + "\nKroDumpAllHiiEntry KroDumpAllHii\n"
                                        "Before ListPackageLists 2048\n"
                                        "After ListPackageLists Success %u HandleNum:%u\n" % (8 * n, n)), text[:400])
        # The test's two lists come last, each exactly as computed.
        expected = (dump_block(TEST_LIST, self.dynamic) + dump_block(ZERO_LENGTH_LIST, self.dynamic) +
                    dump_block(FIRST_LANGUAGE_LIST, self.dynamic))
        self.assertIn("[Title:Other Set] [Dynamic] ", expected)
        self.assertTrue(text.endswith(expected), "\n--- got tail:\n%s\n--- expected:\n%s" % (
            text[-len(expected) - 200:], expected))
        self.assertNotIn("[Prompt:After]", text)
        self.assertIn("[MAPID:FR_MAP] [Prompt:Oui] [Help:Aide]", text)
        # The built-in machine's lists: every question type, its dynamic
        # form sets, help on one line, the registered mark.
        for line in dump_lines(self.lists[0], self.dynamic) + dump_lines(self.lists[1], self.dynamic):
            self.assertIn(line + "\n", text)
        self.assertIn("[Help:Legacy or UEFI boot.@#Takes effect at the next boot.]", text)
        self.assertIn("[Title:Network Device List] [Dynamic] ", text)
        self.assertIn("[Title:iSCSI Configuration] [Dynamic] ", text)

        # The gzip copy is the same text.
        head, packed = self.download(accept_gzip=True)
        self.assertEqual(head, file_head(b"text/plain", len(packed), gzip=True))
        self.assertEqual(gzip.decompress(packed), plain)

        # Once made, the dump is only redone when forced.
        self.assertEqual(self.call({"method": "dump_hii"}), b'{"result":"exist"}')
        self.assertEqual(self.call({"method": "dump_hii", "force": False}), b'{"result":"exist"}')
        self.assertEqual(self.call({"method": "dump_hii", "force": True}), b'{"result":"success"}')
        head, again = self.download()
        self.assertEqual(again, plain)


if __name__ == "__main__":
    unittest.main()
