// PrintLib: formats built from the input with arguments of the types their
// conversions take (so the fuzzing stays within what a caller may pass):
// flags, widths and precisions (given or '*'), every conversion the
// firmware uses, fuzzed strings, numbers and buffer sizes, in the ASCII and
// UCS-2 forms. The count returned must match the text written, the text
// must end within the buffer, and an uncut text must have the length
// SPrintLength gives.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <Library/PrintLib.h>

#include "FuzzPlatform.h"

namespace {

[[noreturn]] void Fail(const char *What, const std::string &Format) {
  std::fprintf(stderr, "fuzz(print): %s: format \"%s\"\n", What, Format.c_str());
  std::abort();
}

UINTN EFIAPI AsciiLength(const CHAR8 *Format, ...) {
  VA_LIST m;
  VA_START(m, Format);
  UINTN n = SPrintLengthAsciiFormat(Format, m);
  VA_END(m);
  return n;
}

UINTN EFIAPI WideLength(const CHAR16 *Format, ...) {
  VA_LIST m;
  VA_START(m, Format);
  UINTN n = SPrintLength(Format, m);
  VA_END(m);
  return n;
}

template <typename... Args>
void Run(const std::string &Format, UINTN Size, Args... A) {
  // ASCII format into an ASCII buffer of exactly Size bytes.
  std::vector<CHAR8> out(Size == 0 ? 1 : Size);
  UINTN n = AsciiSPrint(Size == 0 ? nullptr : out.data(), Size, Format.c_str(), A...);
  if (Size > 0) {
    if (std::memchr(out.data(), 0, Size) == nullptr) Fail("ASCII text not terminated", Format);
    if (n != std::strlen(out.data())) Fail("ASCII count differs from the text", Format);
    if (n + 1 < Size && n != AsciiLength(Format.c_str(), A...)) Fail("ASCII length differs from SPrintLength", Format);
  }
  // The same format as UCS-2 into a UCS-2 buffer.
  std::u16string wide(Format.begin(), Format.end());
  std::vector<CHAR16> wout(Size == 0 ? 1 : Size);
  UINTN wn = UnicodeSPrint(Size == 0 ? nullptr : wout.data(), Size * sizeof(CHAR16),
                           reinterpret_cast<const CHAR16 *>(wide.c_str()), A...);
  if (Size > 0) {
    UINTN len = 0;
    while (len < Size && wout[len] != 0) ++len;
    if (len == Size) Fail("UCS-2 text not terminated", Format);
    if (wn != len) Fail("UCS-2 count differs from the text", Format);
    if (wn + 1 < Size && wn != WideLength(reinterpret_cast<const CHAR16 *>(wide.c_str()), A...)) {
      Fail("UCS-2 length differs from SPrintLength", Format);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  FuzzedDataProvider in(Data, Size);
  for (int round = 0; round < 8 && in.remaining_bytes() > 0; ++round) {
    std::string prefix = in.ConsumeRandomLengthString(24);
    for (char &c : prefix) {
      if (c == '%' || c == 0) c = '_';
    }
    std::string spec = "%";
    static const char kFlags[] = "-+ 0,#";
    for (int k = in.ConsumeIntegralInRange(0, 3); k > 0; --k) spec += kFlags[in.ConsumeIntegralInRange<size_t>(0, 5)];
    bool starWidth = false, starPrecision = false;
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 1: spec += std::to_string(in.ConsumeIntegralInRange(0, 120)); break;
      case 2: spec += '*'; starWidth = true; break;
    }
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 1: spec += "." + std::to_string(in.ConsumeIntegralInRange(0, 120)); break;
      case 2: spec += ".*"; starPrecision = true; break;
    }
    bool wideNumber = in.ConsumeBool();
    static const char kTypes[] = "duxXcasSgrtp%";
    char type = kTypes[in.ConsumeIntegralInRange<size_t>(0, sizeof kTypes - 2)];
    if (wideNumber && std::strchr("duxX", type) != nullptr) spec += 'l';
    spec += type;
    std::string format = prefix + spec + "|";
    UINTN size = in.ConsumeIntegralInRange<UINTN>(0, 300);
    UINTN width = in.ConsumeIntegralInRange<UINTN>(0, 200);
    UINTN precision = in.ConsumeIntegralInRange<UINTN>(0, 200);
    std::string text = in.ConsumeRandomLengthString(64);
    std::u16string wtext(text.begin(), text.end());
    UINT64 number = in.ConsumeIntegral<UINT64>();
    EFI_GUID guid;
    std::memset(&guid, static_cast<int>(number & 0xFF), sizeof guid);
    EFI_TIME time{};
    time.Year = static_cast<UINT16>(number);
    time.Month = static_cast<UINT8>(number >> 16);
    time.Day = static_cast<UINT8>(number >> 24);
    time.Hour = static_cast<UINT8>(number >> 32);

    auto call = [&](auto value) {
      if (starWidth && starPrecision) {
        Run(format, size, width, precision, value);
      } else if (starWidth) {
        Run(format, size, width, value);
      } else if (starPrecision) {
        Run(format, size, precision, value);
      } else {
        Run(format, size, value);
      }
    };
    switch (type) {
      case 'd': case 'u': case 'x': case 'X':
        if (wideNumber) {
          call(number);
        } else {
          call(static_cast<UINT32>(number));
        }
        break;
      case 'c': call(static_cast<UINTN>(number % 0xFF + 1)); break;  // no NUL, nothing the ASCII form narrows to one
      case 'a': call(static_cast<const CHAR8 *>(text.c_str())); break;
      case 's': case 'S': call(reinterpret_cast<const CHAR16 *>(wtext.c_str())); break;
      case 'g': call(&guid); break;
      case 'r': call(static_cast<EFI_STATUS>(number)); break;
      case 't': call(&time); break;
      case 'p': call(reinterpret_cast<void *>(number)); break;
      default: call(0); break;
    }
  }
  return 0;
}
