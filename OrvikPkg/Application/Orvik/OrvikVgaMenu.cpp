/** @file
  Orvik VGA hand-over menus (diag mode, debug mode, fast boot) and the
  hand-over slot self-test. Not part of this build: each item says so and
  returns to the main menu.
**/
#include "Orvik.h"

/** Diag-mode menu (main-menu item 4). */
VOID
VgaDiagMenu (
  VOID
  )
{
  OrvikConsolePrint (u"VGA Diag Mode is not available in this build.\r\n");
}

/** Debug-mode menu (main-menu item 5). */
VOID
VgaDebugMenu (
  VOID
  )
{
  OrvikConsolePrint (u"VGA Debug Mode is not available in this build.\r\n");
}

/** Fast-boot menu (main-menu item 6). */
VOID
VgaFastBootMenu (
  VOID
  )
{
  OrvikConsolePrint (u"VGA Fast Boot is not available in this build.\r\n");
}

/** Hand-over slot self-test (hidden main-menu item 10). */
VOID
OrvikChannelSelfTest (
  VOID
  )
{
  OrvikConsolePrint (u"VGA channel self-test is not available in this build.\r\n");
}
