/** @file
  Device path library: building, walking and copying device paths, and
  converting them to and from their text form.

  Every device path or string an operation returns is pool memory
  (MemoryAllocationLib) that the caller frees with FreePool.
**/
#ifndef KRO_DEVICE_PATH_LIB_H_
#define KRO_DEVICE_PATH_LIB_H_

#include <Uefi.h>

//
// Node accessors.
//

/** @return the Type field of Node. */
UINT8 EFIAPI DevicePathType (IN CONST VOID *Node);

/** @return the SubType field of Node. */
UINT8 EFIAPI DevicePathSubType (IN CONST VOID *Node);

/** @return the length in bytes of Node (header included). */
UINTN EFIAPI DevicePathNodeLength (IN CONST VOID *Node);

/**
  Sets the length of Node.

  @retval the length written, or 0 when Length is smaller than a node
          header or does not fit in 16 bits (Node is left unchanged).
**/
UINT16 EFIAPI SetDevicePathNodeLength (IN OUT VOID *Node, IN UINTN Length);

/** @return the node that follows Node (no bounds check). */
EFI_DEVICE_PATH_PROTOCOL *EFIAPI NextDevicePathNode (IN CONST VOID *Node);

/** @retval TRUE  Node is an end node (entire or instance end). */
BOOLEAN EFIAPI IsDevicePathEndType (IN CONST VOID *Node);

/** @retval TRUE  Node is the end of the entire device path. */
BOOLEAN EFIAPI IsDevicePathEnd (IN CONST VOID *Node);

/** @retval TRUE  Node ends one instance of a multi-instance path. */
BOOLEAN EFIAPI IsDevicePathEndInstance (IN CONST VOID *Node);

/** Writes an end-of-entire-path node at Node. */
VOID EFIAPI SetDevicePathEndNode (OUT VOID *Node);

/**
  Checks that a device path is well formed: every node at least a header
  long, the whole (end node included) within MaxSize bytes (0: no limit),
  file path nodes NUL-terminated, and an end node of the right length.

  @retval TRUE   the path is valid.
  @retval FALSE  DevicePath is NULL or malformed.
**/
BOOLEAN EFIAPI IsDevicePathValid (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN UINTN MaxSize);

//
// Whole paths.
//

/** @return the size in bytes including the end node; 0 for NULL or an invalid path. */
UINTN EFIAPI GetDevicePathSize (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);

/** @return a pool copy of DevicePath, or NULL (NULL or invalid input, no memory). */
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicateDevicePath (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);

/**
  @return a new path: FirstDevicePath followed by SecondDevicePath. A NULL
          side counts as an empty path (both NULL: a lone end node). NULL
          when either path is invalid or memory runs out.
**/
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FirstDevicePath   OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *SecondDevicePath  OPTIONAL
  );

/**
  @return a new path: DevicePath with the single node DevicePathNode added
          before its end node. A NULL DevicePathNode gives a copy of
          DevicePath (or a lone end node).
**/
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath      OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePathNode  OPTIONAL
  );

/**
  @return a new multi-instance path: DevicePath, an end-of-instance node,
          then DevicePathInstance. NULL DevicePath: a copy of the
          instance; NULL instance or invalid input: NULL.
**/
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePathInstance (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath          OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePathInstance  OPTIONAL
  );

/**
  Copies the first instance of *DevicePath (ended by an end-of-entire node)
  and advances *DevicePath to the next instance, or to NULL after the last.

  @param[in, out] DevicePath  the remaining instances.
  @param[out]     Size        size of the returned instance, end node included.

  @return the instance (pool), or NULL when nothing is left.
**/
EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetNextDevicePathInstance (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  **DevicePath,
  OUT UINTN                        *Size
  );

/** @retval TRUE  DevicePath holds more than one instance. */
BOOLEAN EFIAPI IsDevicePathMultiInstance (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);

/**
  @return a zero-filled node of NodeLength bytes with its header set, or
          NULL when NodeLength is smaller than a header or memory runs out.
**/
EFI_DEVICE_PATH_PROTOCOL *EFIAPI CreateDeviceNode (IN UINT8 NodeType, IN UINT8 NodeSubType, IN UINT16 NodeLength);

/** @return the device path protocol on Handle, or NULL (not copied: do not free). */
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathFromHandle (IN EFI_HANDLE Handle);

/**
  @return a new path made of Device's device path (when Device is not NULL
          and has one) followed by a file path node holding FileName.
**/
EFI_DEVICE_PATH_PROTOCOL *EFIAPI FileDevicePath (IN EFI_HANDLE Device OPTIONAL, IN CONST CHAR16 *FileName);

//
// Text form.
//

/**
  Converts one node to text, e.g. u"Pci(0x1C,0x4)".

  @param DisplayOnly     TRUE: the shorter display form, which may leave
                         out fields (not always convertible back).
  @param AllowShortcuts  accepted for the UEFI interface; the shortcut forms
                         (PciRoot, VenPcAnsi, UsbMassStorage, ...) are always
                         used where they apply.

  @return the text (pool), or NULL for a NULL node or no memory.
**/
CHAR16 *EFIAPI ConvertDeviceNodeToText (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DeviceNode,
  IN BOOLEAN                         DisplayOnly,
  IN BOOLEAN                         AllowShortcuts
  );

/**
  Converts a whole device path to text: nodes separated by '/', instances
  by ','. An empty path gives an empty string.

  @return the text (pool), or NULL for a NULL path or no memory.
**/
CHAR16 *EFIAPI ConvertDevicePathToText (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN BOOLEAN                         DisplayOnly,
  IN BOOLEAN                         AllowShortcuts
  );

/**
  Converts the text of one node to a node (no end node follows it).
  Text that names no known node becomes a file path node.

  @return the node (pool), or NULL for NULL/empty text, a known node with
          malformed fields, or no memory.
**/
EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDeviceNode (IN CONST CHAR16 *TextDeviceNode);

/**
  Converts the text of a device path to a device path with its end node.

  @return the path (pool), or NULL for NULL/empty text, a malformed node or
          no memory.
**/
EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDevicePath (IN CONST CHAR16 *TextDevicePath);

/**
  Strict form of ConvertTextToDevicePath for tools: a node written as
  Name(...) with an unknown Name is an error instead of a file path, and
  so is text after a node's closing parenthesis.

  @return the path (pool), or NULL on any error.
**/
EFI_DEVICE_PATH_PROTOCOL *EFIAPI KroConvertTextToDevicePathStrict (IN CONST CHAR16 *TextDevicePath);

#endif
