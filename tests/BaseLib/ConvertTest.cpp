// Text to number conversions: decimal and hexadecimal integers with their
// end pointers, hexadecimal bytes, GUIDs and IPv4 addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include <Library/BaseLib.h>

namespace {

// One row of the conversion table. Status and Value are expected from both the UINTN and UINT64
// forms, and End is compared with the distance from Text to the end pointer that the UINTN S-forms
// return.
struct NUMBER_CASE {
  const char     *Text;
  UINTN          Radix;
  RETURN_STATUS  Status;
  UINT64         Value;
  size_t         End;      // offset of *EndPointer
};

// Overflow rows expect MAX_UINT64 from the UINTN forms as well, so the table holds only where
// UINTN is 64 bits wide. End offsets count every character consumed. For example,
// "000018446744073709551615x" is 4 zeros plus 20 digits, which leaves End at the 'x' (24). "
// 0XdeadBEEF!" is 2 blanks, a 2-character prefix and 8 digits, which gives 12.
// "0x10000000000000000" has 19 characters, and its End of 18 is the last digit, the one that
// overflowed.
const NUMBER_CASE  mNumberCases[] = {
  { "123",                    10, RETURN_SUCCESS,     123,         3 },
  { "  \t 42abc",             10, RETURN_SUCCESS,     42,          6 },
  { "0000017",                10, RETURN_SUCCESS,     17,          7 },
  { "000",                    10, RETURN_SUCCESS,     0,           3 },
  { "",                       10, RETURN_SUCCESS,     0,           0 },
  { "-5",                     10, RETURN_SUCCESS,     0,           0 },   // no digit: end stays at the start
  { "  x",                    10, RETURN_SUCCESS,     0,           2 },   // blanks are consumed
  { "18446744073709551615",   10, RETURN_SUCCESS,     MAX_UINT64,  20 },
  { "18446744073709551616",   10, RETURN_UNSUPPORTED, MAX_UINT64,  19 },  // end at the digit that overflowed
  { "99999999999999999999",   10, RETURN_UNSUPPORTED, MAX_UINT64,  19 },
  { "000018446744073709551615x", 10, RETURN_SUCCESS,  MAX_UINT64,  24 },
  { "1F",                     16, RETURN_SUCCESS,     0x1F,        2 },
  { "0x1f",                   16, RETURN_SUCCESS,     0x1F,        4 },
  { "  0XdeadBEEF!",          16, RETURN_SUCCESS,     0xDEADBEEF,  12 },
  { "000x10",                 16, RETURN_SUCCESS,     0x10,        6 },
  { "x10",                    16, RETURN_SUCCESS,     0,           0 },   // 'x' needs a zero before it
  { "  x10",                  16, RETURN_SUCCESS,     0,           0 },
  { "0x",                     16, RETURN_SUCCESS,     0,           2 },
  { "g",                      16, RETURN_SUCCESS,     0,           0 },
  { "FFFFFFFFFFFFFFFF",       16, RETURN_SUCCESS,     MAX_UINT64,  16 },
  { "0x10000000000000000",    16, RETURN_UNSUPPORTED, MAX_UINT64,  18 },
};

TEST (NumberConversion, AsciiTable) {
  for (const auto &C : mNumberCases) {
    SCOPED_TRACE (std::string ("\"") + C.Text + "\" radix " + std::to_string (C.Radix));
    // Both outputs start at 12345, so a row expecting 0 proves the function wrote the result
    // rather than leaving the output alone.
    UINTN  Value = 12345;
    CHAR8  *End  = nullptr;
    // Only radix 10 and 16 occur in the table; anything else takes the hexadecimal branch.
    RETURN_STATUS  Status = (C.Radix == 10) ? AsciiStrDecimalToUintnS (C.Text, &End, &Value)
                                            : AsciiStrHexToUintnS (C.Text, &End, &Value);
    EXPECT_EQ (Status, C.Status);
    EXPECT_EQ (Value, C.Value);
    EXPECT_EQ ((size_t)(End - C.Text), C.End);

    UINT64  Value64 = 12345;
    // Passing nullptr for the end pointer is accepted, and the status and value must not change
    // because of it.
    Status = (C.Radix == 10) ? AsciiStrDecimalToUint64S (C.Text, nullptr, &Value64)
                             : AsciiStrHexToUint64S (C.Text, nullptr, &Value64);
    EXPECT_EQ (Status, C.Status);
    EXPECT_EQ (Value64, C.Value);
    // The plain forms give the same value (MAX on overflow).
    EXPECT_EQ ((C.Radix == 10) ? AsciiStrDecimalToUintn (C.Text) : AsciiStrHexToUintn (C.Text), C.Value);
  }
}

TEST (NumberConversion, WideTableMatchesAscii) {
  for (const auto &C : mNumberCases) {
    SCOPED_TRACE (std::string ("\"") + C.Text + "\" radix " + std::to_string (C.Radix));
    // Each character is widened one to one; every table text is ASCII, so the wide string has the
    // same characters and offsets.
    std::u16string  Text (C.Text, C.Text + strlen (C.Text));
    UINTN   Value = 12345;
    CHAR16  *End  = nullptr;
    RETURN_STATUS  Status = (C.Radix == 10) ? StrDecimalToUintnS (Text.c_str (), &End, &Value)
                                            : StrHexToUintnS (Text.c_str (), &End, &Value);
    EXPECT_EQ (Status, C.Status);
    EXPECT_EQ (Value, C.Value);
    EXPECT_EQ ((size_t)(End - Text.c_str ()), C.End);
    // Only the UINT64 plain forms are checked for the wide width, against the same expected values
    // including MAX_UINT64 on overflow.
    EXPECT_EQ ((C.Radix == 10) ? StrDecimalToUint64 (Text.c_str ()) : StrHexToUint64 (Text.c_str ()), C.Value);
  }
}

TEST (NumberConversion, NullArguments) {
  UINTN  Value;
  // A null string or a null value pointer gives RETURN_INVALID_PARAMETER, while the plain form
  // returns 0 for a null string.
  EXPECT_EQ (AsciiStrDecimalToUintnS (nullptr, nullptr, &Value), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (AsciiStrDecimalToUintnS ("1", nullptr, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (StrHexToUintnS (nullptr, nullptr, &Value), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (AsciiStrDecimalToUintn (nullptr), 0u);
}

// Random digit strings against the C library's unsigned conversion.
TEST (NumberConversion, AgreesWithStrtoull) {
  // The fixed seed makes the 2000 cases repeatable. Shifting by a random 0..63 spreads the values
  // over all bit lengths, so short and long numbers both occur.
  std::mt19937_64  Rng (7);
  for (int i = 0; i < 2000; i++) {
    UINT64       Value = Rng () >> (Rng () % 64);
    std::string  Dec   = std::to_string (Value);
    char         Hex[24];
    // Odd iterations use a lowercase "0x" prefix and even ones bare uppercase digits; strtoull
    // with base 16 accepts both. 24 bytes hold the longest text, "0x" plus 16 digits plus NUL.
    snprintf (Hex, sizeof (Hex), (i % 2) ? "0x%llx" : "%llX", (unsigned long long)Value);
    EXPECT_EQ (AsciiStrDecimalToUint64 (Dec.c_str ()), strtoull (Dec.c_str (), nullptr, 10)) << Dec;
    EXPECT_EQ (AsciiStrHexToUint64 (Hex), strtoull (Hex, nullptr, 16)) << Hex;
  }
}

TEST (HexToBytes, StatusesAndBytes) {
  // The 0xEE bytes mark positions the call must not touch: six characters give three bytes, so
  // Buffer[3] keeps its mark.
  UINT8  Buffer[4] = { 0xEE, 0xEE, 0xEE, 0xEE };
  EXPECT_EQ (AsciiStrHexToBytes ("0aFf10", 6, Buffer, sizeof (Buffer)), RETURN_SUCCESS);
  EXPECT_EQ (Buffer[0], 0x0A);
  EXPECT_EQ (Buffer[1], 0xFF);
  EXPECT_EQ (Buffer[2], 0x10);
  EXPECT_EQ (Buffer[3], 0xEE);

  // Only Length characters are looked at.
  EXPECT_EQ (AsciiStrHexToBytes ("12zz", 2, Buffer, 1), RETURN_SUCCESS);
  EXPECT_EQ (Buffer[0], 0x12);

  // An odd Length is an invalid parameter. Ten characters need five bytes, one more than Buffer
  // holds. A space or the 'x' of a prefix is unsupported. An empty input of length 0 into a
  // zero-size buffer succeeds.
  EXPECT_EQ (AsciiStrHexToBytes ("123", 3, Buffer, sizeof (Buffer)), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (AsciiStrHexToBytes ("1234567890", 10, Buffer, sizeof (Buffer)), RETURN_BUFFER_TOO_SMALL);
  EXPECT_EQ (AsciiStrHexToBytes ("12 4", 4, Buffer, sizeof (Buffer)), RETURN_UNSUPPORTED);
  EXPECT_EQ (AsciiStrHexToBytes ("0x12", 4, Buffer, sizeof (Buffer)), RETURN_UNSUPPORTED);
  EXPECT_EQ (AsciiStrHexToBytes (nullptr, 2, Buffer, sizeof (Buffer)), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (AsciiStrHexToBytes ("12", 2, nullptr, 1), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (AsciiStrHexToBytes ("", 0, Buffer, 0), RETURN_SUCCESS);

  // Four characters fill exactly two bytes, so a MaxBufferSize of 2 succeeds and 1 is too small.
  EXPECT_EQ (StrHexToBytes (u"c0DE", 4, Buffer, 2), RETURN_SUCCESS);
  EXPECT_EQ (Buffer[0], 0xC0);
  EXPECT_EQ (Buffer[1], 0xDE);
  EXPECT_EQ (StrHexToBytes (u"c0DE", 4, Buffer, 1), RETURN_BUFFER_TOO_SMALL);
}

TEST (GuidText, ParsesCanonicalFormOnly) {
  // EFI global variable GUID: Data1..3 are numbers, Data4 bytes in order.
  GUID  Guid;
  // Data1, Data2 and Data3 come out as numbers, not in text byte order, and hex digits of either
  // case are accepted.
  ASSERT_EQ (AsciiStrToGuid ("8BE4DF61-93CA-11d2-aa0d-00e098032b8c", &Guid), RETURN_SUCCESS);
  EXPECT_EQ (Guid.Data1, 0x8BE4DF61u);
  EXPECT_EQ (Guid.Data2, 0x93CA);
  EXPECT_EQ (Guid.Data3, 0x11D2);
  const UINT8  Data4[8] = { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C };
  EXPECT_EQ (memcmp (Guid.Data4, Data4, 8), 0);

  GUID  Wide;
  ASSERT_EQ (StrToGuid (u"8be4df61-93ca-11d2-AA0D-00E098032B8C", &Wide), RETURN_SUCCESS);
  // The wide parse of the same GUID, in the opposite letter case, must give identical bytes.
  EXPECT_EQ (memcmp (&Guid, &Wide, sizeof (GUID)), 0);

  // Only the plain dash-separated form is accepted: braces, a missing dash, a moved dash, another
  // separator, a short group and the empty string all fail.
  const char *Bad[] = {
    "8BE4DF61-93CA-11d2-aa0d-00e098032b8",     // short last group
    "8BE4DF61 93CA-11d2-aa0d-00e098032b8c",    // wrong separator
    "8BE4DF6-193CA-11d2-aa0d-00e098032b8c",    // misplaced dash
    "{8BE4DF61-93CA-11d2-aa0d-00e098032b8c}",
    "8BE4DF61-93CA-11d2-aa0d00e098032b8c",
    "",
  };
  for (const char *Text : Bad) {
    // Each attempt writes into a copy of the good GUID, so the memcmp shows that a failed parse
    // leaves the output unchanged.
    GUID  Untouched = Guid;
    EXPECT_EQ (AsciiStrToGuid (Text, &Untouched), RETURN_UNSUPPORTED) << Text;
    EXPECT_EQ (memcmp (&Untouched, &Guid, sizeof (GUID)), 0) << Text;
  }
  EXPECT_EQ (AsciiStrToGuid (nullptr, &Guid), RETURN_INVALID_PARAMETER);
}

TEST (Ipv4Text, AddressesPrefixesAndErrors) {
  struct {
    const char     *Text;
    RETURN_STATUS  Status;
    UINT8          Addr[4];
    UINT8          Prefix;
    size_t         End;
  } Cases[] = {
    { "192.168.1.20",       RETURN_SUCCESS,     { 192, 168, 1, 20 }, 0xFF, 12 },
    { "10.0.0.1/24 rest",   RETURN_SUCCESS,     { 10, 0, 0, 1 },     24,   11 },
    { "0.0.0.0",            RETURN_SUCCESS,     { 0, 0, 0, 0 },      0xFF, 7 },
    { "255.255.255.255:80", RETURN_SUCCESS,     { 255, 255, 255, 255 }, 0xFF, 15 },
    { "010.001.0.9",        RETURN_SUCCESS,     { 10, 1, 0, 9 },     0xFF, 11 },
    { "256.1.1.1",          RETURN_UNSUPPORTED, {},                  0,    0 },
    { "1.2.3",              RETURN_UNSUPPORTED, {},                  0,    0 },
    { "1.2..3",             RETURN_UNSUPPORTED, {},                  0,    0 },
    { " 1.2.3.4",           RETURN_UNSUPPORTED, {},                  0,    0 },
    { "1.2.3.4/33",         RETURN_UNSUPPORTED, {},                  0,    0 },
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE (C.Text);
    // The 9s and 0x77 are markers: on failure Addr[0] must still be 9, showing the address was not
    // written.
    EFI_IPv4_ADDRESS  Address = { { 9, 9, 9, 9 } };
    UINT8             Prefix  = 0x77;
    CHAR8             *End    = nullptr;
    EXPECT_EQ (AsciiStrToIpv4Address (C.Text, &End, &Address, &Prefix), C.Status);
    if (C.Status == RETURN_SUCCESS) {
      EXPECT_EQ (memcmp (Address.Addr, C.Addr, 4), 0);
      EXPECT_EQ (Prefix, C.Prefix);
      EXPECT_EQ ((size_t)(End - C.Text), C.End);
    } else {
      EXPECT_EQ (Address.Addr[0], 9);
    }
  }

  EFI_IPv4_ADDRESS  Address;
  // The wide form accepts null end and prefix pointers.
  EXPECT_EQ (StrToIpv4Address (u"172.16.0.1", nullptr, &Address, nullptr), RETURN_SUCCESS);
  EXPECT_EQ (Address.Addr[0], 172);
  EXPECT_EQ (Address.Addr[3], 1);
}

}  // namespace
