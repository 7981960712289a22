/** @file
  The agent's console: log classes, formatted output with text attributes
  and line input. Implemented by the Orvik application; the agent's
  libraries log through it.
**/
#ifndef ORVIK_CONSOLE_H_
#define ORVIK_CONSOLE_H_

#include <Uefi.h>

//
// Message classes. The prefix is part of each message text:
// "[TCE] " trace, "[DBG] " debug, "[DIG] " diagnostic, "[LOG] " log.
//
#define ORVIK_TCE  1
#define ORVIK_DBG  2
#define ORVIK_DIG  3
#define ORVIK_LOG  4

#define ORVIK_LOG_LEVEL_NONE  255

//
// Console text attributes.
//
#define ORVIK_ATTR_NORMAL  0x1F   // white on blue
#define ORVIK_ATTR_ERROR   0x4F   // white on red
#define ORVIK_ATTR_GOOD    0x2F   // white on green
#define ORVIK_ATTR_CHOICE  0x7F   // white on light grey

//
// Character classes of OrvikReadLine.
//
#define ORVIK_INPUT_ANY         0
#define ORVIK_INPUT_DIGITS      1
#define ORVIK_INPUT_DIGITS_DOT  3

extern UINTN  gOrvikLogLevel;

/** Prints an ASCII-format message when Class passes gOrvikLogLevel. */
VOID EFIAPI OrvikLog (IN UINTN Class, IN CONST CHAR8 *Format, ...);

/** Prints a UCS-2-format text in the current attribute. */
VOID EFIAPI OrvikConsolePrint (IN CONST CHAR16 *Format, ...);

/**
  Prints a text (cut at its first CR LF) in Attribute, returns to the
  normal attribute and ends the line.
**/
VOID EFIAPI OrvikPrintAttr (IN UINTN Attribute, IN CONST CHAR16 *Format, ...);

/** OrvikPrintAttr without the final line break. */
VOID EFIAPI OrvikPrintAttrNoNewLine (IN UINTN Attribute, IN CONST CHAR16 *Format, ...);

/** OrvikPrintAttr in the error attribute. */
#define OrvikPrintError(...)  OrvikPrintAttr (ORVIK_ATTR_ERROR, __VA_ARGS__)

/**
  Reads one line from the console (see the character classes above). The
  text stays valid until the next call.
**/
CHAR8 *OrvikReadLine (IN CONST CHAR8 *Prompt, IN UINTN MaxChars, IN UINTN CharClass);

#endif
