// String lengths, comparisons and the safe copy/concatenate/convert
// functions of both widths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <Library/BaseLib.h>

namespace {

// Reduces a comparison result to -1, 0 or 1 for comparison with the C library by sign.
int Sign (INTN Value) { return (Value > 0) - (Value < 0); }

TEST (StringLength, BothWidthsAndBoundedForms) {
  EXPECT_EQ (AsciiStrLen ("hello"), 5u);
  EXPECT_EQ (AsciiStrSize ("hello"), 6u);
  EXPECT_EQ (AsciiStrLen (""), 0u);
  // U+00E9 is a single UTF-16 unit, so the length is 5.
  EXPECT_EQ (StrLen (u"h\u00e9llo"), 5u);
  // StrSize counts bytes including the terminator: (5 + 1) * 2 = 12.
  EXPECT_EQ (StrSize (u"hello"), 12u);
  EXPECT_EQ (StrSize (u""), 2u);

  // Bounded: the bound when no terminator is found within it.
  EXPECT_EQ (AsciiStrnLenS ("hello", 3), 3u);
  EXPECT_EQ (AsciiStrnLenS ("hello", 9), 5u);
  EXPECT_EQ (AsciiStrnLenS ("hello", 0), 0u);
  // A null string gives 0 from the bounded length and size forms.
  EXPECT_EQ (AsciiStrnLenS (nullptr, 5), 0u);
  // The size is the bound plus one for the terminator, even when no terminator was found within
  // the bound: 3 + 1 = 4.
  EXPECT_EQ (AsciiStrnSizeS ("hello", 3), 4u);
  EXPECT_EQ (AsciiStrnSizeS ("hi", 9), 3u);
  EXPECT_EQ (AsciiStrnSizeS (nullptr, 9), 0u);
  EXPECT_EQ (StrnLenS (u"hello", 2), 2u);
  // In wide units: (2 + 1) * 2 bytes, both when the bound cuts "hello" and when "hi" ends first.
  EXPECT_EQ (StrnSizeS (u"hello", 2), 6u);
  EXPECT_EQ (StrnSizeS (u"hi", 9), 6u);
}

// Comparisons agree in sign with the C library (ASCII) on a table of pairs.
TEST (StringCompare, SignMatchesCLibrary) {
  // N is the count for the n-forms. "\xff" against "a" checks that bytes rank unsigned, as strcmp
  // does, and "ABC" against "abc" differs only in case, so the case-insensitive result is 0.
  struct {
    const char  *A, *B;
    size_t      N;
  } Cases[] = {
    { "abc", "abc", 3 }, { "abc", "abd", 3 }, { "abd", "abc", 3 }, { "ab", "abc", 3 },
    { "abc", "ab", 3 },  { "", "", 1 },       { "", "a", 1 },      { "abcx", "abcy", 3 },
    { "a", "b", 0 },     { "\xff", "a", 1 },  { "ABC", "abc", 3 },
  };
  for (auto &C : Cases) {
    SCOPED_TRACE (std::string (C.A) + " vs " + C.B);
    EXPECT_EQ (Sign (AsciiStrCmp (C.A, C.B)), Sign (strcmp (C.A, C.B)));
    EXPECT_EQ (Sign (AsciiStrnCmp (C.A, C.B, C.N)), Sign (strncmp (C.A, C.B, C.N)));
    EXPECT_EQ (Sign (AsciiStriCmp (C.A, C.B)), Sign (strcasecmp (C.A, C.B)));

    std::u16string  WA (C.A, C.A + strlen (C.A)), WB (C.B, C.B + strlen (C.B));
    // Building a u16string from signed chars turns "\xff" into 0xFFFF. Casting through unsigned
    // char brings it back to 0x00FF, so the wide order matches strcmp's unsigned order.
    for (auto &Ch : WA) { Ch = (unsigned char)Ch; }
    for (auto &Ch : WB) { Ch = (unsigned char)Ch; }
    EXPECT_EQ (Sign (StrCmp (WA.c_str (), WB.c_str ())), Sign (strcmp (C.A, C.B)));
    EXPECT_EQ (Sign (StrnCmp (WA.c_str (), WB.c_str (), C.N)), Sign (strncmp (C.A, C.B, C.N)));
  }

  // The result is the difference of the code units: 0x4E2D - 0x4E2E = -1.
  EXPECT_EQ (StrCmp (u"\u4e2d", u"\u4e2e"), -1);
  EXPECT_EQ (AsciiCharToUpper ('q'), 'Q');
  // '{' comes right after 'z' but is not a letter, so it stays the same; é is not ASCII, so
  // CharToUpper leaves it too.
  EXPECT_EQ (AsciiCharToUpper ('{'), '{');
  EXPECT_EQ (CharToUpper (u'z'), u'Z');
  EXPECT_EQ (CharToUpper (u'\u00e9'), u'\u00e9');
}

TEST (StringSearch, FindsFirstOccurrence) {
  const CHAR8  *Text = "GET /orvik/json HTTP/1.0";
  // "GET " is 4 characters, and "GET /orvik/json " is 16, so HTTP/ starts at 16. An empty needle
  // matches at the start.
  EXPECT_EQ (AsciiStrStr (Text, "/orvik"), Text + 4);
  EXPECT_EQ (AsciiStrStr (Text, "HTTP/"), Text + 16);
  EXPECT_EQ (AsciiStrStr (Text, ""), Text);
  EXPECT_EQ (AsciiStrStr (Text, "json!"), nullptr);
  const CHAR8  *Rep = "aaab";
  // In "aaab" the match attempt at 0 fails at the third character, so the search must go on to
  // find "aab" at 1.
  EXPECT_EQ (AsciiStrStr (Rep, "aab"), Rep + 1);
  const CHAR16  *Wide = u"size=10&size=20";
  EXPECT_EQ (StrStr (Wide, u"size="), Wide);
  // "size=10&size" is 12 units, so "=20" starts at 12.
  EXPECT_EQ (StrStr (Wide, u"=20"), Wide + 12);
  EXPECT_EQ (StrStr (Wide, u"x"), nullptr);
}

// The safe copy family: statuses and what is left in the destination.
struct COPY_CASE {
  // DestMax and Length count characters, not bytes; the same rows drive both widths.
  const char     *Name;
  size_t         DestMax;
  const char     *Initial;   // destination contents before the call
  const char     *Source;
  size_t         Length;     // for the n-forms; SIZE_MAX means the plain form
  bool           Cat;
  RETURN_STATUS  Status;
  const char     *Result;    // destination afterwards
};

// DestMax must fit the result plus a NUL: "hello" needs 6, and at 5 the call fails and leaves the
// destination unchanged. A zero DestMax is an invalid parameter. "ncat too small" needs 2 + 2 + 1
// = 5 > 4. The row "cat fits" has Cat false, so it runs a copy that replaces "ab" with "cde".
const COPY_CASE  mCopyCases[] = {
  { "copy fits",              8, "zzzzzzz", "hello",   SIZE_MAX, false, RETURN_SUCCESS,           "hello" },
  { "copy exact",             6, "zzzzz",   "hello",   SIZE_MAX, false, RETURN_SUCCESS,           "hello" },
  { "copy one short",         5, "zzzz",    "hello",   SIZE_MAX, false, RETURN_BUFFER_TOO_SMALL,  "zzzz" },
  { "copy zero dest",         0, "zzzz",    "hello",   SIZE_MAX, false, RETURN_INVALID_PARAMETER, "zzzz" },
  { "ncopy truncates",        8, "zzzzzzz", "hello",   3,        false, RETURN_SUCCESS,           "hel" },
  { "ncopy length fits dest", 4, "zzz",     "hello",   3,        false, RETURN_SUCCESS,           "hel" },
  { "ncopy dest too small",   3, "zz",      "hello",   3,        false, RETURN_BUFFER_TOO_SMALL,  "zz" },
  { "ncopy short source",     8, "zzzzzzz", "hi",      5,        false, RETURN_SUCCESS,           "hi" },
  { "cat fits",               8, "ab",      "cde",     SIZE_MAX, false, RETURN_SUCCESS,           "cde" },
  { "cat appends",            8, "ab",      "cde",     SIZE_MAX, true,  RETURN_SUCCESS,           "abcde" },
  { "cat exact",              6, "ab",      "cde",     SIZE_MAX, true,  RETURN_SUCCESS,           "abcde" },
  { "cat one short",          5, "ab",      "cde",     SIZE_MAX, true,  RETURN_BUFFER_TOO_SMALL,  "ab" },
  { "ncat truncates",         8, "ab",      "cdefgh",  2,        true,  RETURN_SUCCESS,           "abcd" },
  { "ncat too small",         4, "ab",      "cdefgh",  2,        true,  RETURN_BUFFER_TOO_SMALL,  "ab" },
};

TEST (StringSafeCopy, AsciiTable) {
  for (const auto &C : mCopyCases) {
    SCOPED_TRACE (C.Name);
    CHAR8  Dest[16];
    // Q bytes after the initial string make any read past the terminator show in the result.
    memset (Dest, 'Q', sizeof (Dest));
    strcpy (Dest, C.Initial);
    RETURN_STATUS  Status;
    if (C.Cat) {
      Status = (C.Length == SIZE_MAX) ? AsciiStrCatS (Dest, C.DestMax, C.Source)
                                      : AsciiStrnCatS (Dest, C.DestMax, C.Source, C.Length);
    } else {
      Status = (C.Length == SIZE_MAX) ? AsciiStrCpyS (Dest, C.DestMax, C.Source)
                                      : AsciiStrnCpyS (Dest, C.DestMax, C.Source, C.Length);
    }
    EXPECT_EQ (Status, C.Status);
    EXPECT_STREQ (Dest, C.Result);
  }
}

TEST (StringSafeCopy, WideTableMatchesAscii) {
  for (const auto &C : mCopyCases) {
    SCOPED_TRACE (C.Name);
    CHAR16  Dest[16];
    for (auto &Ch : Dest) { Ch = u'Q'; }
    std::u16string  Initial (C.Initial, C.Initial + strlen (C.Initial));
    std::u16string  Source (C.Source, C.Source + strlen (C.Source));
    std::copy (Initial.begin (), Initial.end (), Dest);
    // std::copy does not write a terminator, so it is added by hand.
    Dest[Initial.size ()] = 0;
    RETURN_STATUS  Status;
    if (C.Cat) {
      Status = (C.Length == SIZE_MAX) ? StrCatS (Dest, C.DestMax, Source.c_str ())
                                      : StrnCatS (Dest, C.DestMax, Source.c_str (), C.Length);
    } else {
      Status = (C.Length == SIZE_MAX) ? StrCpyS (Dest, C.DestMax, Source.c_str ())
                                      : StrnCpyS (Dest, C.DestMax, Source.c_str (), C.Length);
    }
    EXPECT_EQ (Status, C.Status);
    EXPECT_EQ (std::u16string (Dest), std::u16string (C.Result, C.Result + strlen (C.Result)));
  }
}

TEST (StringSafeCopy, NullPointersAndUnterminatedDestination) {
  CHAR8  Dest[8] = "abc";
  EXPECT_EQ (AsciiStrCpyS (nullptr, 8, "x"), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (AsciiStrCpyS (Dest, 8, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ (AsciiStrCatS (Dest, 8, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_STREQ (Dest, "abc");

  // Full has no NUL within its 4 bytes, so both concatenate forms report RETURN_BAD_BUFFER_SIZE
  // instead of appending.
  CHAR8  Full[4] = { 'a', 'b', 'c', 'd' };
  EXPECT_EQ (AsciiStrCatS (Full, sizeof (Full), "e"), RETURN_BAD_BUFFER_SIZE);
  EXPECT_EQ (AsciiStrnCatS (Full, sizeof (Full), "e", 1), RETURN_BAD_BUFFER_SIZE);
}

TEST (StringSafeCopy, OverlapIsRefusedAndLeavesBufferAlone) {
  CHAR8  Buffer[16] = "abcdefgh";
  // Source inside the destination range, in either direction.
  EXPECT_EQ (AsciiStrCpyS (Buffer + 2, 10, Buffer), RETURN_ACCESS_DENIED);
  EXPECT_EQ (AsciiStrCpyS (Buffer, 16, Buffer + 2), RETURN_ACCESS_DENIED);
  EXPECT_EQ (AsciiStrCatS (Buffer, 16, Buffer + 4), RETURN_ACCESS_DENIED);
  // The three refused calls left the buffer as it was.
  EXPECT_STREQ (Buffer, "abcdefgh");
  // Adjacent but disjoint ranges are fine: "ab" + NUL in [0,3), destination [3,8).
  CHAR8  Split[16] = "ab";
  EXPECT_EQ (AsciiStrCpyS (Split + 3, 5, Split), RETURN_SUCCESS);
  EXPECT_STREQ (Split + 3, "ab");

  CHAR16  Wide[16] = u"abcdefgh";
  // The destination [1,13) holds the source that starts at 0, so the wide form refuses it too.
  EXPECT_EQ (StrCpyS (Wide + 1, 12, Wide), RETURN_ACCESS_DENIED);
  EXPECT_EQ (std::u16string (Wide), u"abcdefgh");
}

TEST (StringWidthConversion, RoundTripAndLimits) {
  CHAR16  Wide[8];
  CHAR8   Narrow[8];
  // Byte 0xE9 widens unsigned to U+00E9, which fits in one byte, so the narrowing back succeeds.
  EXPECT_EQ (AsciiStrToUnicodeStrS ("Kro\xe9", Wide, 8), RETURN_SUCCESS);
  EXPECT_EQ (std::u16string (Wide), u"Kro\u00e9");  // bytes widen unsigned
  EXPECT_EQ (UnicodeStrToAsciiStrS (Wide, Narrow, 8), RETURN_SUCCESS);
  EXPECT_STREQ (Narrow, "Kro\xe9");

  // Eight characters plus a NUL need 9 units, one more than the 8 given.
  EXPECT_EQ (AsciiStrToUnicodeStrS ("12345678", Wide, 8), RETURN_BUFFER_TOO_SMALL);
  EXPECT_EQ (UnicodeStrToAsciiStrS (u"12345678", Narrow, 8), RETURN_BUFFER_TOO_SMALL);
  // A zero-size destination is an invalid parameter.
  EXPECT_EQ (UnicodeStrToAsciiStrS (u"x", Narrow, 0), RETURN_INVALID_PARAMETER);

  UINTN  Converted = 99;
  // Only the first 3 source characters are converted, and Converted reports 3.
  EXPECT_EQ (UnicodeStrnToAsciiStrS (u"abcdef", 3, Narrow, 8, &Converted), RETURN_SUCCESS);
  EXPECT_STREQ (Narrow, "abc");
  EXPECT_EQ (Converted, 3u);
  // A Length of 10 is larger than the source, so conversion stops at its terminator after 6.
  EXPECT_EQ (AsciiStrnToUnicodeStrS ("abcdef", 10, Wide, 8, &Converted), RETURN_SUCCESS);
  EXPECT_EQ (std::u16string (Wide), u"abcdef");
  EXPECT_EQ (Converted, 6u);
  // Nine characters need 10 units, more than the 8 available.
  EXPECT_EQ (AsciiStrnToUnicodeStrS ("abcdefghij", 9, Wide, 8, &Converted), RETURN_BUFFER_TOO_SMALL);
  // The n-forms refuse a null Converted pointer.
  EXPECT_EQ (AsciiStrnToUnicodeStrS ("abc", 3, Wide, 8, nullptr), RETURN_INVALID_PARAMETER);

  // The two buffers overlap in memory.
  alignas (2) CHAR8  Shared[32] = "overlap";
  // alignas(2) keeps Shared + 2 aligned for CHAR16, so the call refuses the overlap rather than
  // meeting a misaligned pointer.
  EXPECT_EQ (AsciiStrToUnicodeStrS (Shared, (CHAR16 *)(Shared + 2), 8), RETURN_ACCESS_DENIED);
}

}  // namespace
