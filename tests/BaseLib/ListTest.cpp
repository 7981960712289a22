// Linked lists: the order seen by walking forward and backward after each
// operation.
#include <gtest/gtest.h>

#include <vector>

#include <Library/BaseLib.h>

namespace {

// Each test item embeds its LIST_ENTRY. ITEM_FROM_LINK uses CR with signature 0 to get from a link
// back to the item that holds it.
struct ITEM {
  int         Value;
  LIST_ENTRY  Link;
};

#define ITEM_FROM_LINK(Node)  CR (Node, ITEM, Link, 0)

// Head and five items are reset in SetUp. Fill(n) appends the first n items at the tail, so their
// forward order is 0..n-1.
class ListTest : public ::testing::Test {
protected:
  LIST_ENTRY  Head;
  ITEM        Items[5];

  void SetUp () override
  {
    InitializeListHead (&Head);
    for (int i = 0; i < 5; i++) {
      Items[i].Value = i;
    }
  }

  void Fill (int Count)
  {
    for (int i = 0; i < Count; i++) {
      InsertTailList (&Head, &Items[i].Link);
    }
  }

  // Values walking forward; also checks that walking backward gives the
  // reverse and that every back link matches.
  std::vector<int> Order ()
  {
    // The 10-value cap stops the walk on a ring that never returns to Head; at most five items are
    // ever linked, so more than 10 means broken links.
    std::vector<int>  Forward, Backward;
    for (LIST_ENTRY *Node = GetFirstNode (&Head); !IsNull (&Head, Node); Node = GetNextNode (&Head, Node)) {
      EXPECT_EQ (Node->ForwardLink->BackLink, Node);
      Forward.push_back (ITEM_FROM_LINK (Node)->Value);
      if (Forward.size () > 10) {
        ADD_FAILURE () << "list does not come back to its head";
        break;
      }
    }

    // Backward follows back links from the tail and prepends each value, so on a consistent list
    // it equals Forward.
    for (LIST_ENTRY *Node = Head.BackLink; Node != &Head && Backward.size () <= 10; Node = GetPreviousNode (&Head, Node)) {
      Backward.insert (Backward.begin (), ITEM_FROM_LINK (Node)->Value);
    }

    EXPECT_EQ (Forward, Backward);
    return Forward;
  }
};

TEST_F (ListTest, InsertHeadAndTailAndRemove) {
  EXPECT_TRUE (IsListEmpty (&Head));
  InsertTailList (&Head, &Items[1].Link);
  InsertHeadList (&Head, &Items[0].Link);
  InsertTailList (&Head, &Items[2].Link);
  EXPECT_FALSE (IsListEmpty (&Head));
  EXPECT_EQ (Order (), (std::vector<int>{ 0, 1, 2 }));
  EXPECT_TRUE (IsNodeAtEnd (&Head, &Items[2].Link));
  EXPECT_FALSE (IsNodeAtEnd (&Head, &Items[1].Link));
  // The head itself does not count as being at the end.
  EXPECT_FALSE (IsNodeAtEnd (&Head, &Head));

  // RemoveEntryList returns the node that followed the removed one, which is Head when the last
  // item goes.
  EXPECT_EQ (RemoveEntryList (&Items[1].Link), &Items[2].Link);
  EXPECT_EQ (Order (), (std::vector<int>{ 0, 2 }));
  EXPECT_EQ (RemoveEntryList (&Items[2].Link), &Head);
  EXPECT_EQ (RemoveEntryList (&Items[0].Link), &Head);
  EXPECT_TRUE (IsListEmpty (&Head));
}

TEST_F (ListTest, StaticInitialiserIsEmpty) {
  static LIST_ENTRY  Static = INITIALIZE_LIST_HEAD_VARIABLE (Static);
  EXPECT_TRUE (IsListEmpty (&Static));
  EXPECT_EQ (Static.BackLink, &Static);
}

TEST_F (ListTest, SafeIterationRemovesEveryOther) {
  Fill (5);
  LIST_ENTRY  *Node, *Next;
  // The SAFE form reads Next before the body runs, so removing Node does not break the walk.
  BASE_LIST_FOR_EACH_SAFE (Node, Next, &Head) {
    if (ITEM_FROM_LINK (Node)->Value % 2 == 1) {
      RemoveEntryList (Node);
    }
  }
  EXPECT_EQ (Order (), (std::vector<int>{ 0, 2, 4 }));
}

// Swapping any two positions of a five-node list, including neighbours in
// both orders, the same node, and the ends.
TEST_F (ListTest, SwapEveryPair) {
  for (int a = 0; a < 5; a++) {
    for (int b = 0; b < 5; b++) {
      // The fixture runs SetUp once per test, so it is called again here to re-initialise Head
      // before each pair. The old links in Items are overwritten when Fill relinks them.
      SetUp ();
      Fill (5);
      std::vector<int>  Expected{ 0, 1, 2, 3, 4 };
      std::swap (Expected[a], Expected[b]);
      // The expected order is simply the two positions exchanged, including a == b (no change),
      // and the call must return its second argument.
      EXPECT_EQ (SwapListEntries (&Items[a].Link, &Items[b].Link), &Items[b].Link);
      EXPECT_EQ (Order (), Expected) << "swap " << a << " and " << b;
    }
  }
}

}  // namespace
