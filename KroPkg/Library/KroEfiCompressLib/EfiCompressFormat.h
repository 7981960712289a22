/** @file
  Constants of the "EFI 1.1" compressed stream shared by the compressor and
  the decompressor.

  Symbol sets:
  - char&length set (NC = 510): 0..255 literal bytes, 256..509 matches of
    length 3..256 (symbol - 253);
  - position set (NP = 14): symbol 0 and 1 are the position values 0 and 1,
    symbol k >= 2 is 2^(k-1) plus k-1 extra bits; a match copies from
    position + 1 bytes back, so the dictionary reaches 8 KiB;
  - extra set (NT = 19): codes the char&length code lengths: 0 one zero
    length, 1 a run of 3..18 zeros (4 extra bits), 2 a run of 20..531 zeros
    (9 extra bits), k >= 3 a length of k - 2.
  Code lengths are at most 16 bits and every table with two or more symbols
  is a complete canonical prefix code; a table of one symbol is sent as a
  zero count followed by the symbol and costs no bits per use.
**/
#ifndef KRO_EFI_COMPRESS_FORMAT_H_
#define KRO_EFI_COMPRESS_FORMAT_H_

#include <Uefi.h>

#define KRO_EC_DICT_BITS      13
#define KRO_EC_DICT_SIZE      (1u << KRO_EC_DICT_BITS)
#define KRO_EC_MIN_MATCH      3
#define KRO_EC_MAX_MATCH      256
#define KRO_EC_NC             510
#define KRO_EC_CBIT           9
#define KRO_EC_NT             19
#define KRO_EC_TBIT           5
#define KRO_EC_NP             14
#define KRO_EC_PBIT           4
#define KRO_EC_T_SPECIAL      3
#define KRO_EC_MAX_CODE_LEN   16
#define KRO_EC_BLOCK_BITS     16

//
// Extra-set run symbols.
//
#define KRO_EC_T_ZERO1        0
#define KRO_EC_T_ZERO_SHORT   1   // 3..18 zeros, 4 extra bits
#define KRO_EC_T_ZERO_LONG    2   // 20..531 zeros, CBIT extra bits

#endif
