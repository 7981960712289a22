// The agent's HII form dump over an HII database whose one package list
// exports as the input bytes (an exact-size buffer, so a read past the
// export shows): the package-list, package and IFR opcode walks of
// KroDumpAllHiiEvent with their opcode handlers, string lookups through
// HiiGetString (strings missing for some IDs and languages, some with line
// breaks and U+00AE). (The dump job around it, which only allocates the
// 32 MiB text and stores it, is left to the agent's end-to-end test: its
// allocation would take most of each run.)
//
// Checked beyond the sanitizers: the text is terminated inside the buffer
// at the length returned; every forms package line the handlers write is
// accounted for (no more opcode lines than the input has opcode headers).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <Library/MemoryAllocationLib.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include "FuzzPlatform.h"
#include "OrvikFuzzSupport.h"

namespace {

constexpr size_t kDumpSize = 0x2000000;
const uint8_t *mInput;
size_t mInputSize;
// A stand-in HII handle; the database has this one list.
uint8_t mList;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(hii): %s\n", What);
  std::abort();
}

EFI_STATUS EFIAPI DbList(CONST EFI_HII_DATABASE_PROTOCOL *, UINT8, CONST EFI_GUID *, UINTN *Length,
                         EFI_HII_HANDLE *Handles) {
  if (Length == nullptr) return EFI_INVALID_PARAMETER;
  if (*Length < sizeof(EFI_HII_HANDLE)) {
    *Length = sizeof(EFI_HII_HANDLE);
    return EFI_BUFFER_TOO_SMALL;
  }
  Handles[0] = &mList;
  *Length = sizeof(EFI_HII_HANDLE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DbExport(CONST EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle, UINTN *Size,
                           EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (Size == nullptr || (Buffer == nullptr && *Size != 0)) return EFI_INVALID_PARAMETER;
  if (Handle != &mList) return EFI_NOT_FOUND;
  if (*Size < mInputSize) {
    *Size = mInputSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (mInputSize != 0) std::memcpy(Buffer, mInput, mInputSize);
  *Size = mInputSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StrLanguages(CONST EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE Handle, CHAR8 *Languages,
                               UINTN *Size) {
  static const char kLanguages[] = "en-US;x-UEFI-AMI;x-AMI";
  if (Size == nullptr || (Languages == nullptr && *Size != 0)) return EFI_INVALID_PARAMETER;
  if (Handle != &mList) return EFI_NOT_FOUND;
  if (*Size < sizeof(kLanguages)) {
    *Size = sizeof(kLanguages);
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Languages, kLanguages, sizeof(kLanguages));
  *Size = sizeof(kLanguages);
  return EFI_SUCCESS;
}

// String N of a language: none for every fifth ID and for odd IDs in the
// x-AMI languages; otherwise a text with CR LF, LF and U+00AE in it, as
// long as N says (up to 600 characters).
EFI_STATUS EFIAPI StrGet(CONST EFI_HII_STRING_PROTOCOL *, CONST CHAR8 *Language, EFI_HII_HANDLE Handle,
                         EFI_STRING_ID Id, EFI_STRING String, UINTN *Size, EFI_FONT_INFO **) {
  if (Language == nullptr || Size == nullptr || Id == 0 || (String == nullptr && *Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Handle != &mList) return EFI_NOT_FOUND;
  const bool ami = std::strncmp(Language, "x-", 2) == 0;
  if (Id % 5 == 0 || (ami && Id % 2 == 1)) return EFI_NOT_FOUND;
  std::u16string text = u"S\r\nx\n\u00ae";
  text.append(Id % 600, u'a' + Id % 26);
  const UINTN needed = (text.size() + 1) * sizeof(char16_t);
  if (*Size < needed) {
    *Size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(String, text.c_str(), needed);
  *Size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }

template <typename F>
F Stub() {
  return reinterpret_cast<F>(reinterpret_cast<void *>(Unsupported));
}

EFI_HII_DATABASE_PROTOCOL mDatabase = {
    Stub<EFI_HII_DATABASE_NEW_PACK>(),        Stub<EFI_HII_DATABASE_REMOVE_PACK>(),
    Stub<EFI_HII_DATABASE_UPDATE_PACK>(),     DbList,
    DbExport,                                 Stub<EFI_HII_DATABASE_REGISTER_NOTIFY>(),
    Stub<EFI_HII_DATABASE_UNREGISTER_NOTIFY>(), Stub<EFI_HII_FIND_KEYBOARD_LAYOUTS>(),
    Stub<EFI_HII_GET_KEYBOARD_LAYOUT>(),      Stub<EFI_HII_SET_KEYBOARD_LAYOUT>(),
    Stub<EFI_HII_DATABASE_GET_PACK_HANDLE>()};

EFI_HII_STRING_PROTOCOL mString = {Stub<EFI_HII_NEW_STRING>(), StrGet, Stub<EFI_HII_SET_STRING>(), StrLanguages,
                                   Stub<EFI_HII_GET_2ND_LANGUAGES>()};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::OrvikStart();
  kfuzz::InstallProtocol(gEfiHiiDatabaseProtocolGuid, &mDatabase);
  kfuzz::InstallProtocol(gEfiHiiStringProtocolGuid, &mString);
  mInput = Data;
  mInputSize = Size;

  static CHAR8 *text = static_cast<CHAR8 *>(std::malloc(kDumpSize));
  UINTN length = 12345;
  if (KroDumpAllHiiEvent(text, &length) != EFI_SUCCESS) Fail("the dump failed");
  if (length >= kDumpSize || text[length] != '\0' || std::strlen(text) != length) Fail("text not terminated at its length");

  // Lines between the forms banner and the next package name are handler
  // lines, one per opcode at most; an opcode header takes two bytes.
  const std::string dump(text, length);
  size_t lines = 0;
  for (size_t at = dump.find("========================================================\n"); at != std::string::npos;
       at = dump.find("========================================================\n", at + 1)) {
    size_t pos = at + 57;
    while (pos < dump.size() && dump[pos] == '[') {
      lines++;
      pos = dump.find('\n', pos);
      if (pos == std::string::npos) break;
      pos++;
    }
  }
  if (lines > Size / 2) Fail("more opcode lines than opcodes");

  kfuzz::OrvikStop();
  return 0;
}
