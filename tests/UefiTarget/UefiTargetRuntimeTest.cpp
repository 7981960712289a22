// The routines PE32+ images get instead of a C runtime, built for the host
// and compared with the host's C library: KroCompilerRt's memory routines and
// the cJSON compat layer (formatting, parsing, allocation).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "KroCjsonCompat.h"

extern "C" {
void *KroRt_memset (void *Buffer, int Value, unsigned long long Length);
void *KroRt_memcpy (void *Destination, const void *Source, unsigned long long Length);
void *KroRt_memmove (void *Destination, const void *Source, unsigned long long Length);
int   KroRt_memcmp (const void *Buffer1, const void *Buffer2, unsigned long long Length);
void *KroTestHostMalloc (unsigned long long Size) { return std::malloc (Size); }
void  KroTestHostFree (void *Buffer) { std::free (Buffer); }
}
extern long long  gKroTestLiveBlocks;

namespace {

std::vector<unsigned char> Pattern (size_t Size)
{
  std::vector<unsigned char> Bytes (Size);
  for (size_t i = 0; i < Size; ++i) {
    Bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  }
  return Bytes;
}

// Every overlap of source and destination within a small window, both
// directions, against the host memmove.
TEST (KroCompilerRt, MemmoveMatchesHostForEveryOverlap)
{
  for (size_t Length : {0u, 1u, 2u, 7u, 16u, 33u}) {
    for (int Src = 0; Src < 40; ++Src) {
      for (int Dst = 0; Dst < 40; ++Dst) {
        auto Mine = Pattern (80);
        auto Host = Mine;
        KroRt_memmove (Mine.data () + Dst, Mine.data () + Src, Length);
        std::memmove (Host.data () + Dst, Host.data () + Src, Length);
        ASSERT_EQ (Mine, Host) << "src " << Src << " dst " << Dst << " len " << Length;
      }
    }
  }
}

TEST (KroCompilerRt, MemcpyMemsetAndReturnValues)
{
  auto Source = Pattern (100);
  std::vector<unsigned char> Dest (100, 0);
  EXPECT_EQ (KroRt_memcpy (Dest.data () + 3, Source.data (), 97), Dest.data () + 3);
  EXPECT_EQ (0, std::memcmp (Dest.data () + 3, Source.data (), 97));
  EXPECT_EQ (Dest[0], 0);

  // Only the low byte of the value is stored; bytes outside stay.
  EXPECT_EQ (KroRt_memset (Dest.data () + 10, 0x1A5, 20), Dest.data () + 10);
  for (size_t i = 0; i < Dest.size (); ++i) {
    bool Inside = i >= 10 && i < 30;
    if (Inside) {
      EXPECT_EQ (Dest[i], 0xA5) << i;
    } else {
      EXPECT_NE (Dest[i], 0xA5) << i;
    }
  }
}

TEST (KroCompilerRt, MemcmpComparesUnsignedBytes)
{
  struct Case { std::vector<unsigned char> A, B; size_t Length; int Sign; };
  const Case Cases[] = {
    {{1, 2, 3}, {1, 2, 3}, 3, 0},
    {{1, 2, 3}, {1, 2, 4}, 3, -1},
    {{1, 2, 3}, {1, 2, 4}, 2, 0},
    {{0x80}, {0x7F}, 1, 1},        // 0x80 is larger, not negative
    {{0x00, 0xFF}, {0x01, 0x00}, 2, -1},
    {{}, {}, 0, 0},
  };
  for (const auto &C : Cases) {
    int Mine = KroRt_memcmp (C.A.data (), C.B.data (), C.Length);
    int Sign = (Mine > 0) - (Mine < 0);
    EXPECT_EQ (Sign, C.Sign);
    int Host = (C.Length == 0) ? 0 : std::memcmp (C.A.data (), C.B.data (), C.Length);
    EXPECT_EQ (Sign, (Host > 0) - (Host < 0));
  }
}

std::string Mine (const char *Format, double Value)
{
  char Buffer[64];
  int  Length = KroCjsonSPrint (Buffer, Format, Value);
  EXPECT_EQ (Length, static_cast<int>(std::strlen (Buffer)));
  return Buffer;
}

std::string Host (const char *Format, double Value)
{
  char Buffer[64];
  std::snprintf (Buffer, sizeof (Buffer), Format, Value);
  return Buffer;
}

const double kNumbers[] = {
  0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 3.14159, 100.0, 1e15, 123456789012345.0,
  1e16, 1e17, 1e21, 1e22, 1e100, 1.7976931348623157e308, 2.2250738585072014e-308,
  4.9e-324, 1e-4, 1e-5, 0.000123456, 9.999999999999999e22, 0.30000000000000004,
  -273.15, 6.02214076e23, 1.0 / 3.0, 2.0 / 3.0, 99999.99999, 1234.5,
  static_cast<double>(INT32_MAX) + 0.5, 5e-310,
};

// cJSON prints doubles with %1.15g first: those must be byte-exact.
TEST (KroCjsonCompat, FifteenDigitGeneralFormatMatchesHost)
{
  for (double Value : kNumbers) {
    EXPECT_EQ (Mine ("%1.15g", Value), Host ("%1.15g", Value)) << Value;
    EXPECT_EQ (Mine ("%g", Value), Host ("%g", Value)) << Value;
  }
  EXPECT_EQ (Mine ("%g", std::numeric_limits<double>::infinity ()), "inf");
  EXPECT_EQ (Mine ("%g", -std::numeric_limits<double>::infinity ()), "-inf");
}

// %1.17g is cJSON's fallback for values that do not survive 15 digits; it
// must read back as (nearly) the same double.
TEST (KroCjsonCompat, SeventeenDigitFormatReadsBack)
{
  for (double Value : kNumbers) {
    std::string Text = Mine ("%1.17g", Value);
    double      Back = std::strtod (Text.c_str (), nullptr);
    EXPECT_NEAR (Back, Value, std::fabs (Value) * 4e-16) << Text;
    EXPECT_EQ (Text.size (), Host ("%1.17g", Value).size ()) << Text;
  }
}

TEST (KroCjsonCompat, IntegerAndStringConversions)
{
  struct Case { std::string Got, Want; };
  char B[64];
  auto F = [&](auto... Args) { KroCjsonSPrint (B, Args...); return std::string (B); };
  auto H = [&](auto... Args) { std::snprintf (B, sizeof (B), Args...); return std::string (B); };
  const Case Cases[] = {
    {F ("%d", 0), H ("%d", 0)},
    {F ("%d", INT32_MIN), H ("%d", INT32_MIN)},
    {F ("%i.%i.%i", 1, 7, 15), "1.7.15"},
    {F ("u%04x", 0x1f), H ("u%04x", 0x1f)},
    {F ("u%04x", 0xabcd), "uabcd"},
    {F ("%X|%u", 0xBEEFu, 4000000000u), H ("%X|%u", 0xBEEFu, 4000000000u)},
    {F ("[%5d|%-5d|%05d]", -42, 42, -42), H ("[%5d|%-5d|%05d]", -42, 42, -42)},
    {F ("%s=%c%%", "key", 'v'), "key=v%"},
    {F ("%.2s", "abcdef"), "ab"},
    {F ("null"), "null"},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ (C.Got, C.Want);
  }
}

// strtod: value and end position against the host, including the partial
// forms where the end position matters.
TEST (KroCjsonCompat, StrToDMatchesHost)
{
  const char *Inputs[] = {
    "0", "-0", "1", "-1.5", "3.14159", "  42abc", "1e10", "1E-10", "-2.5e+3",
    "1e", "1e+", ".5", "5.", ".", "-", "+", "", "abc", "123456789012345678901234",
    "0.000000000000000000000000000001", "1.7976931348623157e308", "2.2250738585072014e-308",
    "1e400", "1e-400", "0.1", "0.2", "0.30000000000000004", "9007199254740993",
    "00012.50", "1.0000000000000002",
  };
  for (const char *Input : Inputs) {
    char   *MyEnd   = nullptr;
    char   *HostEnd = nullptr;
    double Got      = KroCjsonStrToD (Input, &MyEnd);
    double Want     = std::strtod (Input, &HostEnd);
    EXPECT_EQ (MyEnd - Input, HostEnd - Input) << '"' << Input << '"';
    if (std::isinf (Want)) {
      EXPECT_TRUE (std::isinf (Got) && std::signbit (Got) == std::signbit (Want)) << Input;
    } else {
      EXPECT_NEAR (Got, Want, std::fabs (Want) * 2.3e-16) << '"' << Input << '"';
    }
  }
}

TEST (KroCjsonCompat, SScanReadsDoubles)
{
  double Value = 0;
  EXPECT_EQ (KroCjsonSScan ("0.30000000000000004", "%lg", &Value), 1);
  EXPECT_DOUBLE_EQ (Value, 0.30000000000000004);
  EXPECT_EQ (KroCjsonSScan ("x", "%lg", &Value), 0);
  EXPECT_EQ (KroCjsonSScan ("", "%lg", &Value), -1);
}

TEST (KroCjsonCompat, StringHelpersAndMath)
{
  EXPECT_EQ (KroCjsonStrLen (""), 0u);
  EXPECT_EQ (KroCjsonStrLen ("cJSON"), 5u);
  struct { const char *A, *B; } Pairs[] = {{"a", "a"}, {"a", "b"}, {"ab", "a"}, {"\xff", "a"}, {"", "x"}};
  for (auto P : Pairs) {
    int Mine = KroCjsonStrCmp (P.A, P.B);
    int Host = std::strcmp (P.A, P.B);
    EXPECT_EQ ((Mine > 0) - (Mine < 0), (Host > 0) - (Host < 0)) << P.A << " " << P.B;
  }
  EXPECT_EQ (KroCjsonStrnCmp ("abcX", "abcY", 3), 0);
  EXPECT_LT (KroCjsonStrnCmp ("abcX", "abcY", 4), 0);
  char Copy[8];
  EXPECT_EQ (KroCjsonStrCpy (Copy, "null"), Copy);
  EXPECT_STREQ (Copy, "null");
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ (KroCjsonToLower (c), (c >= 'A' && c <= 'Z') ? c + 32 : c) << c;
  }
  for (double v : {-2.5, -1.0, -0.5, -0.0, 0.0, 0.5, 1.0, 2.5, 1e300, -1e300, 4503599627370497.0}) {
    EXPECT_EQ (KroCjsonFloor (v), std::floor (v)) << v;
    EXPECT_EQ (std::signbit (KroCjsonFloor (v)), std::signbit (std::floor (v))) << v;
    EXPECT_EQ (KroCjsonFabs (v), std::fabs (v)) << v;
  }
  EXPECT_DOUBLE_EQ (KroCjsonSqrt (2.0), std::sqrt (2.0));
  EXPECT_TRUE (std::isnan (KroCjsonSqrt (-1.0)));
}

TEST (KroCjsonCompat, ReallocKeepsContentsAndFreesEverything)
{
  long long Before = gKroTestLiveBlocks;
  char *Block = static_cast<char *>(KroCjsonMalloc (10));
  ASSERT_NE (Block, nullptr);
  std::memcpy (Block, "0123456789", 10);
  Block = static_cast<char *>(KroCjsonRealloc (Block, 1000));
  ASSERT_NE (Block, nullptr);
  EXPECT_EQ (0, std::memcmp (Block, "0123456789", 10));
  Block = static_cast<char *>(KroCjsonRealloc (Block, 4));
  EXPECT_EQ (0, std::memcmp (Block, "0123", 4));
  EXPECT_EQ (gKroTestLiveBlocks, Before + 1);
  EXPECT_EQ (KroCjsonRealloc (Block, 0), nullptr);
  KroCjsonFree (nullptr);
  char *Fresh = static_cast<char *>(KroCjsonRealloc (nullptr, 3));
  ASSERT_NE (Fresh, nullptr);
  KroCjsonFree (Fresh);
  EXPECT_EQ (gKroTestLiveBlocks, Before);
}

}  // namespace
