// PrintLib: numeric conversions against the host's snprintf, the firmware
// conversions (%a %s %g %r %t %p), buffer limits, both widths, and line
// end translation.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <Library/PrintLib.h>
#include <Uefi/UefiBaseType.h>

namespace {

// Formats into a generous ASCII buffer and also checks that the returned
// count matches the text and SPrintLengthAsciiFormat.
template <typename... Args>
std::string
Fmt (const char *Format, Args... Arguments)
{
  CHAR8  Buffer[512];
  memset (Buffer, 0x7E, sizeof (Buffer));
  UINTN  Count = AsciiSPrint (Buffer, sizeof (Buffer), Format, Arguments...);
  EXPECT_EQ (Count, strlen (Buffer)) << Format;
  return std::string (Buffer);
}

// SPrintLength takes a VA_LIST: route the arguments through an EFIAPI
// variadic function.
UINTN EFIAPI
LengthOf (const CHAR8 *Format, ...)
{
  VA_LIST  Marker;
  VA_START (Marker, Format);
  UINTN  Length = SPrintLengthAsciiFormat (Format, Marker);
  VA_END (Marker);
  return Length;
}

UINTN EFIAPI
WideLengthOf (const CHAR16 *Format, ...)
{
  VA_LIST  Marker;
  VA_START (Marker, Format);
  UINTN  Length = SPrintLength (Format, Marker);
  VA_END (Marker);
  return Length;
}

std::string
CFormat (const std::string &Format, long long Value, bool Long)
{
  char  Buffer[512];
  if (Long) {
    snprintf (Buffer, sizeof (Buffer), Format.c_str (), Value);
  } else {
    snprintf (Buffer, sizeof (Buffer), Format.c_str (), (int)Value);
  }
  return Buffer;
}

// A grid of flags, widths, precisions and sizes for %d, %u and %x, each
// compared with the C library (our %x is C's %X: upper-case digits; our
// l is C's ll).
TEST (PrintNumbers, AgreeWithSnprintf) {
  const char  *FlagSet[]  = { "", "-", "0", "+", " ", "-0", "+0", "- " };
  const char  *Widths[]   = { "", "1", "6", "21" };
  const char  *Precs[]    = { "", ".0", ".3", ".12" };
  const long long  Values[] = { 0, 1, -1, 42, -42, 123456, 2147483647LL, -2147483647LL - 1,
                                4294967295LL, 0x7FFFFFFFFFFFFFFFLL, -0x7FFFFFFFFFFFFFFFLL - 1, 0xABCDEF12345LL };
  int  Compared = 0;
  for (const char *Type : { "d", "u", "x" }) {
    for (bool Long : { false, true }) {
      for (const char *Flags : FlagSet) {
        if ((Type[0] == 'x') && (strchr (Flags, '+') || strchr (Flags, ' '))) {
          continue;  // sign and blank apply to hex here, not in C
        }
        for (const char *Width : Widths) {
          for (const char *Prec : Precs) {
            std::string  Ours   = std::string ("%") + Flags + Width + Prec + (Long ? "l" : "") + Type;
            std::string  Theirs = std::string ("%") + Flags + Width + Prec + (Long ? "ll" : "") + (Type[0] == 'x' ? "X" : Type);
            for (long long Value : Values) {
              std::string  Got = Long ? Fmt (Ours.c_str (), (INT64)Value) : Fmt (Ours.c_str (), (INT32)Value);
              ASSERT_EQ (Got, CFormat (Theirs, Value, Long)) << Ours << " of " << Value;
              Compared++;
            }
          }
        }
      }
    }
  }
  EXPECT_GT (Compared, 3000);
}

struct PRINT_CASE {
  const char   *Format;
  std::string  Expected;
};

TEST (PrintNumbers, FirmwareSpecificForms) {
  EXPECT_EQ (Fmt ("%x", 0xab), "AB");
  EXPECT_EQ (Fmt ("%X", 0xab), "AB");
  EXPECT_EQ (Fmt ("%8X", 0xab), "000000AB");       // X pads with zeros
  EXPECT_EQ (Fmt ("%8x", 0xab), "      AB");
  EXPECT_EQ (Fmt ("%-8X|", 0xab), "AB      |");
  EXPECT_EQ (Fmt ("%x", -1), "FFFFFFFF");           // 32-bit without l
  EXPECT_EQ (Fmt ("%lx", 0x123456789ABCDEF0ULL), "123456789ABCDEF0");
  EXPECT_EQ (Fmt ("%Lx", 0xFFFFFFFFFFFFFFFFULL), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ (Fmt ("%ld", (INT64)-5000000000LL), "-5000000000");
  EXPECT_EQ (Fmt ("%lu", (UINT64)-1), "18446744073709551615");
  EXPECT_EQ (Fmt ("%u", -1), "4294967295");
  EXPECT_EQ (Fmt ("%i", -7), "-7");
  // 32-bit conversions take only the low half of the argument slot.
  EXPECT_EQ (Fmt ("%d", (INT64)0x1FFFFFFFFLL), "-1");
  EXPECT_EQ (Fmt ("%u %u", (UINT64)0x100000005ULL, 6), "5 6");

  EXPECT_EQ (Fmt ("%,d", 1234567), "1,234,567");
  EXPECT_EQ (Fmt ("%,d", -1234), "-1,234");
  EXPECT_EQ (Fmt ("%,d", 123), "123");
  EXPECT_EQ (Fmt ("%,ld", (INT64)-9223372036854775807LL - 1), "-9,223,372,036,854,775,808");
  EXPECT_EQ (Fmt ("%,10d|", 12345), "    12,345|");
  EXPECT_EQ (Fmt ("%,010d|", 12345), "    12,345|");  // ',' drops the zero flag

  // '*' width and precision, as UINTN or int.
  EXPECT_EQ (Fmt ("%*d|", (UINTN)5, 42), "   42|");
  EXPECT_EQ (Fmt ("%-*d|", 5, 42), "42   |");
  EXPECT_EQ (Fmt ("%.*d", (UINTN)4, 7), "0007");
  EXPECT_EQ (Fmt ("%0*x", 6, 0xbeef), "00BEEF");
}

TEST (PrintPointers, UpperCaseHexWithoutLeadingZeros) {
  EXPECT_EQ (Fmt ("%p", (VOID *)0x1234ABCDULL), "1234ABCD");
  EXPECT_EQ (Fmt ("%p", (VOID *)0xFFFF800012345678ULL), "FFFF800012345678");
  EXPECT_EQ (Fmt ("%p", (VOID *)nullptr), "0");
  EXPECT_EQ (Fmt ("0x%11p", (VOID *)0x7E9A0000ULL), "0x0007E9A0000");  // a width pads with zeros
  EXPECT_EQ (Fmt ("%16p", (VOID *)0x1234ABCDULL), "000000001234ABCD");
  EXPECT_EQ (Fmt ("%-10p|", (VOID *)0xABCULL), "ABC       |");
  EXPECT_EQ (Fmt ("%+p", (VOID *)0xABCULL), "ABC");
}

TEST (PrintStrings, AsciiWideAndNull) {
  EXPECT_EQ (Fmt ("[%a]", "abc"), "[abc]");
  EXPECT_EQ (Fmt ("[%6a]", "abc"), "[   abc]");
  EXPECT_EQ (Fmt ("[%-6a]", "abc"), "[abc   ]");
  EXPECT_EQ (Fmt ("[%06a]", "abc"), "[   abc]");
  EXPECT_EQ (Fmt ("[%.2a]", "abcdef"), "[ab]");
  EXPECT_EQ (Fmt ("[%5.2a]", "abcdef"), "[   ab]");
  EXPECT_EQ (Fmt ("[%.*a]", (UINTN)3, "abcdef"), "[abc]");
  EXPECT_EQ (Fmt ("[%.0a]", "abc"), "[]");
  EXPECT_EQ (Fmt ("[%2a]", "abcdef"), "[abcdef]");
  EXPECT_EQ (Fmt ("[%s]", u"wide"), "[wide]");
  EXPECT_EQ (Fmt ("[%S]", u"wide"), "[wide]");
  EXPECT_EQ (Fmt ("[%-7s]", u"wide"), "[wide   ]");
  EXPECT_EQ (Fmt ("[%s]", u"\u0141x"), "[\x41x]");    // ASCII output keeps the low byte
  EXPECT_EQ (Fmt ("%a", (CHAR8 *)nullptr), "<null string>");
  EXPECT_EQ (Fmt ("%s", (CHAR16 *)nullptr), "<null string>");
  EXPECT_EQ (Fmt ("%c%c%c", 'o', u'k', 0x121), "ok!");  // ASCII output of 0x121 keeps 0x21
  EXPECT_EQ (Fmt ("%3c|", 'x'), "  x|");
  EXPECT_EQ (Fmt ("100%%"), "100%");
  EXPECT_EQ (Fmt ("%5%|"), "    %|");
  EXPECT_EQ (Fmt ("%q"), "q");
  EXPECT_EQ (Fmt ("tail%"), "tail");
  EXPECT_EQ (Fmt ("tail%-5"), "tail");
}

TEST (PrintGuid, LowerCaseCanonicalForm) {
  const EFI_GUID  Guid = { 0x8BE4DF61, 0x93CA, 0x11D2, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C } };
  EXPECT_EQ (Fmt ("%g", &Guid), "8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ (Fmt ("[%40g]", &Guid), "[    8be4df61-93ca-11d2-aa0d-00e098032b8c]");
  const EFI_GUID  Small = { 0x1, 0x2, 0x3, { 0, 1, 2, 3, 4, 5, 6, 7 } };
  EXPECT_EQ (Fmt ("%g", &Small), "00000001-0002-0003-0001-020304050607");
  EXPECT_EQ (Fmt ("%g", (EFI_GUID *)nullptr), "<null guid>");
  // A GUID inside a packed record need not be aligned.
  alignas (8) UINT8  Packed[17];
  memcpy (Packed + 1, &Guid, sizeof (Guid));
  EXPECT_EQ (Fmt ("%g", (EFI_GUID *)(Packed + 1)), "8be4df61-93ca-11d2-aa0d-00e098032b8c");
}

TEST (PrintStatus, EveryNamedStatus) {
  const std::vector<std::pair<RETURN_STATUS, const char *>>  Names = {
    { RETURN_SUCCESS, "Success" },                     { RETURN_LOAD_ERROR, "Load Error" },
    { RETURN_INVALID_PARAMETER, "Invalid Parameter" }, { RETURN_UNSUPPORTED, "Unsupported" },
    { RETURN_BAD_BUFFER_SIZE, "Bad Buffer Size" },     { RETURN_BUFFER_TOO_SMALL, "Buffer Too Small" },
    { RETURN_NOT_READY, "Not Ready" },                 { RETURN_DEVICE_ERROR, "Device Error" },
    { RETURN_WRITE_PROTECTED, "Write Protected" },     { RETURN_OUT_OF_RESOURCES, "Out of Resources" },
    { RETURN_VOLUME_CORRUPTED, "Volume Corrupt" },     { RETURN_VOLUME_FULL, "Volume Full" },
    { RETURN_NO_MEDIA, "No Media" },                   { RETURN_MEDIA_CHANGED, "Media changed" },
    { RETURN_NOT_FOUND, "Not Found" },                 { RETURN_ACCESS_DENIED, "Access Denied" },
    { RETURN_NO_RESPONSE, "No Response" },             { RETURN_NO_MAPPING, "No mapping" },
    { RETURN_TIMEOUT, "Time out" },                    { RETURN_NOT_STARTED, "Not started" },
    { RETURN_ALREADY_STARTED, "Already started" },     { RETURN_ABORTED, "Aborted" },
    { RETURN_ICMP_ERROR, "ICMP Error" },               { RETURN_TFTP_ERROR, "TFTP Error" },
    { RETURN_PROTOCOL_ERROR, "Protocol Error" },       { RETURN_INCOMPATIBLE_VERSION, "Incompatible Version" },
    { RETURN_SECURITY_VIOLATION, "Security Violation" }, { RETURN_CRC_ERROR, "CRC Error" },
    { RETURN_END_OF_MEDIA, "End of Media" },           { ENCODE_ERROR (29), "Reserved (29)" },
    { ENCODE_ERROR (30), "Reserved (30)" },            { RETURN_END_OF_FILE, "End of File" },
    { RETURN_INVALID_LANGUAGE, "Invalid Language" },   { RETURN_COMPROMISED_DATA, "Compromised Data" },
    { ENCODE_ERROR (34), "Reserved (34)" },            { RETURN_HTTP_ERROR, "HTTP Error" },
    { RETURN_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph" },
    { RETURN_WARN_DELETE_FAILURE, "Warning Delete Failure" },
    { RETURN_WARN_WRITE_FAILURE, "Warning Write Failure" },
    { RETURN_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small" },
    { RETURN_WARN_STALE_DATA, "Warning Stale Data" },
    { RETURN_WARN_FILE_SYSTEM, "Warning File System" },
    { ENCODE_WARNING (7), "Warning Reset Required" },
    // The network errors a TCP service meets.
    { ENCODE_ERROR (100), "Network Unreachable" },     { ENCODE_ERROR (101), "Host Unreachable" },
    { ENCODE_ERROR (102), "Protocol Unreachable" },    { ENCODE_ERROR (103), "Port Unreachable" },
    { ENCODE_ERROR (104), "Connection Fin" },          { ENCODE_ERROR (105), "Connection Reset" },
    { ENCODE_ERROR (106), "Connection Refused" },
  };
  for (const auto &[Status, Name] : Names) {
    EXPECT_EQ (Fmt ("%r", Status), Name) << std::hex << Status;
  }
  EXPECT_EQ (Fmt ("[%-20r]", RETURN_NOT_FOUND), "[Not Found           ]");
  EXPECT_EQ (Fmt ("[%.3r]", RETURN_NOT_FOUND), "[Not]");
}

// Unknown codes print eight upper-case hex digits of the status' low half.
TEST (PrintStatus, UnknownCodesAsHex) {
  EXPECT_EQ (Fmt ("%r", ENCODE_ERROR (36)), "00000024");
  EXPECT_EQ (Fmt ("%r", ENCODE_ERROR (99)), "00000063");
  EXPECT_EQ (Fmt ("%r", ENCODE_ERROR (107)), "0000006B");
  EXPECT_EQ (Fmt ("%r", ENCODE_ERROR (0)), "00000000");
  EXPECT_EQ (Fmt ("%r", ENCODE_WARNING (8)), "00000008");
  EXPECT_EQ (Fmt ("%r", (RETURN_STATUS)0xDEADBEEF), "DEADBEEF");
}

TEST (PrintTime, MonthDayYearHourMinute) {
  EFI_TIME  Time = {};
  Time.Year   = 2024;
  Time.Month  = 3;
  Time.Day    = 9;
  Time.Hour   = 7;
  Time.Minute = 5;
  Time.Second = 59;
  EXPECT_EQ (Fmt ("%t", &Time), "03/09/2024  07:05");
  Time.Year = 999;
  EXPECT_EQ (Fmt ("%t", &Time), "03/09/0999  07:05");
  EXPECT_EQ (Fmt ("%t", (EFI_TIME *)nullptr), "<null time>");
}

TEST (PrintLineEnds, FormatTextGetsCrLf) {
  EXPECT_EQ (Fmt ("a\nb"), "a\r\nb");
  EXPECT_EQ (Fmt ("a\r\nb"), "a\r\nb");
  EXPECT_EQ (Fmt ("a\n\rb"), "a\r\nb");
  EXPECT_EQ (Fmt ("a\rb"), "a\rb");
  EXPECT_EQ (Fmt ("\n\n"), "\r\n\r\n");
  EXPECT_EQ (Fmt ("%a\n", "x\ny"), "x\ny\r\n");  // arguments are copied as they are
  EXPECT_EQ (LengthOf ("%d\n", 12), 4u);
}

// Output is cut to the buffer, always terminated; the return value counts
// the characters stored.
TEST (PrintBuffer, TruncationAndTinyBuffers) {
  CHAR8  Small[6];
  memset (Small, 'Z', sizeof (Small));
  EXPECT_EQ (AsciiSPrint (Small, sizeof (Small), "%a-%d", "abc", 12345), 5u);
  EXPECT_STREQ (Small, "abc-1");

  CHAR8  One[2] = { 'Z', 'Z' };
  EXPECT_EQ (AsciiSPrint (One, 1, "abc"), 0u);
  EXPECT_EQ (One[0], 0);
  EXPECT_EQ (One[1], 'Z');

  CHAR8  Untouched = 'Z';
  EXPECT_EQ (AsciiSPrint (&Untouched, 0, "abc"), 0u);
  EXPECT_EQ (Untouched, 'Z');
  EXPECT_EQ (AsciiSPrint (nullptr, 10, "abc"), 0u);

  // A CR LF pair may be split by the end of the buffer.
  CHAR8  Line[3];
  EXPECT_EQ (AsciiSPrint (Line, sizeof (Line), "a\n"), 2u);
  EXPECT_STREQ (Line, "a\r");

  // Wide output: BufferSize counts bytes.
  CHAR16  Wide[8];
  for (auto &Ch : Wide) { Ch = u'Z'; }
  EXPECT_EQ (UnicodeSPrint (Wide, 8, u"%d", 123456), 3u);  // 4 characters: 3 + terminator
  EXPECT_EQ (std::u16string (Wide), u"123");
  EXPECT_EQ (Wide[4], u'Z');
  CHAR16  WideOne[2] = { u'Z', u'Z' };
  EXPECT_EQ (UnicodeSPrint (WideOne, 1, u"abc"), 0u);      // no room for a CHAR16 terminator
  EXPECT_EQ (WideOne[0], u'Z');
  EXPECT_EQ (UnicodeSPrint (WideOne, 3, u"abc"), 0u);
  EXPECT_EQ (WideOne[0], 0);

  EXPECT_EQ (LengthOf ("%a-%d", "abcdefghij", 12345), 16u);
  EXPECT_EQ (LengthOf ("%10a|%-4d|", "ab", 7), 16u);
  EXPECT_EQ (WideLengthOf (u"%s=%g", u"name", (EFI_GUID *)nullptr), 16u);
}

TEST (PrintWidths, EveryFormatAndOutputCombination) {
  const EFI_GUID  Guid = { 0x8BE4DF61, 0x93CA, 0x11D2, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C } };
  const std::string  Expected = "v=-42 [ab] [wide] 8be4df61-93ca-11d2-aa0d-00e098032b8c Not Found \xe9\r\n";

  CHAR16  Wide[128];
  CHAR8   Narrow[128];
  UINTN   Count;

  Count = UnicodeSPrint (Wide, sizeof (Wide), u"v=%d [%a] [%s] %g %r %c\n", -42, "ab", u"wide", &Guid, RETURN_NOT_FOUND, 0xE9);
  EXPECT_EQ (Count, Expected.size ());
  EXPECT_EQ (std::u16string (Wide), std::u16string (Expected.begin (), Expected.end ()).replace (Expected.size () - 3, 1, u"\u00e9"));

  Count = UnicodeSPrintAsciiFormat (Wide, sizeof (Wide), "v=%d [%a] [%s] %g %r %c\n", -42, "ab", u"wide", &Guid, RETURN_NOT_FOUND, 0xE9);
  EXPECT_EQ (Count, Expected.size ());
  EXPECT_EQ (Wide[Count - 3], u'\u00e9');

  Count = AsciiSPrintUnicodeFormat (Narrow, sizeof (Narrow), u"v=%d [%a] [%s] %g %r %c\n", -42, "ab", u"wide", &Guid, RETURN_NOT_FOUND, 0xE9);
  EXPECT_EQ (std::string (Narrow), Expected);
  EXPECT_EQ (Count, Expected.size ());

  Count = AsciiSPrint (Narrow, sizeof (Narrow), "v=%d [%a] [%s] %g %r %c\n", -42, "ab", u"wide", &Guid, RETURN_NOT_FOUND, 0xE9);
  EXPECT_EQ (std::string (Narrow), Expected);

  // Non-ASCII characters of a UCS-2 format reach UCS-2 output intact.
  EXPECT_EQ (UnicodeSPrint (Wide, sizeof (Wide), u"\u4e2d%s", u"\u6587"), 2u);
  EXPECT_EQ (std::u16string (Wide), u"\u4e2d\u6587");
}

TEST (ValueToString, FlagsWidthsAndErrors) {
  CHAR8  Buffer[64];
  EXPECT_EQ (AsciiValueToStringS (Buffer, sizeof (Buffer), 0, -1234, 0), RETURN_SUCCESS);
  EXPECT_STREQ (Buffer, "-1234");
  EXPECT_EQ (AsciiValueToStringS (Buffer, sizeof (Buffer), COMMA_TYPE, 1234567, 0), RETURN_SUCCESS);
  EXPECT_STREQ (Buffer, "1,234,567");
  EXPECT_EQ (AsciiValueToStringS (Buffer, sizeof (Buffer), RADIX_HEX | PREFIX_ZERO, 0xAB, 6), RETURN_SUCCESS);
  EXPECT_STREQ (Buffer, "0000AB");
  EXPECT_EQ (AsciiValueToStringS (Buffer, sizeof (Buffer), PREFIX_ZERO, -5, 4), RETURN_SUCCESS);
  EXPECT_STREQ (Buffer, "-005");
  EXPECT_EQ (AsciiValueToStringS (Buffer, sizeof (Buffer), LEFT_JUSTIFY | PREFIX_ZERO, 5, 4), RETURN_SUCCESS);
  EXPECT_STREQ (Buffer, "5");
  EXPECT_EQ (AsciiValueToStringS (Buffer, sizeof (Buffer), RADIX_HEX, -1, 0), RETURN_SUCCESS);
  EXPECT_STREQ (Buffer, "FFFFFFFFFFFFFFFF");

  EXPECT_EQ (AsciiValueToStringS (Buffer, 4, 0, 1234, 0), RETURN_BUFFER_TOO_SMALL);
  EXPECT_EQ (AsciiValueToStringS (Buffer, 5, 0, 1234, 0), RETURN_SUCCESS);
  EXPECT_EQ (AsciiValueToStringS (Buffer, sizeof (Buffer), COMMA_TYPE | RADIX_HEX, 1, 0), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (AsciiValueToStringS (Buffer, sizeof (Buffer), 0x100, 1, 0), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (AsciiValueToStringS (nullptr, 10, 0, 1, 0), RETURN_INVALID_PARAMETER);

  CHAR16  Wide[16];
  EXPECT_EQ (UnicodeValueToStringS (Wide, sizeof (Wide), PREFIX_ZERO, 42, 5), RETURN_SUCCESS);
  EXPECT_EQ (std::u16string (Wide), u"00042");
  EXPECT_EQ (UnicodeValueToStringS (Wide, 10, PREFIX_ZERO, 42, 5), RETURN_BUFFER_TOO_SMALL);
}

}  // namespace
