// The generic index tree.
#include <gtest/gtest.h>

#include "StoreTestUtil.h"
#include "TestIndex.h"

namespace {

// One OnNode call as the fixture saw it: the node, the action code and whether IndexOf still found
// the node when the callback ran.
struct TEvent {
  TVDSIndexTreeNode* Node;
  int Action;
  bool Linked;  // still in the all-items list when the event fired
};

// Each test builds its tree through Add, so every node is made with this tree as owner and linked
// under Parent before any check runs. Events and Changes collect what the tree reports along the
// way.
struct TTreeFixture : ::testing::Test {
  TTestIndex Tree;
  std::vector<TEvent> Events;
  int Changes = 0;
  void SetUp() override {
    // Linked is worked out inside the callback, so it records whether the node was still listed at
    // the moment the event fired, not afterwards.
    Tree.OnNode = [this](TVDSIndexTree* t, TVDSIndexTreeNode* n, int a) { Events.push_back({n, a, t->IndexOf(n) >= 0}); };
    Tree.OnChange = [this](TVDSPersistent*) { ++Changes; };
  }
  TTestNode* Add(TTestNode* Parent) {
    auto* n = new TTestNode(&Tree, Parent);
    Tree.Add(n);
    return n;
  }
};

}  // namespace

// Add returns the new node's index, 0 for the first, and refuses a null node with -1. With three
// nodes, GetItem throws EListError for any index outside 0..2, here 3 and -1.
TEST_F(TTreeFixture, AddLinksNodesAndFiresEvents) {
  auto* a = new TTestNode(&Tree, nullptr);
  EXPECT_EQ(Tree.Add(a), 0);
  auto* b = Add(nullptr);
  auto* a1 = Add(a);
  EXPECT_EQ(Tree.GetCount(), 3);
  EXPECT_EQ(Tree.Roots(), (std::vector<TVDSIndexTreeNode*>{a, b}));
  EXPECT_EQ(a->Children(), (std::vector<TVDSIndexTreeNode*>{a1}));
  EXPECT_EQ(a1->Level(), 1);
  ASSERT_EQ(Events.size(), 3u);
  EXPECT_EQ(Events[2].Node, a1);
  EXPECT_EQ(Events[2].Action, vnaAdded);
  EXPECT_TRUE(Tree.Modified);
  EXPECT_EQ(Tree.Add(nullptr), -1);
  EXPECT_THROW(Tree.GetItem(3), EListError);
  EXPECT_THROW(Tree.GetItem(-1), EListError);
}

TEST_F(TTreeFixture, DeleteFiresFirstAndReleasesOnce) {
  auto* a = Add(nullptr);
  auto* a1 = Add(a);
  auto* b = Add(nullptr);
  int released = 0;
  a1->ReleasedCount = &released;
  Events.clear();
  // Exactly one vnaDeleted event arrives, sent while a1 is still listed. a1 is released once, and
  // a is left with no children.
  Tree.Delete(a1);
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(Events[0].Action, vnaDeleted);
  EXPECT_TRUE(Events[0].Linked);
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(a->Children().empty());
  Tree.Delete(a);
  EXPECT_EQ(Tree.Roots(), (std::vector<TVDSIndexTreeNode*>{b}));
  EXPECT_EQ(Tree.GetCount(), 1);
}

// Deleting a takes its whole subtree: a, a1, a1's child and a's second child. The count drops from
// 5 to 1, and four events arrive, the last one for a itself after its descendants.
TEST_F(TTreeFixture, DeletingANodeWithChildrenLeavesNoDestroyedNodeBehind) {
  auto* a = Add(nullptr);
  auto* a1 = Add(a);
  Add(a1);
  Add(a);
  auto* b = Add(nullptr);
  int released = 0;
  // All nodes share one counter, so released counts every node that is freed, 4 here.
  for (std::int32_t i = 0; i < Tree.GetCount(); ++i) static_cast<TTestNode*>(Tree.GetItem(i))->ReleasedCount = &released;
  Events.clear();
  Tree.Delete(a);
  EXPECT_EQ(Tree.GetCount(), 1);
  EXPECT_EQ(Tree.GetItem(0), b);
  EXPECT_EQ(Events.size(), 4u);  // one event per destroyed node
  EXPECT_EQ(Events.back().Node, a);
  EXPECT_EQ(released, 4);
}

TEST_F(TTreeFixture, MoveRelinksAndRefusesBadTargets) {
  auto* a = Add(nullptr);
  auto* a1 = Add(a);
  auto* a11 = Add(a1);
  auto* b = Add(nullptr);
  auto* b1 = Add(b);
  Tree.Modified = false;
  Events.clear();
  // Move takes the new parent first and the node second. a1 already sits under a, so the call
  // returns -1 and leaves Modified false.
  EXPECT_EQ(Tree.Move(a, a1), -1);  // already there
  EXPECT_FALSE(Tree.Modified);
  EXPECT_EQ(ErrorOf([&] { Tree.Move(a11, a); }), "Can not move a node to itself or it's descendant!");
  EXPECT_EQ(ErrorOf([&] { Tree.Move(a, a); }), "Can not move a node to itself or it's descendant!");
  TTestIndex other;
  auto* o = new TTestNode(&other, nullptr);
  other.Add(o);
  EXPECT_EQ(ErrorOf([&] { Tree.Move(o, a1); }), "Source's owner or destination's owner is not this tree!");
  EXPECT_EQ(a1->Parent(), a);

  // Moving a1 under b1 carries a11 along, so their levels become 2 and 3 below b and b1. Move
  // fires no node events.
  EXPECT_EQ(Tree.Move(b1, a1), 0);
  EXPECT_TRUE(Events.empty());
  EXPECT_EQ(b1->Children(), (std::vector<TVDSIndexTreeNode*>{a1}));
  EXPECT_TRUE(a->Children().empty());
  EXPECT_EQ(a1->Level(), 2);
  EXPECT_EQ(a11->Level(), 3);
  auto* b2 = Add(b);
  // A moved node goes after the existing children, which gives b1, b2, a11.
  EXPECT_EQ(Tree.Move(b, a11), 0);
  EXPECT_EQ(b->Children(), (std::vector<TVDSIndexTreeNode*>{b1, b2, a11}));  // last child of its new parent
  EXPECT_TRUE(Tree.Modified);
  // A null parent makes a1 the last root, at level 0.
  EXPECT_EQ(Tree.Move(nullptr, a1), 0);
  EXPECT_EQ(Tree.Roots().back(), a1);
  EXPECT_EQ(a1->Level(), 0);
}

TEST_F(TTreeFixture, ClearNextSkipChildrenAndAssign) {
  auto* a = Add(nullptr);
  auto* a1 = Add(a);
  auto* a2 = Add(a);
  auto* b = Add(nullptr);
  auto* b1 = Add(b);
  // GetNextSkipChildren gives the node that follows a whole subtree: a goes to b, a1 to its
  // sibling a2, a2 up to b, and the last node b1 to null.
  EXPECT_EQ(Tree.GetNextSkipChildren(a), b);
  EXPECT_EQ(Tree.GetNextSkipChildren(a1), a2);
  EXPECT_EQ(Tree.GetNextSkipChildren(a2), b);
  EXPECT_EQ(Tree.GetNextSkipChildren(b1), nullptr);

  TTestIndex copy;
  // Assign rebuilds the same shape in another tree: five nodes, two roots and two children under
  // the first root.
  copy.Assign(&Tree);
  EXPECT_EQ(copy.GetCount(), 5);
  EXPECT_EQ(copy.Roots().size(), 2u);
  EXPECT_EQ(copy.Roots()[0]->ChildCount(), 2);

  int released = 0;
  for (std::int32_t i = 0; i < Tree.GetCount(); ++i) static_cast<TTestNode*>(Tree.GetItem(i))->ReleasedCount = &released;
  Events.clear();
  // Clear empties the tree without any node event or release callback, and it resets Modified.
  Tree.Clear();
  EXPECT_TRUE(Events.empty());
  EXPECT_EQ(released, 0);
  EXPECT_EQ(Tree.GetCount(), 0);
  EXPECT_FALSE(Tree.Modified);
}
