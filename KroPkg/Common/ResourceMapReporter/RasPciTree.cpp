/** @file
  PCI tree report: one node per PCI I/O handle, nested below its parent
  bridge by device path, rendered as JSON and pushed as "push_PciTree.json".
**/
#include "ResourceMapReporterInternal.h"

#include <cjson/cJSON.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/VgaTransmit.h>

// Config header bytes read per function: 16 dwords.
#define RAS_HEADER_BYTES    64
// Size of the small text buffers for numbers and the version string.
#define RAS_VALUE_TEXT      32
// Smallest child depth that KroRasNestPciTree attaches to a parent. A node at depth 3 can go under
// one at depth 2, while nodes at depth 2 or less always stay at the top level.
#define RAS_MIN_NEST_DEPTH  3
// Slot Implemented bit of the PCI Express Capabilities register; the slot capability is reported
// only when it is set.
#define RAS_SLOT_IMPLEMENTED  BIT8

STATIC CONST CHAR8  mPciTreeFileName[] = "push_PciTree.json";

/// Bytes of a device path before its end node.
STATIC
UINTN
PathLengthWithoutEnd (
  IN EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  UINTN  Size;

  Size = GetDevicePathSize (Path);
  // A path shorter than an end node gives 0 instead of wrapping. A 24-byte path gives 20, since
  // the end node takes 4 bytes.
  return (Size >= END_DEVICE_PATH_LENGTH) ? Size - END_DEVICE_PATH_LENGTH : 0;
}

// Builds an array with one slot per PCI I/O handle, indexed like the handle buffer, then nests it.
// Handles that fail to open, have no device path, or whose path copy fails leave a zeroed slot
// with Valid 0. *NodeCount still counts every handle, so callers must skip invalid slots. If the
// handles cannot be listed or the allocation fails, *Nodes stays NULL and *NodeCount 0. Otherwise
// the caller owns the array and frees it with KroRasFreePciTree.
VOID
KroRasCollectPciTree (
  OUT KRO_RAS_PCI_NODE  **Nodes,
  OUT UINTN             *NodeCount
  )
{
  EFI_STATUS                Status;
  EFI_HANDLE                *Handles;
  UINTN                     HandleCount;
  UINTN                     Index;
  KRO_RAS_PCI_NODE          *List;
  KRO_RAS_PCI_NODE          *Node;
  EFI_PCI_IO_PROTOCOL       *PciIo;
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  UINTN                     Segment;
  UINTN                     Bus;
  UINTN                     Device;
  UINTN                     Function;
  UINT8                     Header[RAS_HEADER_BYTES];
  UINT8                     MaxDepth;

  *Nodes     = NULL;
  *NodeCount = 0;
  Handles    = NULL;
  HandleCount = 0;
  Status     = gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status) || (Handles == NULL)) {
    return;
  }

  DEBUG ((DEBUG_INFO, "KroRasCollectPciTree HandleCnt: %d\n", HandleCount));
  // Zeroed so skipped slots read as invalid, with NULL path and children pointers that the free
  // routines test before freeing.
  List = (KRO_RAS_PCI_NODE *)AllocateZeroPool (HandleCount * sizeof (KRO_RAS_PCI_NODE));
  if (List == NULL) {
    FreePool (Handles);
    DEBUG ((DEBUG_INFO, "KroRasCollectPciTree allocate pool for node list fail return\n"));
    return;
  }

  MaxDepth = 0;
  for (Index = 0; Index < HandleCount; Index++) {
    DEBUG ((DEBUG_INFO, "KroRasCollectPciTree Handle: %x\n", Handles[Index]));
    if (!KroRasOpenPciFunction (Handles[Index], RAS_HEADER_BYTES, Header, &PciIo, &Segment, &Bus, &Device, &Function)) {
      continue;
    }

    DevicePath = NULL;
    Status     = gBS->HandleProtocol (Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath);
    if (EFI_ERROR (Status) || (DevicePath == NULL)) {
      DEBUG ((DEBUG_INFO, "KroRasCollectPciTree: Failed to locate Device path of handle: 0x%x .\n", Handles[Index]));
      continue;
    }

    Node             = &List[Index];
    // The node keeps its own copy of the path, because it outlives this loop and is freed with the
    // node.
    Node->DevicePath = DuplicateDevicePath (DevicePath);
    if (Node->DevicePath == NULL) {
      continue;
    }

    Node->Segment  = Segment;
    Node->Bus      = Bus;
    Node->Device   = Device;
    Node->Function = Function;
    KroRasReadNodeRegisters (PciIo, Header, Node);
    Node->Depth = GetDevicePathDepth (Node->DevicePath);
    Node->Valid = 1;
    if (Node->Depth > MaxDepth) {
      MaxDepth = Node->Depth;
    }
  }

  DEBUG ((DEBUG_INFO, "KroRasCollectPciTree,     MaxDPDepth: %d  \n", MaxDepth));
  // Nesting moves nodes into their parents' child arrays and clears their slots, so afterwards
  // only nodes left at the top level are still valid in List.
  KroRasNestPciTree (List, HandleCount, MaxDepth);
  FreePool (Handles);
  *Nodes     = List;
  *NodeCount = HandleCount;
}

// Moves each valid node, deepest first, into the child array of the first valid node one level up
// whose path, minus its end node, is a prefix of its own. Going down from MaxDepth means a node's
// own children are already attached when it is copied, and the by-value copy takes them along. A
// node with no such parent, or whose parent's array cannot grow, stays valid at the top level. A
// MaxDepth below RAS_MIN_NEST_DEPTH skips all work.
VOID
KroRasNestPciTree (
  IN OUT KRO_RAS_PCI_NODE  *Nodes,
  IN     UINTN             NodeCount,
  IN     UINT8             MaxDepth
  )
{
  UINT8             Depth;
  UINTN             Child;
  UINTN             Parent;
  UINTN             ParentLength;
  UINTN             ChildLength;
  KRO_RAS_PCI_NODE  *A;
  KRO_RAS_PCI_NODE  *B;
  KRO_RAS_PCI_NODE  *Grown;

  for (Depth = MaxDepth; Depth >= RAS_MIN_NEST_DEPTH; Depth--) {
    for (Child = 0; Child < NodeCount; Child++) {
      A = &Nodes[Child];
      if ((A->Valid == 0) || (A->Depth != Depth)) {
        continue;
      }

      ChildLength = PathLengthWithoutEnd (A->DevicePath);
      for (Parent = 0; Parent < NodeCount; Parent++) {
        B = &Nodes[Parent];
        if ((B->Valid == 0) || (B->Depth != Depth - 1)) {
          continue;
        }

        ParentLength = PathLengthWithoutEnd (B->DevicePath);
        DEBUG ((DEBUG_INFO, "KroRasCollectPciTree,     j: %lld    depth: %d    DevicePathSize: %lld\n", (UINT64)Parent, B->Depth, (UINT64)ParentLength));
        //
        // The parent's path must be a prefix of the child's: never compare
        // past the end of the shorter one.
        //
        if ((ParentLength > ChildLength) || (CompareMem (A->DevicePath, B->DevicePath, ParentLength) != 0)) {
          continue;
        }

        DEBUG ((DEBUG_INFO, "KroRasCollectPciTree,    DevicePath match\n"));
        // The child array grows by one per added child: a parent with 2 children gets a new
        // 3-entry array, the old 2 entries are copied, and the old array is freed.
        Grown = (KRO_RAS_PCI_NODE *)AllocateZeroPool ((UINTN)(B->ChildCount + 1) * sizeof (KRO_RAS_PCI_NODE));
        if (Grown == NULL) {
          DEBUG ((DEBUG_INFO, "KroRasCollectPciTree,      AllocateZeroPool for child fail break\n"));
          break;
        }

        if (B->ChildCount != 0) {
          CopyMem (Grown, B->Children, (UINTN)B->ChildCount * sizeof (KRO_RAS_PCI_NODE));
          FreePool (B->Children);
        }

        // Copies the whole node struct by value, including its path and children pointers.
        CopyMem (&Grown[B->ChildCount], A, sizeof (KRO_RAS_PCI_NODE));
        B->Children = Grown;
        B->ChildCount++;
        //
        // The copy owns the path and the subtree now.
        //
        A->Valid      = 0;
        A->DevicePath = NULL;
        A->Children   = NULL;
        A->ChildCount = 0;
        break;
      }
    }

    // Ends the loop after the lowest depth instead of decrementing past it.
    if (Depth == RAS_MIN_NEST_DEPTH) {
      break;
    }
  }
}

// Frees a node's path copy and, depth first, each descendant's path and child array, then its own
// child array. The node struct itself lives in its parent's array or in the top list and is freed
// with that array. Pointers are reset to NULL and the count to 0, so a second call frees nothing
// again.
STATIC
VOID
FreeNodeContents (
  IN KRO_RAS_PCI_NODE  *Node
  )
{
  UINT64  Index;

  if (Node->DevicePath != NULL) {
    FreePool (Node->DevicePath);
    Node->DevicePath = NULL;
  }

  if (Node->Children != NULL) {
    for (Index = 0; Index < Node->ChildCount; Index++) {
      FreeNodeContents (&Node->Children[Index]);
    }

    FreePool (Node->Children);
    Node->Children = NULL;
  }

  Node->ChildCount = 0;
}

// Frees the array from KroRasCollectPciTree together with every slot's subtree, and accepts NULL.
// NodeCount must be the full count returned, invalid slots included; those slots hold only NULL
// pointers.
VOID
KroRasFreePciTree (
  IN KRO_RAS_PCI_NODE  *Nodes,
  IN UINTN             NodeCount
  )
{
  UINTN  Index;

  if (Nodes == NULL) {
    return;
  }

  for (Index = 0; Index < NodeCount; Index++) {
    FreeNodeContents (&Nodes[Index]);
  }

  FreePool (Nodes);
}

// Builds a JSON object for one node and, recursively, for its children. The children go under
// ChildDevice, with their count as a decimal string in ChildDeviceCount. Optional register groups
// appear only when their Present flag is set. Returns NULL only when the object itself cannot be
// created.
STATIC
cJSON *
NodeToJson (
  IN KRO_RAS_PCI_NODE  *Node
  )
{
  cJSON    *Object;
  cJSON    *Children;
  BOOLEAN  Bridge;
  UINT64   Index;
  CHAR8    Text[RAS_VALUE_TEXT];

  Object = cJSON_CreateObject ();
  if (Object == NULL) {
    return NULL;
  }

  // Bridge or endpoint is decided here from bit 0 of the header type.
  Bridge = (BOOLEAN)((Node->HeaderType & BIT0) != 0);
  KroRasJsonAddHex (Object, "Segment", Node->Segment);
  KroRasJsonAddHex (Object, "Bus", Node->Bus);
  KroRasJsonAddHex (Object, "Device", Node->Device);
  KroRasJsonAddHex (Object, "Function", Node->Function);
  KroRasJsonAddHex (Object, "VendorID", Node->VendorId);
  KroRasJsonAddHex (Object, "DeviceID", Node->DeviceId);
  KroRasJsonAddHex (Object, "RevisionID", Node->RevisionId);
  KroRasJsonAddHex (Object, "ClassCode", Node->ClassCode);
  KroRasJsonAddText (Object, "DeviceType", Bridge ? "Bridge" : "EndPoint");
  if (Bridge) {
    KroRasJsonAddHex (Object, "Primary Bus Number", Node->PrimaryBus);
    KroRasJsonAddHex (Object, "Secondary Bus Number", Node->SecondaryBus);
    KroRasJsonAddHex (Object, "Subordinate Bus Number", Node->SubordinateBus);
  } else {
    KroRasJsonAddHex (Object, "Subsystem VendorID", Node->SubsystemVendorId);
    KroRasJsonAddHex (Object, "Subsystem DeviceID", Node->SubsystemId);
  }

  KroRasJsonAddText (Object, "PCI or PCIe", (Node->IsPcie != 0) ? "PCIe" : "PCI");
  if (Node->PcieRegsPresent != 0) {
    KroRasJsonAddHex (Object, "PCIe Capability Register", Node->PcieCapReg);
    KroRasJsonAddHex (Object, "Device Capability Register", Node->DeviceCap);
    // Link Capability, Device Capability 2 and Link Capability 2 are left out when they read 0.
    if (Node->LinkCap != 0) {
      KroRasJsonAddHex (Object, "Link Capability Register", Node->LinkCap);
    }

    if ((Node->PcieCapReg & RAS_SLOT_IMPLEMENTED) != 0) {
      KroRasJsonAddHex (Object, "Slot Capability Register", Node->SlotCap);
    }

    if (Node->DeviceCap2 != 0) {
      KroRasJsonAddHex (Object, "Device Capability 2 Register", Node->DeviceCap2);
    }

    if (Node->LinkCap2 != 0) {
      KroRasJsonAddHex (Object, "Link Capability 2 Register", Node->LinkCap2);
    }
  }

  if (Node->PmPresent != 0) {
    KroRasJsonAddHex (Object, "Power Management Capability Register", Node->Pmc);
    KroRasJsonAddHex (Object, "Power Management Control and Status Register", Node->Pmcsr);
  }

  if (Node->LaneErrorPresent != 0) {
    KroRasJsonAddHex (Object, "Lane Error Status Register", Node->LaneErrorStatus);
  }

  if (Node->AerPresent != 0) {
    KroRasJsonAddHex (Object, "Uncorrectable Error Mask Register", Node->UncorrectableMask);
    KroRasJsonAddHex (Object, "Uncorrectable Error Severity Register", Node->UncorrectableSeverity);
    KroRasJsonAddHex (Object, "Correctable Error Mask Register", Node->CorrectableMask);
  }

  if (Node->SerialPresent != 0) {
    KroRasJsonAddHex (Object, "Device Serial Number Register", Node->SerialNumber);
  }

  if (Node->DpcPresent != 0) {
    KroRasJsonAddHex (Object, "DPC Capability Register", Node->DpcCap);
    KroRasJsonAddHex (Object, "DPC Control Register", Node->DpcControl);
    KroRasJsonAddHex (Object, "RP PIO Mask Register", Node->RpPioMask);
    KroRasJsonAddHex (Object, "RP PIO Severity Register", Node->RpPioSeverity);
    KroRasJsonAddHex (Object, "RP PIO SysError Register", Node->RpPioSysError);
    KroRasJsonAddHex (Object, "RP PIO Exception Register", Node->RpPioException);
  }

  if (Node->ErrorCounterPresent != 0) {
    KroRasJsonAddHex (Object, "Gen3 IP Correctable Error Counter Register", Node->ErrorCounter);
    KroRasJsonAddHex (Object, "Gen3 IP Correctable Error Threshold Register", Node->ErrorThreshold);
  }

  if (Node->ChildCount != 0) {
    AsciiSPrint (Text, sizeof (Text), "%lld", Node->ChildCount);
    KroRasJsonAddText (Object, "ChildDeviceCount", Text);
    Children = cJSON_CreateArray ();
    // Children are converted in array order, which is the order KroRasNestPciTree attached them
    // in.
    for (Index = 0; (Children != NULL) && (Index < Node->ChildCount); Index++) {
      cJSON_AddItemToArray (Children, NodeToJson (&Node->Children[Index]));
    }

    cJSON_AddItemToObject (Object, "ChildDevice", Children);
  }

  return Object;
}

// Collects the tree and builds a root object holding a description, version "1.0", the top-level
// nodes under PciTree, and a change log. It prints that object and pushes the text through the VGA
// transmit protocol. Returns the lookup error, EFI_OUT_OF_RESOURCES when printing yields no text,
// or the PushFile status. Every path frees the text, the JSON tree and the node array;
// KroRasFreeResLists is called only when the protocol was found.
EFI_STATUS
KroRasReportPciTreeMain (
  VOID
  )
{
  EFI_STATUS             Status;
  KRO_RAS_PCI_NODE       *Nodes;
  UINTN                  NodeCount;
  UINTN                  Index;
  cJSON                  *Root;
  cJSON                  *Tree;
  CHAR8                  *Text;
  CHAR8                  Version[RAS_VALUE_TEXT];
  VGA_TRANSMIT_PROTOCOL  *Transmit;

  DEBUG ((DEBUG_INFO, "KroRasReportPciTreeMain Entering\n"));
  KroRasCollectPciTree (&Nodes, &NodeCount);

  Root = cJSON_CreateObject ();
  KroRasJsonAddText (Root, "FileDescription", "This file contains BIOS reported PCI tree of this system.");
  AsciiSPrint (Version, sizeof (Version), "%d.%d", 1, 0);
  KroRasJsonAddText (Root, "Version", Version);
  Tree = cJSON_CreateArray ();
  for (Index = 0; (Tree != NULL) && (Index < NodeCount); Index++) {
    // Only valid slots are top-level nodes; the nested ones were moved into their parents.
    if (Nodes[Index].Valid != 0) {
      cJSON_AddItemToArray (Tree, NodeToJson (&Nodes[Index]));
    }
  }

  cJSON_AddItemToObject (Root, "PciTree", Tree);
  KroRasJsonAddText (Root, "Change Log", "File version change log:    Version 1.0: The first version of file.");

  // cJSON_Print allocates the text, which has to go back through cJSON_free.
  Text     = (Root != NULL) ? cJSON_Print (Root) : NULL;
  Transmit = NULL;
  Status   = gBS->LocateProtocol (&gVgaTransmitProtocolGuid, NULL, (VOID **)&Transmit);
  if (EFI_ERROR (Status) || (Transmit == NULL)) {
    Status = EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
    DEBUG ((DEBUG_ERROR, "Failed to locate cmd protocol %r\n", Status));
    //
    // This run's own tree and text go; the memory map's lists stay.
    //
    if (Text != NULL) {
      cJSON_free (Text);
    }

    cJSON_Delete (Root);
    KroRasFreePciTree (Nodes, NodeCount);
    return Status;
  }

  if (Text == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    // The length passed excludes the terminating NUL.
    Status = Transmit->PushFile ((CHAR8 *)mPciTreeFileName, VGA_TRANSMIT_FILE_JSON, (UINT32)AsciiStrLen (Text), Text);
  }

  DEBUG ((DEBUG_INFO, "KroRasPushMemResJsonData push push_PciTree   Status: %r \n", Status));

  if (Text != NULL) {
    cJSON_free (Text);
  }

  cJSON_Delete (Root);
  KroRasFreeResLists ();
  KroRasFreePciTree (Nodes, NodeCount);
  return Status;
}
