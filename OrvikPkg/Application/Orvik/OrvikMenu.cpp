/** @file
  Orvik console menus: taking over the stored configuration, the main menu,
  interface selection, address entry, log levels and the JSON console.
**/
#include "Orvik.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define ORVIK_JSON_CONSOLE_TEXT_SIZE  512

typedef struct {
  UINTN        Level;
  CONST CHAR8  *Name;
} LOG_LEVEL_ENTRY;

STATIC CONST LOG_LEVEL_ENTRY  mLogLevelTable[] = {
  { 4,   "Log"   },
  { 3,   "Diag"  },
  { 2,   "Debug" },
  { 1,   "Trace" },
  { 255, "None"  },
};

STATIC EFI_GUID  mOrvikControlGuid = ORVIK_CONTROL_VARIABLE_GUID;

/**
  Resets the configuration to its defaults: mask 255.255.255.0, the rest 0.
**/
STATIC
VOID
OrvikDefaultConfig (
  VOID
  )
{
  ZeroMem (&gOrvikConfig, sizeof (gOrvikConfig));
  gOrvikConfig.SubnetMask = 0xFFFFFF00;
}

/**
  Starts the service at once when the stored configuration is complete and
  its interface is present with a link; otherwise leaves the defaults.
**/
STATIC
VOID
OrvikTakeOverConfig (
  VOID
  )
{
  EFI_STATUS          Status;
  ORVIK_CONTROL_DATA  Stored;
  UINTN               DataSize;
  UINT32              Attributes;
  LIST_ENTRY          *Link;
  ORVIK_NIC_ENTRY     *Nic;
  ORVIK_NIC_ENTRY     *Found;
  BOOLEAN             MediaPresent;

  DataSize = sizeof (Stored);
  Status   = gRT->GetVariable ((CHAR16 *)ORVIK_CONTROL_VARIABLE_NAME, &mOrvikControlGuid, &Attributes, &DataSize, &Stored);
  if (EFI_ERROR (Status) || (DataSize != sizeof (Stored))) {
    OrvikDefaultConfig ();
    return;
  }

  if ((Stored.IpAddress == 0) || (Stored.SubnetMask == 0) || !OrvikIsValidMask (Stored.SubnetMask)) {
    OrvikDefaultConfig ();
    return;
  }

  Found = NULL;
  for (Link = GetFirstNode (&gOrvikNicList); !IsNull (&gOrvikNicList, Link); Link = GetNextNode (&gOrvikNicList, Link)) {
    Nic = BASE_CR (Link, ORVIK_NIC_ENTRY, Link);
    if (CompareMem (Nic->Info->HwAddress.Addr, Stored.MacAddress, sizeof (Stored.MacAddress)) == 0) {
      Found = Nic;
      break;
    }
  }

  if (Found == NULL) {
    OrvikDefaultConfig ();
    return;
  }

  MediaPresent = TRUE;
  OrvikDetectMedia (Found, &MediaPresent);
  if (!MediaPresent) {
    OrvikDefaultConfig ();
    return;
  }

  ZeroMem (&gOrvikConfig, sizeof (gOrvikConfig));
  CopyMem (gOrvikConfig.MacAddress, Stored.MacAddress, sizeof (gOrvikConfig.MacAddress));
  gOrvikConfig.IpAddress  = Stored.IpAddress;
  gOrvikConfig.SubnetMask = Stored.SubnetMask;
  gOrvikConfig.Gateway    = Stored.Gateway;
  gOrvikSelectedNic       = Found;
  OrvikStartService ();
}

/**
  Lists the interfaces and lets the operator pick one.

  @param[in] Current  The selection on entry.

  @return The selection when the operator answers 0.
**/
STATIC
ORVIK_NIC_ENTRY *
OrvikSelectInterfaceMenu (
  IN ORVIK_NIC_ENTRY  *Current
  )
{
  LIST_ENTRY       *Link;
  ORVIK_NIC_ENTRY  *Nic;
  UINTN            Count;
  UINTN            Number;
  UINTN            Answer;
  BOOLEAN          MediaPresent;
  UINT8            *Mac;

  MediaPresent = TRUE;
  for ( ; ;) {
    OrvikConsolePrint (u"\r\nPlease select interface: \r\n");
    Count = 0;
    for (Link = GetFirstNode (&gOrvikNicList); !IsNull (&gOrvikNicList, Link); Link = GetNextNode (&gOrvikNicList, Link)) {
      Nic = BASE_CR (Link, ORVIK_NIC_ENTRY, Link);
      Count++;
      OrvikDetectMedia (Nic, &MediaPresent);
      if (Nic == Current) {
        gST->ConOut->SetAttribute (gST->ConOut, ORVIK_ATTR_CHOICE);
        OrvikConsolePrint (u" *");
      } else {
        OrvikConsolePrint (u"  ");
      }

      Mac = Nic->Info->HwAddress.Addr;
      OrvikConsolePrint (
        u" <%u> %s [%02X-%02X-%02X-%02X-%02X-%02X] ",
        (UINT32)Count,
        Nic->Info->Name,
        (UINT32)Mac[0], (UINT32)Mac[1], (UINT32)Mac[2], (UINT32)Mac[3], (UINT32)Mac[4], (UINT32)Mac[5]
        );
      if (MediaPresent) {
        OrvikPrintAttrNoNewLine (ORVIK_ATTR_GOOD, u"[Connected]");
      } else {
        OrvikPrintAttrNoNewLine (ORVIK_ATTR_ERROR, u"[Not Connect]");
      }

      gST->ConOut->SetAttribute (gST->ConOut, ORVIK_ATTR_NORMAL);
      OrvikConsolePrint (u"\r\n");
    }

    OrvikConsolePrint (u"   <0> Go Back\r\n");
    Answer = AsciiStrDecimalToUintn (OrvikReadLine (">>>", (Count + 1 < 10) ? 1 : 2, ORVIK_INPUT_DIGITS));
    if (Answer == 0) {
      return Current;
    }

    if (Answer <= Count) {
      Number = 0;
      for (Link = GetFirstNode (&gOrvikNicList); !IsNull (&gOrvikNicList, Link); Link = GetNextNode (&gOrvikNicList, Link)) {
        if (++Number == Answer) {
          Current = BASE_CR (Link, ORVIK_NIC_ENTRY, Link);
          break;
        }
      }
    }
  }
}

/**
  Edits the address, mask and gateway of gOrvikConfig.
**/
STATIC
VOID
OrvikSetIpMenu (
  VOID
  )
{
  CHAR8   IpText[32];
  CHAR8   MaskText[32];
  CHAR8   GatewayText[32];
  CHAR8   *Answer;
  UINT32  Value;

  for ( ; ;) {
    IpText[0]      = 0;
    MaskText[0]    = 0;
    GatewayText[0] = 0;
    if (gOrvikConfig.IpAddress != 0) {
      OrvikIpToStr (gOrvikConfig.IpAddress, IpText);
    }

    if (gOrvikConfig.SubnetMask != 0) {
      OrvikIpToStr (gOrvikConfig.SubnetMask, MaskText);
    }

    if (gOrvikConfig.Gateway != 0) {
      OrvikIpToStr (gOrvikConfig.Gateway, GatewayText);
    }

    OrvikConsolePrint (u"\r\nPlease set ip address: \r\n");
    OrvikConsolePrint (u" <1>  Set IP Address : [%a]\r\n", IpText);
    OrvikConsolePrint (u" <2>  Set Net Mask   : [%a]\r\n", MaskText);
    OrvikConsolePrint (u" <3>  Set Gateway    : [%a]\r\n", GatewayText);
    OrvikConsolePrint (u" <0>  Go Back\r\n");
    Answer = OrvikReadLine (">>>", 1, ORVIK_INPUT_DIGITS);
    if (AsciiStrCmp (Answer, "0") == 0) {
      return;
    }

    if (AsciiStrCmp (Answer, "1") == 0) {
      Value = OrvikStrToIp (OrvikReadLine (">>>Input IP Address: ", 15, ORVIK_INPUT_DIGITS_DOT));
      if (Value != 0) {
        gOrvikConfig.IpAddress = Value;
      } else {
        OrvikPrintError (u"Invalid ip address format!\r\n");
      }
    } else if (AsciiStrCmp (Answer, "2") == 0) {
      Value = OrvikStrToIp (OrvikReadLine (">>>Input Subnet Mask: ", 15, ORVIK_INPUT_DIGITS_DOT));
      if ((Value != 0) && OrvikIsValidMask (Value)) {
        gOrvikConfig.SubnetMask = Value;
      } else {
        OrvikPrintError (u"Invalid subnet mask format!\r\n");
      }
    } else if (AsciiStrCmp (Answer, "3") == 0) {
      Value = OrvikStrToIp (OrvikReadLine (">>>Input Gateway: ", 15, ORVIK_INPUT_DIGITS_DOT));
      if (Value != 0) {
        gOrvikConfig.Gateway = Value;
      } else {
        OrvikPrintError (u"Invalid gateway format!\r\n");
      }
    }
  }
}

/**
  Lets the operator choose the console log threshold.
**/
STATIC
VOID
OrvikLogLevelMenu (
  VOID
  )
{
  UINTN  Row;
  CHAR8  *Answer;

  for ( ; ;) {
    OrvikConsolePrint (u"\r\nPlease select log level: \r\n");
    for (Row = 0; Row < ARRAY_SIZE (mLogLevelTable); Row++) {
      if (mLogLevelTable[Row].Level == gOrvikLogLevel) {
        OrvikPrintAttr (ORVIK_ATTR_CHOICE, u" <%u>  %-7a  \r\n", (UINT32)(Row + 1), mLogLevelTable[Row].Name);
      } else {
        OrvikConsolePrint (u" <%u>  %-7a  \r\n", (UINT32)(Row + 1), mLogLevelTable[Row].Name);
      }
    }

    OrvikConsolePrint (u" <0>  Go Back  \r\n");
    Answer = OrvikReadLine (">>>", 1, ORVIK_INPUT_DIGITS);
    if ((AsciiStrCmp (Answer, "0") == 0) || (AsciiStrCmp (Answer, "6") == 0)) {
      return;
    }

    if ((Answer[0] >= '1') && (Answer[0] <= '5') && (Answer[1] == 0)) {
      gOrvikLogLevel = mLogLevelTable[Answer[0] - '1'].Level;
    }
  }
}

/**
  Lists every file of the file store: index, name, size, and " [*] " for
  built-in files.
**/
STATIC
VOID
OrvikListFiles (
  VOID
  )
{
  UINTN  Index;

  if (gOrvikFileList == NULL) {
    return;
  }

  for (Index = 0; Index < gOrvikFileCount; Index++) {
    OrvikConsolePrint (
      u"<%u> <%a> <%u> ",
      (UINT32)(Index + 1),
      gOrvikFileList[Index].Name,
      (UINT32)gOrvikFileList[Index].Size
      );
    OrvikConsolePrint (gOrvikFileList[Index].Static ? u" [*] \r\n" : u"\r\n");
  }
}

/**
  Turns a console line of key#value pairs into a JSON object text.

  Pairs are separated by spaces; the first piece without '#' ends the
  scan. "true" and "false" are written bare, every other value as a string.

  @param[in]  Line  The console line.
  @param[out] Text  ORVIK_JSON_CONSOLE_TEXT_SIZE bytes.
**/
STATIC
VOID
OrvikBuildConsoleJson (
  IN  CONST CHAR8  *Line,
  OUT CHAR8        *Text
  )
{
  CHAR8        Key[ORVIK_JSON_CONSOLE_TEXT_SIZE];
  CHAR8        Value[ORVIK_JSON_CONSOLE_TEXT_SIZE];
  CONST CHAR8  *Pos;
  CONST CHAR8  *PieceEnd;
  CONST CHAR8  *Hash;
  UINTN        Length;
  UINTN        Room;

  //
  // One byte stays free for the closing brace.
  //
  Room   = ORVIK_JSON_CONSOLE_TEXT_SIZE - 1;
  Length = AsciiSPrint (Text, Room, "{");
  Pos    = Line;
  for ( ; ;) {
    while (*Pos == ' ') {
      Pos++;
    }

    if (*Pos == 0) {
      break;
    }

    PieceEnd = Pos;
    Hash     = NULL;
    while ((*PieceEnd != 0) && (*PieceEnd != ' ')) {
      if ((*PieceEnd == '#') && (Hash == NULL)) {
        Hash = PieceEnd;
      }

      PieceEnd++;
    }

    if (Hash == NULL) {
      break;
    }

    CopyMem (Key, Pos, (UINTN)(Hash - Pos));
    Key[Hash - Pos] = 0;
    CopyMem (Value, Hash + 1, (UINTN)(PieceEnd - Hash - 1));
    Value[PieceEnd - Hash - 1] = 0;
    if ((AsciiStrCmp (Value, "true") == 0) || (AsciiStrCmp (Value, "false") == 0)) {
      Length += AsciiSPrint (Text + Length, Room - Length, "\"%a\":%a,", Key, Value);
    } else {
      Length += AsciiSPrint (Text + Length, Room - Length, "\"%a\":\"%a\",", Key, Value);
    }

    Pos = PieceEnd;
  }

  if ((Length > 0) && (Text[Length - 1] == ',')) {
    Length--;
  }

  Text[Length++] = '}';
  Text[Length]   = 0;
}

/**
  Calls the JSON methods from the console: "method#bios_info" becomes
  {"method":"bios_info"}.
**/
STATIC
VOID
OrvikJsonConsole (
  VOID
  )
{
  CHAR8       *Line;
  CHAR8       Text[ORVIK_JSON_CONSOLE_TEXT_SIZE];
  JSON_NODE   *Doc;
  EFI_STATUS  Status;

  OrvikConsolePrint (u"\r\nPlease input json param: method#bios_info  eg.\r\n");
  for ( ; ;) {
    Line = OrvikReadLine (">>> ", 500, ORVIK_INPUT_ANY);
    if ((AsciiStrCmp (Line, "quit") == 0) || (AsciiStrCmp (Line, "exit") == 0) || (AsciiStrCmp (Line, "0") == 0)) {
      return;
    }

    if (AsciiStrCmp (Line, "help") == 0) {
      OrvikPrintMethodNames ();
      OrvikConsolePrint (u"\r\n");
      continue;
    }

    if (Line[0] == 0) {
      continue;
    }

    OrvikBuildConsoleJson (Line, Text);
    Doc = JsonDocCreate ();
    if (Doc == NULL) {
      OrvikPrintError (u"Input Invalid %u <%a>\r\n", (UINT32)AsciiStrLen (Text), Text);
      continue;
    }

    Status = JsonParse (Doc, Text);
    if (EFI_ERROR (Status)) {
      OrvikPrintError (u"Input Invalid %u <%a>\r\n", (UINT32)AsciiStrLen (Text), Text);
    } else {
      OrvikJsonConsoleDispatch (Doc);
    }

    JsonFree (Doc);
  }
}

/**
  Starts the service from the menu after checking interface, address and
  link.
**/
STATIC
VOID
OrvikMenuStartService (
  VOID
  )
{
  BOOLEAN  MediaPresent;

  if (gOrvikSelectedNic == NULL) {
    OrvikPrintError (u"Please select network interface first!\r\n");
    return;
  }

  if ((gOrvikConfig.IpAddress == 0) || (gOrvikConfig.SubnetMask == 0)) {
    OrvikPrintError (u"Please set orvik ip address first!\r\n");
    return;
  }

  MediaPresent = TRUE;
  if (!EFI_ERROR (OrvikDetectMedia (gOrvikSelectedNic, &MediaPresent)) && !MediaPresent) {
    OrvikPrintError (u"Network interface is NOT connected!\r\n");
    return;
  }

  CopyMem (gOrvikConfig.MacAddress, gOrvikSelectedNic->Info->HwAddress.Addr, sizeof (gOrvikConfig.MacAddress));
  OrvikStartService ();
}

/**
  The main menu; returns when the operator answers 0.
**/
VOID
OrvikMainMenu (
  VOID
  )
{
  CHAR8  *Answer;

  OrvikTakeOverConfig ();

  for ( ; ;) {
    OrvikConsolePrint (
      u"=============== < ORVIK MENU > ===============\r\n"
      u" <1>  Select Network Interface\r\n"
      u" <2>  Set Orvik IP Address\r\n"
      u" <3>  Start Orvik Service\r\n"
      u" <4>  VGA Diag Mode\r\n"
      u" <5>  VGA Debug Mode\r\n"
      u" <6>  VGA Fast Boot\r\n"
      u" <0>  Exit Orvik\r\n"
      );
    Answer = OrvikReadLine (" >>> ", 2, ORVIK_INPUT_DIGITS);
    if (AsciiStrCmp (Answer, "0") == 0) {
      return;
    } else if (AsciiStrCmp (Answer, "1") == 0) {
      gOrvikSelectedNic = OrvikSelectInterfaceMenu (gOrvikSelectedNic);
    } else if (AsciiStrCmp (Answer, "2") == 0) {
      OrvikSetIpMenu ();
    } else if (AsciiStrCmp (Answer, "3") == 0) {
      OrvikMenuStartService ();
    } else if (AsciiStrCmp (Answer, "4") == 0) {
      VgaDiagMenu ();
    } else if (AsciiStrCmp (Answer, "5") == 0) {
      VgaDebugMenu ();
    } else if (AsciiStrCmp (Answer, "6") == 0) {
      VgaFastBootMenu ();
    } else if (AsciiStrCmp (Answer, "7") == 0) {
      OrvikLogLevelMenu ();
    } else if (AsciiStrCmp (Answer, "8") == 0) {
      OrvikListFiles ();
    } else if (AsciiStrCmp (Answer, "9") == 0) {
      OrvikJsonConsole ();
    } else if (AsciiStrCmp (Answer, "10") == 0) {
      OrvikChannelSelfTest ();
    }
  }
}
