/** @file
  Doubly linked lists with a sentinel head.
**/
#include <Library/BaseLib.h>

/**
  Makes ListHead an empty list.

  @param[in,out] ListHead  The head node.

  @return ListHead.
**/
LIST_ENTRY *
EFIAPI
InitializeListHead (
  IN OUT LIST_ENTRY  *ListHead
  )
{
  ListHead->ForwardLink = ListHead;
  ListHead->BackLink    = ListHead;
  return ListHead;
}

/**
  Inserts Entry right after ListHead (at the front of the list).

  @return ListHead.
**/
LIST_ENTRY *
EFIAPI
InsertHeadList (
  IN OUT LIST_ENTRY  *ListHead,
  IN OUT LIST_ENTRY  *Entry
  )
{
  Entry->ForwardLink             = ListHead->ForwardLink;
  Entry->BackLink                = ListHead;
  Entry->ForwardLink->BackLink   = Entry;
  ListHead->ForwardLink          = Entry;
  return ListHead;
}

/**
  Inserts Entry right before ListHead (at the back of the list).

  @return ListHead.
**/
LIST_ENTRY *
EFIAPI
InsertTailList (
  IN OUT LIST_ENTRY  *ListHead,
  IN OUT LIST_ENTRY  *Entry
  )
{
  Entry->ForwardLink           = ListHead;
  Entry->BackLink              = ListHead->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  ListHead->BackLink           = Entry;
  return ListHead;
}

/**
  @return The first node of List, or List itself when the list is empty.
**/
LIST_ENTRY *
EFIAPI
GetFirstNode (
  IN CONST LIST_ENTRY  *List
  )
{
  return List->ForwardLink;
}

/**
  @return The node after Node; List when Node is the last node.
**/
LIST_ENTRY *
EFIAPI
GetNextNode (
  IN CONST LIST_ENTRY  *List,
  IN CONST LIST_ENTRY  *Node
  )
{
  return Node->ForwardLink;
}

/**
  @return The node before Node; List when Node is the first node.
**/
LIST_ENTRY *
EFIAPI
GetPreviousNode (
  IN CONST LIST_ENTRY  *List,
  IN CONST LIST_ENTRY  *Node
  )
{
  return Node->BackLink;
}

/**
  @retval TRUE   The list holds no node.
  @retval FALSE  The list holds at least one node.
**/
BOOLEAN
EFIAPI
IsListEmpty (
  IN CONST LIST_ENTRY  *ListHead
  )
{
  return (BOOLEAN)(ListHead->ForwardLink == ListHead);
}

/**
  @retval TRUE   Node is the head of List (iteration has wrapped around).
  @retval FALSE  Node is a member node.
**/
BOOLEAN
EFIAPI
IsNull (
  IN CONST LIST_ENTRY  *List,
  IN CONST LIST_ENTRY  *Node
  )
{
  return (BOOLEAN)(Node == List);
}

/**
  @retval TRUE   Node is the last member node of List.
  @retval FALSE  Node is the head or not the last node.
**/
BOOLEAN
EFIAPI
IsNodeAtEnd (
  IN CONST LIST_ENTRY  *List,
  IN CONST LIST_ENTRY  *Node
  )
{
  return (BOOLEAN)(!IsNull (List, Node) && (List->BackLink == Node));
}

/**
  Unlinks Entry from its list. Entry's own links are left as they were.

  @return The node that followed Entry.
**/
LIST_ENTRY *
EFIAPI
RemoveEntryList (
  IN CONST LIST_ENTRY  *Entry
  )
{
  LIST_ENTRY  *Next;

  Next                         = Entry->ForwardLink;
  Next->BackLink               = Entry->BackLink;
  Entry->BackLink->ForwardLink = Next;
  return Next;
}

/**
  Exchanges the positions of two nodes of the same list. Adjacent nodes and
  FirstEntry == SecondEntry are handled.

  @return SecondEntry.
**/
LIST_ENTRY *
EFIAPI
SwapListEntries (
  IN OUT LIST_ENTRY  *FirstEntry,
  IN OUT LIST_ENTRY  *SecondEntry
  )
{
  LIST_ENTRY  *AfterFirst;

  if (FirstEntry == SecondEntry) {
    return SecondEntry;
  }

  //
  // Take FirstEntry out and put it right after SecondEntry; then, unless
  // the two were neighbours, move SecondEntry to where FirstEntry was.
  //
  AfterFirst = RemoveEntryList (FirstEntry);
  if (AfterFirst->BackLink == SecondEntry) {
    //
    // FirstEntry followed SecondEntry: placing it before SecondEntry is the swap.
    //
    InsertTailList (SecondEntry, FirstEntry);
    return SecondEntry;
  }

  InsertHeadList (SecondEntry, FirstEntry);
  if (AfterFirst == SecondEntry) {
    return SecondEntry;
  }

  RemoveEntryList (SecondEntry);
  InsertTailList (AfterFirst, SecondEntry);
  return SecondEntry;
}
