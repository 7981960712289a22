/** @file
  HII data formats: package lists and package headers, the string package
  and its string blocks, and the IFR (internal form representation) opcodes
  with the structures of the questions, forms, form sets and variable
  stores. Layouts, member orders and values are those UEFI
  defines for HII (package list format, string package, forms package).

  Every structure here is byte-packed: IFR opcodes and string blocks follow
  each other without padding inside a package.
**/
#ifndef KRO_UEFI_HII_H_
#define KRO_UEFI_HII_H_

#include <Uefi/UefiBaseType.h>

// Opaque handle naming a registered package list; its target type is VOID, so it carries no layout
// of its own.
typedef VOID    *EFI_HII_HANDLE;
// Points at a NUL-terminated CHAR16 (UCS-2) string, the text form that a string ID resolves to.
typedef CHAR16  *EFI_STRING;
// Numbers the strings of a string package in block order: each block that carries text takes the
// next ID, and the DUPLICATE and SKIP blocks below also move the ID counter.
typedef UINT16  EFI_STRING_ID;
typedef UINT16  EFI_FORM_ID;
typedef UINT16  EFI_QUESTION_ID;
typedef UINT16  EFI_VARSTORE_ID;
typedef UINT16  EFI_DEFAULT_ID;
typedef UINT16  EFI_IMAGE_ID;
// Bit mask of font style flags, as held in EFI_FONT_INFO.
typedef UINT32  EFI_HII_FONT_STYLE;

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Package lists and packages
// ---------------------------------------------------------------------------

/// Starts every package list; PackageLength counts this header too.
typedef struct {
  // A package list is this 20-byte header (16-byte GUID plus the length) followed directly by its
  // packages, so PackageLength minus 20 is the byte span of the packages.
  EFI_GUID  PackageListGuid;
  UINT32    PackageLength;
} EFI_HII_PACKAGE_LIST_HEADER;

/// Starts every package: 24-bit length (header included), 8-bit type.
typedef struct {
  // Bit-field placement inside a UINT32 is implementation-defined in C; the layout relies on
  // low-order-first allocation, which puts Length in the first three bytes and Type in the fourth.
  // A 24-bit Length caps a package at 0xFFFFFF (16,777,215) bytes.
  UINT32  Length : 24;
  UINT32  Type   : 8;
} EFI_HII_PACKAGE_HEADER;

// Value 0x00 is not a package of its own; it stands for any type where a type filter is taken.
#define EFI_HII_PACKAGE_TYPE_ALL           0x00
#define EFI_HII_PACKAGE_TYPE_GUID          0x01
#define EFI_HII_PACKAGE_FORMS              0x02
#define EFI_HII_PACKAGE_STRINGS            0x04
#define EFI_HII_PACKAGE_FONTS              0x05
#define EFI_HII_PACKAGE_IMAGES             0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS       0x07
#define EFI_HII_PACKAGE_DEVICE_PATH        0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT    0x09
#define EFI_HII_PACKAGE_ANIMATIONS         0x0A
// Type of the header-only package that closes a package list; its Length is 4, the size of
// EFI_HII_PACKAGE_HEADER.
#define EFI_HII_PACKAGE_END                0xDF
// Types 0xE0 through 0xFF form a block set apart for system use, above the END type.
#define EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN  0xE0
#define EFI_HII_PACKAGE_TYPE_SYSTEM_END    0xFF

// ---------------------------------------------------------------------------
// String package
// ---------------------------------------------------------------------------

/// HdrSize counts the header with its Language; string blocks start at
/// StringInfoOffset from the package start.
typedef struct {
  EFI_HII_PACKAGE_HEADER  Header;
  // Example: with Language "en-US", HdrSize is the 46 fixed bytes plus 6 for the tag and its NUL,
  // giving 52.
  UINT32                  HdrSize;
  // The first string block is found by adding this offset to the package start, not by taking
  // sizeof of this structure.
  UINT32                  StringInfoOffset;
  // Sixteen CHAR16 units, 32 bytes.
  CHAR16                  LanguageWindow[16];
  // ID of a string in this same package that names the language.
  EFI_STRING_ID           LanguageName;
  CHAR8                   Language[1];   ///< RFC 4646 tag, NUL-terminated
} EFI_HII_STRING_PACKAGE_HDR;

// Offset of Language and size of everything before it: 4 + 4 + 4 + 32 + 2 = 46. sizeof of the
// structure gives 47 because Language[1] adds one byte, so header arithmetic uses this constant.
#define EFI_HII_STRING_PACKAGE_HDR_FIXED_SIZE  46

typedef struct {
  // The first byte of every string block selects its layout; blocks are walked in sequence from
  // StringInfoOffset, each sized by its type, until EFI_HII_SIBT_END.
  UINT8  BlockType;
} EFI_HII_STRING_BLOCK;

// Among 0x10 through 0x17, the values with bit 0 set (0x11, 0x13, 0x15, 0x17) are the _FONT
// variants, whose blocks carry a FontIdentifier byte right after BlockType; the STRINGS forms hold
// StringCount strings, each taking the next string ID.
#define EFI_HII_SIBT_END                 0x00
#define EFI_HII_SIBT_STRING_SCSU         0x10
#define EFI_HII_SIBT_STRING_SCSU_FONT    0x11
#define EFI_HII_SIBT_STRINGS_SCSU        0x12
#define EFI_HII_SIBT_STRINGS_SCSU_FONT   0x13
#define EFI_HII_SIBT_STRING_UCS2         0x14
#define EFI_HII_SIBT_STRING_UCS2_FONT    0x15
#define EFI_HII_SIBT_STRINGS_UCS2        0x16
#define EFI_HII_SIBT_STRINGS_UCS2_FONT   0x17
// These three carry no text but still move the ID counter: DUPLICATE by one, the skips by
// SkipCount.
#define EFI_HII_SIBT_DUPLICATE           0x20
#define EFI_HII_SIBT_SKIP2               0x21
#define EFI_HII_SIBT_SKIP1               0x22
// Extended blocks carry BlockType2 and a Length of 1, 2 or 4 bytes, so a reader can step over
// block kinds it does not interpret.
#define EFI_HII_SIBT_EXT1                0x30
#define EFI_HII_SIBT_EXT2                0x31
#define EFI_HII_SIBT_EXT4                0x32
// EFI_HII_SIBT_FONT appears as a BlockType2 inside an extended block rather than as a BlockType of
// its own.
#define EFI_HII_SIBT_FONT                0x40

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // NUL-terminated UCS-2 text running to the end of the block; packing puts it at an odd offset,
  // so reads must not assume 2-byte alignment. Example: "Hi" makes a block of 1 + 2 * 3 = 7 bytes.
  CHAR16                StringText[1];
} EFI_HII_SIBT_STRING_UCS2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // Example: "Hi" with a font makes 1 + 1 + 6 = 8 bytes.
  UINT8                 FontIdentifier;
  CHAR16                StringText[1];
} EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // StringCount NUL-terminated strings follow back to back; with StringCount 3 the block assigns
  // three consecutive string IDs.
  UINT16                StringCount;
  CHAR16                StringText[1];
} EFI_HII_SIBT_STRINGS_UCS2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 FontIdentifier;
  UINT16                StringCount;
  CHAR16                StringText[1];
} EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // SCSU-coded bytes up to a terminating zero byte.
  UINT8                 StringText[1];
} EFI_HII_SIBT_STRING_SCSU_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // ID of an earlier string whose text the next string ID reuses; the whole block is 3 bytes.
  EFI_STRING_ID         StringId;
} EFI_HII_SIBT_DUPLICATE_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // A 2-byte block that advances the ID by 1 to 255; example: current ID 5 with SkipCount 3 makes
  // the next text block's string ID 8.
  UINT8                 SkipCount;
} EFI_HII_SIBT_SKIP1_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // The 16-bit count lets one 3-byte block skip up to 65,535 IDs.
  UINT16                SkipCount;
} EFI_HII_SIBT_SKIP2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  // Under packing EXT1, EXT2 and EXT4 take 3, 4 and 7 bytes before their data.
  UINT8                 BlockType2;
  UINT8                 Length;
} EFI_HII_SIBT_EXT1_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 BlockType2;
  UINT16                Length;
} EFI_HII_SIBT_EXT2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK  Header;
  UINT8                 BlockType2;
  UINT32                Length;
} EFI_HII_SIBT_EXT4_BLOCK;

/// Font information a string may be asked for or set with (unused here
/// beyond its type).
typedef struct {
  EFI_HII_FONT_STYLE  FontStyle;
  UINT16              FontSize;
  // FontName is a trailing NUL-terminated CHAR16 string, so the real size of this structure
  // depends on the name.
  CHAR16              FontName[1];
} EFI_FONT_INFO;

// ---------------------------------------------------------------------------
// IFR opcodes
// ---------------------------------------------------------------------------

/// Length counts the whole opcode (7 bits); Scope opens a scope that an
/// END opcode closes.
typedef struct {
  UINT8  OpCode;
  // Seven bits cap an opcode at 127 bytes, variable tails included; the next opcode starts Length
  // bytes after this one.
  UINT8  Length : 7;
  // Scopes nest: each END closes the most recently opened scope, so a walker counts depth to find
  // where a form or form set ends.
  UINT8  Scope  : 1;
} EFI_IFR_OP_HEADER;

typedef struct {
  // Both IDs refer to strings in the string packages of the same package list.
  EFI_STRING_ID  Prompt;
  EFI_STRING_ID  Help;
} EFI_IFR_STATEMENT_HEADER;

typedef struct {
  EFI_IFR_STATEMENT_HEADER  Header;
  // Identifies the question to expressions and to REF2 and later, which name a target question by
  // it.
  EFI_QUESTION_ID           QuestionId;
  // Selects the store declared by a VARSTORE-family opcode with the same VarStoreId; the union
  // below is read according to that store's kind.
  EFI_VARSTORE_ID           VarStoreId;
  union {
    // VarName, a string ID, names the value in a name/value store; VarOffset is a byte offset into
    // a buffer store (VARSTORE or VARSTORE_EFI), bounded by that store's Size.
    EFI_STRING_ID  VarName;
    UINT16         VarOffset;
  } VarStoreInfo;
  // Attributes shared by all question opcodes; opcode-specific flags come after this header.
  UINT8                     Flags;
} EFI_IFR_QUESTION_HEADER;

// Opcode values run without a gap from 0x01 to 0x64; 0x00 is not assigned.
#define EFI_IFR_FORM_OP                 0x01
#define EFI_IFR_SUBTITLE_OP             0x02
#define EFI_IFR_TEXT_OP                 0x03
#define EFI_IFR_IMAGE_OP                0x04
#define EFI_IFR_ONE_OF_OP               0x05
#define EFI_IFR_CHECKBOX_OP             0x06
#define EFI_IFR_NUMERIC_OP              0x07
#define EFI_IFR_PASSWORD_OP             0x08
#define EFI_IFR_ONE_OF_OPTION_OP        0x09
#define EFI_IFR_SUPPRESS_IF_OP          0x0A
#define EFI_IFR_LOCKED_OP               0x0B
#define EFI_IFR_ACTION_OP               0x0C
#define EFI_IFR_RESET_BUTTON_OP         0x0D
#define EFI_IFR_FORM_SET_OP             0x0E
#define EFI_IFR_REF_OP                  0x0F
#define EFI_IFR_NO_SUBMIT_IF_OP         0x10
#define EFI_IFR_INCONSISTENT_IF_OP      0x11
#define EFI_IFR_EQ_ID_VAL_OP            0x12
#define EFI_IFR_EQ_ID_ID_OP             0x13
#define EFI_IFR_EQ_ID_VAL_LIST_OP       0x14
#define EFI_IFR_AND_OP                  0x15
#define EFI_IFR_OR_OP                   0x16
#define EFI_IFR_NOT_OP                  0x17
#define EFI_IFR_RULE_OP                 0x18
#define EFI_IFR_GRAY_OUT_IF_OP          0x19
#define EFI_IFR_DATE_OP                 0x1A
#define EFI_IFR_TIME_OP                 0x1B
#define EFI_IFR_STRING_OP               0x1C
#define EFI_IFR_REFRESH_OP              0x1D
#define EFI_IFR_DISABLE_IF_OP           0x1E
#define EFI_IFR_ANIMATION_OP            0x1F
#define EFI_IFR_TO_LOWER_OP             0x20
#define EFI_IFR_TO_UPPER_OP             0x21
#define EFI_IFR_MAP_OP                  0x22
#define EFI_IFR_ORDERED_LIST_OP         0x23
#define EFI_IFR_VARSTORE_OP             0x24
#define EFI_IFR_VARSTORE_NAME_VALUE_OP  0x25
#define EFI_IFR_VARSTORE_EFI_OP         0x26
#define EFI_IFR_VARSTORE_DEVICE_OP      0x27
#define EFI_IFR_VERSION_OP              0x28
// Closes the innermost scope opened by any opcode with Scope set.
#define EFI_IFR_END_OP                  0x29
#define EFI_IFR_MATCH_OP                0x2A
#define EFI_IFR_GET_OP                  0x2B
#define EFI_IFR_SET_OP                  0x2C
#define EFI_IFR_READ_OP                 0x2D
#define EFI_IFR_WRITE_OP                0x2E
#define EFI_IFR_EQUAL_OP                0x2F
#define EFI_IFR_NOT_EQUAL_OP            0x30
#define EFI_IFR_GREATER_THAN_OP         0x31
#define EFI_IFR_GREATER_EQUAL_OP        0x32
#define EFI_IFR_LESS_THAN_OP            0x33
#define EFI_IFR_LESS_EQUAL_OP           0x34
#define EFI_IFR_BITWISE_AND_OP          0x35
#define EFI_IFR_BITWISE_OR_OP           0x36
#define EFI_IFR_BITWISE_NOT_OP          0x37
#define EFI_IFR_SHIFT_LEFT_OP           0x38
#define EFI_IFR_SHIFT_RIGHT_OP          0x39
#define EFI_IFR_ADD_OP                  0x3A
#define EFI_IFR_SUBTRACT_OP             0x3B
#define EFI_IFR_MULTIPLY_OP             0x3C
#define EFI_IFR_DIVIDE_OP               0x3D
#define EFI_IFR_MODULO_OP               0x3E
#define EFI_IFR_RULE_REF_OP             0x3F
#define EFI_IFR_QUESTION_REF1_OP        0x40
#define EFI_IFR_QUESTION_REF2_OP        0x41
#define EFI_IFR_UINT8_OP                0x42
#define EFI_IFR_UINT16_OP               0x43
#define EFI_IFR_UINT32_OP               0x44
#define EFI_IFR_UINT64_OP               0x45
#define EFI_IFR_TRUE_OP                 0x46
#define EFI_IFR_FALSE_OP                0x47
#define EFI_IFR_TO_UINT_OP              0x48
#define EFI_IFR_TO_STRING_OP            0x49
#define EFI_IFR_TO_BOOLEAN_OP           0x4A
#define EFI_IFR_MID_OP                  0x4B
#define EFI_IFR_FIND_OP                 0x4C
#define EFI_IFR_TOKEN_OP                0x4D
#define EFI_IFR_STRING_REF1_OP          0x4E
#define EFI_IFR_STRING_REF2_OP          0x4F
#define EFI_IFR_CONDITIONAL_OP          0x50
#define EFI_IFR_QUESTION_REF3_OP        0x51
#define EFI_IFR_ZERO_OP                 0x52
#define EFI_IFR_ONE_OP                  0x53
#define EFI_IFR_ONES_OP                 0x54
#define EFI_IFR_UNDEFINED_OP            0x55
#define EFI_IFR_LENGTH_OP               0x56
#define EFI_IFR_DUP_OP                  0x57
#define EFI_IFR_THIS_OP                 0x58
#define EFI_IFR_SPAN_OP                 0x59
#define EFI_IFR_VALUE_OP                0x5A
#define EFI_IFR_DEFAULT_OP              0x5B
#define EFI_IFR_DEFAULTSTORE_OP         0x5C
#define EFI_IFR_FORM_MAP_OP             0x5D
#define EFI_IFR_CATENATE_OP             0x5E
#define EFI_IFR_GUID_OP                 0x5F
#define EFI_IFR_SECURITY_OP             0x60
#define EFI_IFR_MODAL_TAG_OP            0x61
#define EFI_IFR_REFRESH_ID_OP           0x62
#define EFI_IFR_WARNING_IF_OP           0x63
#define EFI_IFR_MATCH2_OP               0x64

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // Forms are identified within a form set by this ID, which REF opcodes use to name their target;
  // the opcode is 2 + 2 + 2 = 6 bytes.
  EFI_FORM_ID        FormId;
  EFI_STRING_ID      FormTitle;
} EFI_IFR_FORM;

/// Followed by (Flags & 3) class GUIDs.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // 2 + 16 + 2 + 2 + 1 = 23 bytes; example: Flags with low bits 2 adds two class GUIDs, giving
  // Header.Length 23 + 32 = 55.
  EFI_GUID           Guid;
  EFI_STRING_ID      FormSetTitle;
  EFI_STRING_ID      Help;
  UINT8              Flags;
} EFI_IFR_FORM_SET;

typedef struct {
  // The whole opcode is its 2-byte header.
  EFI_IFR_OP_HEADER  Header;
} EFI_IFR_END;

/// Minimum, maximum and step of a ONE_OF or NUMERIC, sized by its flags.
typedef union {
  // sizeof of this union is 24, set by u64; inside an opcode only the member its size flags pick
  // is present.
  struct {
    UINT8  MinValue;
    UINT8  MaxValue;
    UINT8  Step;
  } u8;
  struct {
    UINT16  MinValue;
    UINT16  MaxValue;
    UINT16  Step;
  } u16;
  struct {
    UINT32  MinValue;
    UINT32  MaxValue;
    UINT32  Step;
  } u32;
  struct {
    UINT64  MinValue;
    UINT64  MaxValue;
    UINT64  Step;
  } u64;
} MINMAXSTEP_DATA;

// Mask for the low two bits of a ONE_OF or NUMERIC Flags; the masked value v gives a width of 1 <<
// v bytes, e.g. EFI_IFR_NUMERIC_SIZE_4 (2) means 4-byte values read through data.u32.
#define EFI_IFR_NUMERIC_SIZE    0x03
#define EFI_IFR_NUMERIC_SIZE_1  0x00
#define EFI_IFR_NUMERIC_SIZE_2  0x01
#define EFI_IFR_NUMERIC_SIZE_4  0x02
#define EFI_IFR_NUMERIC_SIZE_8  0x03

/// The opcode holds only the MINMAXSTEP_DATA member its size selects.
typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  // Its bits under EFI_IFR_NUMERIC_SIZE choose the member of data.
  UINT8                    Flags;
  // Opcode length is 13 + 1 + 3 * width: 17, 20, 26 or 38 bytes for widths 1, 2, 4 and 8, while
  // sizeof (EFI_IFR_ONE_OF) is 38 and matches only the 8-byte case.
  MINMAXSTEP_DATA          data;
} EFI_IFR_ONE_OF;

// NUMERIC shares the ONE_OF layout, Flags and width rule included.
typedef EFI_IFR_ONE_OF  EFI_IFR_NUMERIC;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  // 13 + 1 = 14 bytes, EFI_IFR_CHECKBOX_SIZE.
  UINT8                    Flags;
} EFI_IFR_CHECKBOX;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  // MinSize and MaxSize bound the password length; the opcode is 13 + 4 = 17 bytes.
  UINT16                   MinSize;
  UINT16                   MaxSize;
} EFI_IFR_PASSWORD;

// For these four values the option width is 1 << Type bytes: 1, 2, 4 or 8.
#define EFI_IFR_TYPE_NUM_SIZE_8   0x00
#define EFI_IFR_TYPE_NUM_SIZE_16  0x01
#define EFI_IFR_TYPE_NUM_SIZE_32  0x02
#define EFI_IFR_TYPE_NUM_SIZE_64  0x03

/// Value holds as many bytes as Type says.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_STRING_ID      Option;
  UINT8              Flags;
  UINT8              Type;
  // Only as many leading bytes of Value as Type selects are present after the 6-byte fixed part,
  // so Type EFI_IFR_TYPE_NUM_SIZE_16 gives Header.Length 8 although sizeof is 14.
  UINT64             Value;
} EFI_IFR_ONE_OF_OPTION;

// All five REF layouts share EFI_IFR_REF_OP and are told apart by Header.Length: 13 here, then 15,
// 17, 33 and 35 bytes for REF through REF4, each extending the one before.
typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
} EFI_IFR_REF5;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  // Target form within the current form set.
  EFI_FORM_ID              FormId;
} EFI_IFR_REF;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  EFI_FORM_ID              FormId;
  // Question on the target form that the reference names.
  EFI_QUESTION_ID          QuestionId;
} EFI_IFR_REF2;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  EFI_FORM_ID              FormId;
  EFI_QUESTION_ID          QuestionId;
  // Form set holding the target form.
  EFI_GUID                 FormSetId;
} EFI_IFR_REF3;

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_QUESTION_HEADER  Question;
  EFI_FORM_ID              FormId;
  EFI_QUESTION_ID          QuestionId;
  EFI_GUID                 FormSetId;
  // ID of a string whose text is a device path.
  EFI_STRING_ID            DevicePath;
} EFI_IFR_REF4;

/// Name: ASCII, NUL-terminated, runs to the end of the opcode.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // Guid together with Name identifies the variable; questions refer to the store only by
  // VarStoreId.
  EFI_GUID           Guid;
  EFI_VARSTORE_ID    VarStoreId;
  // Bytes in the buffer; VarOffset values of questions index into it.
  UINT16             Size;
  // Header.Length is 22 plus the name bytes with their NUL; example: "Setup" gives 22 + 6 = 28.
  UINT8              Name[1];
} EFI_IFR_VARSTORE;

typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // Questions on a name/value store name their values by VarName string IDs, so no size or name is
  // carried; the opcode is 2 + 2 + 16 = 20 bytes.
  EFI_VARSTORE_ID    VarStoreId;
  EFI_GUID           Guid;
} EFI_IFR_VARSTORE_NAME_VALUE;

/// The first form of this opcode ended after Attributes (24 bytes).
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_VARSTORE_ID    VarStoreId;
  EFI_GUID           Guid;
  // Holds EFI_VARIABLE_* bits. Header.Length is checked before Size or Name is read: 24 means
  // neither is present, otherwise it is at least 26 plus the name.
  UINT32             Attributes;
  UINT16             Size;
  UINT8              Name[1];
} EFI_IFR_VARSTORE_EFI;

typedef struct {
  EFI_STRING_ID  MethodTitle;
  // 2 + 16 = 18 bytes per method.
  EFI_GUID       MethodIdentifier;
} EFI_IFR_FORM_MAP_METHOD;

/// Followed by the methods (18 bytes each) up to the opcode's end.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  // The method count is (Header.Length - 4) / 18; example: Length 40 holds two methods.
  EFI_FORM_ID        FormId;
} EFI_IFR_FORM_MAP;

#pragma pack(pop)

// These sizes hold only under pack(1); without it padding would grow, for example, the 11-byte
// question header to 12, and the build stops here.
static_assert (sizeof (EFI_HII_PACKAGE_LIST_HEADER) == 20, "package list header layout");
static_assert (sizeof (EFI_HII_PACKAGE_HEADER) == 4, "package header layout");
static_assert (sizeof (EFI_IFR_OP_HEADER) == 2, "IFR opcode header layout");
static_assert (sizeof (EFI_IFR_QUESTION_HEADER) == 11, "IFR question header layout");
static_assert (sizeof (EFI_IFR_FORM_SET) == 23, "FORM_SET layout");
static_assert (sizeof (EFI_IFR_REF4) == 35, "REF4 layout");
static_assert (sizeof (EFI_IFR_VARSTORE_EFI) == 27, "VARSTORE_EFI layout");
static_assert (sizeof (EFI_IFR_FORM_MAP_METHOD) == 18, "FORM_MAP method layout");

//
// Fixed sizes of the opcodes as the layouts above give them (an opcode that
// is shorter holds fewer members).
//
#define EFI_IFR_FORM_SIZE                 6
// Excludes the class GUIDs that FORM_SET Flags counts.
#define EFI_IFR_FORM_SET_SIZE             23
#define EFI_IFR_QUESTION_OP_SIZE          13     // header + question header
#define EFI_IFR_CHECKBOX_SIZE             14
#define EFI_IFR_PASSWORD_SIZE             17
// REF is 13 + 2; REF2 adds a 2-byte question ID, REF3 a 16-byte GUID and REF4 a 2-byte string ID.
#define EFI_IFR_REF_SIZE                  15
#define EFI_IFR_REF2_SIZE                 17
#define EFI_IFR_REF3_SIZE                 33
#define EFI_IFR_REF4_SIZE                 35
// Minimum Header.Length values: for opcodes ending in Name[1] they are sizeof minus that byte, 23
// - 1 = 22 for VARSTORE and 27 - 1 = 26 for VARSTORE_EFI.
#define EFI_IFR_VARSTORE_FIXED_SIZE       22
#define EFI_IFR_VARSTORE_NAME_VALUE_SIZE  20
// Length of the older VARSTORE_EFI form, without Size or Name.
#define EFI_IFR_VARSTORE_EFI_V1_SIZE      24
#define EFI_IFR_VARSTORE_EFI_FIXED_SIZE   26
#define EFI_IFR_FORM_MAP_FIXED_SIZE       4

#endif
