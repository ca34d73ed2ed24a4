/*
 * Holds the behaviour that callers of the core containers, the reference counter and the rectangle
 * type rely on, in one section for each subject. The containers store bare pointers, so the tests
 * pass addresses of fixed or local storage and compare pointers, not values. Many tests run a
 * table of cases, each on a fresh object, while others apply steps in order to one object, where a
 * step depends on what the earlier ones left. Walks share one cursor or iteration position inside
 * the container, so the order of walking and looking up within a test matters. Counted objects
 * write their end into a log that outlives them, which is how a deletion can be checked
 * afterwards.
 */
#include "core/ArrayContainerList.h"
#include "core/BigRect.h"
#include "core/HashTable.h"
#include "core/LinkedContainerList.h"
#include "core/LinkedDataNodes.h"
#include "core/NamedItemMap.h"
#include "core/ReferenceCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Linked list

// Items are letters; each letter has one fixed address.
struct Letters {
    // Only the addresses of these bytes matter. Because they lie in one array, an item pointer
    // turns back into its letter by subtracting the start of the array.
    char storage[26] = {};
    // A '-' stands for null, so the tables can write "no item" as a character. Anything else must
    // be 'A' to 'Z', as the index is not checked: 'C' gives &storage[2].
    void* operator[](char c) { return c == '-' ? nullptr : &storage[c - 'A']; }
    // The inverse of operator[]. The subtraction is defined only for pointers into this storage,
    // so a list whose items are to be named must hold nothing but letters.
    char Name(const void* item) const {
        return item ? static_cast<char>('A' + (static_cast<const char*>(item) - storage)) : '-';
    }
};

// Shared by the linked-list tests. Nothing writes to the bytes, so sharing them carries no state
// from one test to the next.
Letters gLetters;

void* L(char c) { return gLetters[c]; }
char N(const void* item) { return gLetters.Name(item); }

// Returns void because a failing ASSERT leaves the function with a plain return; it ends only
// Fill, and the calling test goes on. A repeated letter fails here unless the list was first told
// to accept duplicates.
void Fill(CLinkedContainerList& list, const std::string& letters) {
    for (char c : letters) ASSERT_TRUE(list.PushBack(L(c)));
}

// The list's items from head to tail, walked without the cursor.
std::string Contents(const CLinkedContainerList& list) {
    std::string out;
    list.FindItem([&out](void* item) {
        out += N(item);
        // False means "not this one", so the search runs on to the tail and passes every item to
        // the lambda.
        return false;
    });
    return out;
}

std::string Reversed(std::string s) { return {s.rbegin(), s.rend()}; }

// Walks with Last and Previous and so moves the cursor: call it after the checks that depend on
// the cursor. Compared with the reversed forward contents, it shows that both directions of the
// chain agree.
std::string ContentsBackward(CLinkedContainerList& list) {
    std::string out;
    for (void* item = list.Last(); item; item = list.Previous()) out += N(item);
    return out;
}

TEST(LinkedContainerListTest, DuplicatesAreRefusedOnlyWhenTheListSaysSo) {
    struct Case {
        bool refuse;
        bool front;
        bool secondResult;
        int32_t count;
    };
    for (const Case& c : {Case{true, false, false, 1}, Case{true, true, false, 1}, Case{false, false, true, 2},
                          Case{false, true, true, 2}}) {
        SCOPED_TRACE(testing::Message() << "refuse " << c.refuse << " front " << c.front);
        CLinkedContainerList list;
        // A new list refuses duplicates until told otherwise; the other linked-list tests count on
        // this default.
        EXPECT_TRUE(list.RefusesDuplicates());
        list.SetRefuseDuplicates(c.refuse);
        // One lambda covers both ends, so the duplicate rule is held for PushFront and PushBack
        // alike.
        auto push = [&](void* item) { return c.front ? list.PushFront(item) : list.PushBack(item); };
        EXPECT_TRUE(push(L('A')));
        EXPECT_EQ(push(L('A')), c.secondResult);
        EXPECT_EQ(list.Count(), c.count);
    }
}

// A null push reports success though nothing is stored, so a true result does not prove that the
// list grew. InsertAfter differs: it returns false for a null item.
TEST(LinkedContainerListTest, NullPushIsAcceptedAndIgnored) {
    CLinkedContainerList list;
    EXPECT_TRUE(list.PushBack(nullptr));
    EXPECT_TRUE(list.PushFront(nullptr));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Contains(nullptr), nullptr);
}

TEST(LinkedContainerListTest, PushesBuildTheOrderAndTheFirstNodeTakesTheCursor) {
    CLinkedContainerList list;
    list.PushBack(L('B'));
    list.PushFront(L('A'));
    list.PushBack(L('C'));
    EXPECT_EQ(Contents(list), "ABC");
    EXPECT_EQ(ContentsBackward(list), "CBA");
    EXPECT_EQ(list.Count(), 3);

    // A second list is needed because the backward walk has already moved the cursor of the first.
    CLinkedContainerList fresh;
    fresh.PushBack(L('A'));
    fresh.PushBack(L('B'));
    // The cursor went onto A with the first push and stayed there.
    EXPECT_EQ(N(fresh.Next()), 'B');
}

TEST(LinkedContainerListTest, AtCountsFromTheHeadAndEndsPastTheTail) {
    CLinkedContainerList list;
    Fill(list, "ABC");
    // A negative index counts as 0 and gives the head, while an index past the tail gives null: of
    // three items, -5 gives A and 3 gives nothing.
    const std::vector<std::pair<int32_t, char>> cases = {{-5, 'A'}, {0, 'A'}, {1, 'B'}, {2, 'C'}, {3, '-'}, {9, '-'}};
    for (auto [n, expected] : cases) EXPECT_EQ(N(list.At(n)), expected) << "n " << n;
    // At also puts the cursor on the item it finds, so the Next that follows goes on from B to C.
    EXPECT_EQ(N(list.At(1)), 'B');
    EXPECT_EQ(N(list.Next()), 'C');

    CLinkedContainerList empty;
    EXPECT_EQ(empty.At(0), nullptr);
}

TEST(LinkedContainerListTest, ContainsLeavesTheCursorAlone) {
    CLinkedContainerList list;
    Fill(list, "ABC");
    EXPECT_EQ(N(list.First()), 'A');
    EXPECT_EQ(list.Contains(L('C')), L('C'));
    EXPECT_EQ(list.Contains(L('Z')), nullptr);
    // Had the search moved the cursor to C, there would be nothing after it and this would give
    // null.
    EXPECT_EQ(N(list.Next()), 'B');
    EXPECT_EQ(N(list.PeekFirst()), 'A');
    EXPECT_EQ(N(list.PeekLast()), 'C');
    // The cursor stands on B. If PeekFirst had moved it to A, this step would give B again; if
    // PeekLast had moved it to C, it would give null.
    EXPECT_EQ(N(list.Next()), 'C');
}

// A script of walks and changes on a list, with what each walk step returns.
enum class Op { First, Last, Next, Previous, At, Remove, PushFront, PushBack, InsertAfter };
struct Step {
    Op op;
    char item;       // the item of a change, the expected result of a walk
    char anchor = 0; // InsertAfter's anchor; At's index as a digit
};

// One script: the letters the list starts with, the steps, and the letters it must hold at the end
// from head to tail. An empty final string means an empty list.
struct WalkCase {
    const char* name;
    const char* initial;
    std::vector<Step> steps;
    const char* final;
};

// Plays a script on the list. Walk steps compare the returned item with the expected letter, where
// '-' expects null; change steps take the letter as their argument.
void RunSteps(CLinkedContainerList& list, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        switch (s.op) {
        case Op::First: EXPECT_EQ(N(list.First()), s.item); break;
        case Op::Last: EXPECT_EQ(N(list.Last()), s.item); break;
        case Op::Next: EXPECT_EQ(N(list.Next()), s.item); break;
        case Op::Previous: EXPECT_EQ(N(list.Previous()), s.item); break;
        // The index is one digit character, so '1' - '0' gives 1 and only 0 to 9 can be written.
        case Op::At: EXPECT_EQ(N(list.At(s.anchor - '0')), s.item); break;
        case Op::Remove: list.Remove(L(s.item)); break;
        // Pushes and inserts must succeed here, so under the default duplicate rule a script may
        // push only letters that the list does not hold at that moment.
        case Op::PushFront: EXPECT_TRUE(list.PushFront(L(s.item))); break;
        case Op::PushBack: EXPECT_TRUE(list.PushBack(L(s.item))); break;
        case Op::InsertAfter: EXPECT_TRUE(list.InsertAfter(L(s.item), L(s.anchor))); break;
        }
    }
}

// The rule behind the table: removing the node under the cursor leaves the cursor in the gap
// between its neighbours. Next then gives the node after the gap and Previous the node before it,
// even when those neighbours are removed too. In ABCD, with the cursor on B, removing B and then C
// makes Next give D. A node linked in at the edge of the gap counts as ahead or behind by its
// place: one pushed at the tail is ahead, one pushed at the head is behind.
TEST(LinkedContainerListTest, WalksStayCorrectWhileNodesAreRemoved) {
    const std::vector<WalkCase> cases = {
        {"removing the middle node under the cursor, the walk goes on with its follower", "ABC",
         {{Op::First, 'A'}, {Op::Next, 'B'}, {Op::Remove, 'B'}, {Op::Next, 'C'}, {Op::Next, '-'}}, "AC"},
        {"removing the middle node under the cursor, a backward walk goes on before it", "ABC",
         {{Op::At, 'B', '1'}, {Op::Remove, 'B'}, {Op::Previous, 'A'}, {Op::Previous, '-'}}, "AC"},
        {"removing the head under the cursor does not skip the new head", "ABC",
         {{Op::First, 'A'}, {Op::Remove, 'A'}, {Op::Next, 'B'}, {Op::Next, 'C'}}, "BC"},
        {"removing the head under the cursor ends a backward walk", "ABC",
         {{Op::First, 'A'}, {Op::Remove, 'A'}, {Op::Previous, '-'}}, "BC"},
        {"removing the head leaves a cursor elsewhere in place", "ABC",
         {{Op::Last, 'C'}, {Op::Remove, 'A'}, {Op::Next, '-'}}, "BC"},
        {"removing the head leaves a backward walk from elsewhere intact", "ABC",
         {{Op::Last, 'C'}, {Op::Remove, 'A'}, {Op::Previous, 'B'}, {Op::Previous, '-'}}, "BC"},
        {"removing the tail leaves a cursor elsewhere in place", "ABC",
         {{Op::First, 'A'}, {Op::Remove, 'C'}, {Op::Next, 'B'}, {Op::Next, '-'}}, "AB"},
        {"removing the tail under the cursor ends a forward walk", "ABC",
         {{Op::Last, 'C'}, {Op::Remove, 'C'}, {Op::Next, '-'}}, "AB"},
        {"removing the tail under the cursor, a backward walk goes on", "ABC",
         {{Op::Last, 'C'}, {Op::Remove, 'C'}, {Op::Previous, 'B'}}, "AB"},
        {"removing a neighbour of the cursor", "ABC",
         {{Op::At, 'B', '1'}, {Op::Remove, 'C'}, {Op::Next, '-'}, {Op::At, 'B', '1'}, {Op::Remove, 'A'},
          {Op::Previous, '-'}},
         "B"},
        {"removing the only node empties the walk", "A",
         {{Op::First, 'A'}, {Op::Remove, 'A'}, {Op::Next, '-'}, {Op::Previous, '-'}, {Op::First, '-'}}, ""},
        {"removing the followers of a removed cursor node", "ABCD",
         {{Op::At, 'B', '1'}, {Op::Remove, 'B'}, {Op::Remove, 'C'}, {Op::Next, 'D'}}, "AD"},
        {"removing the predecessors of a removed cursor node", "ABCD",
         {{Op::At, 'C', '2'}, {Op::Remove, 'C'}, {Op::Remove, 'B'}, {Op::Remove, 'A'}, {Op::Previous, '-'}}, "D"},
        {"a node pushed at the tail after the cursor's tail was removed is still ahead", "AB",
         {{Op::Last, 'B'}, {Op::Remove, 'B'}, {Op::PushBack, 'C'}, {Op::Next, 'C'}}, "AC"},
        {"a node pushed at the head after the cursor's head was removed is behind", "AB",
         {{Op::First, 'A'}, {Op::Remove, 'A'}, {Op::PushFront, 'Z'}, {Op::Previous, 'Z'}}, "ZB"},
        {"a node pushed at the head after the cursor's head was removed is not ahead", "AB",
         {{Op::First, 'A'}, {Op::Remove, 'A'}, {Op::PushFront, 'Z'}, {Op::Next, 'B'}}, "ZB"},
        {"a push into a list emptied under the cursor takes the cursor", "A",
         {{Op::First, 'A'}, {Op::Remove, 'A'}, {Op::PushBack, 'B'}, {Op::PushBack, 'C'}, {Op::Next, 'C'}}, "BC"},
        {"moving the cursor node further on", "ABC",
         {{Op::At, 'B', '1'}, {Op::InsertAfter, 'B', 'C'}, {Op::Next, 'C'}, {Op::Next, 'B'}}, "ACB"},
        {"inserting right behind the node before a removed cursor node", "ABC",
         {{Op::At, 'B', '1'}, {Op::Remove, 'B'}, {Op::InsertAfter, 'X', 'A'}, {Op::Next, 'X'}, {Op::Next, 'C'}},
         "AXC"},
        {"first after a removal starts over", "ABC",
         {{Op::At, 'B', '1'}, {Op::Remove, 'B'}, {Op::First, 'A'}, {Op::Next, 'C'}}, "AC"},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        CLinkedContainerList list;
        Fill(list, c.initial);
        RunSteps(list, c.steps);
        EXPECT_EQ(Contents(list), c.final);
        // Comes after the steps and the forward check because it moves the cursor. It would show a
        // removal that mended only one direction of the chain.
        EXPECT_EQ(ContentsBackward(list), Reversed(c.final));
        EXPECT_EQ(list.Count(), static_cast<int32_t>(std::string(c.final).size()));
    }
}

// Callers may remove the current item before they ask for the next one. The walk must then neither
// skip an item nor stop early, in either direction, down to the empty list.
TEST(LinkedContainerListTest, AWalkThatRemovesEveryItemVisitsEachOnce) {
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        CLinkedContainerList list;
        Fill(list, "ABCDE");
        std::string visited;
        for (void* item = forward ? list.First() : list.Last(); item; item = forward ? list.Next() : list.Previous()) {
            visited += N(item);
            // Removing before the loop advances is the point: the following Next or Previous
            // starts from a node that is gone.
            list.Remove(item);
        }
        EXPECT_EQ(visited, forward ? "ABCDE" : "EDCBA");
        EXPECT_EQ(list.Count(), 0);
        // With the last node gone, both ends must be null; a stale head or tail would still point
        // to a freed node.
        EXPECT_EQ(list.PeekFirst(), nullptr);
        EXPECT_EQ(list.PeekLast(), nullptr);
    }
}

// Mixes both kinds of step: Next after a removed node and Next after a node that stayed. A, C and
// E go, so BDF remains although all six were visited.
TEST(LinkedContainerListTest, AWalkThatRemovesEveryOtherItemSeesTheRestOnce) {
    CLinkedContainerList list;
    Fill(list, "ABCDEF");
    std::string visited;
    bool drop = true;
    for (void* item = list.First(); item; item = list.Next()) {
        visited += N(item);
        if (drop) list.Remove(item);
        // Flips on every pass, starting with a removal, so the head under the cursor is among the
        // removed nodes.
        drop = !drop;
    }
    EXPECT_EQ(visited, "ABCDEF");
    EXPECT_EQ(Contents(list), "BDF");
}

TEST(LinkedContainerListTest, RemovingAnAbsentItemChangesNothing) {
    CLinkedContainerList list;
    Fill(list, "ABC");
    // Puts the cursor on B, so that the Next at the end can show that the removals without effect
    // left it there.
    list.At(1);
    list.Remove(L('Z'));
    list.Remove(nullptr);
    EXPECT_EQ(Contents(list), "ABC");
    EXPECT_EQ(N(list.Next()), 'C');
}

TEST(LinkedContainerListTest, RemoveTakesTheFirstOfDuplicates) {
    CLinkedContainerList list;
    // Must come before Fill, or the second A is refused and the assertion in Fill fails.
    list.SetRefuseDuplicates(false);
    Fill(list, "ABA");
    list.Remove(L('A'));
    // BA shows that the A at the head went; had the last one been taken, AB would remain.
    EXPECT_EQ(Contents(list), "BA");
}

// InsertAfter links a new item or moves one that is already held. A null anchor means the head. An
// item that is its own anchor and a null item are refused before anything changes, but a missing
// anchor is noticed only after the item has been taken out.
TEST(LinkedContainerListTest, InsertAfterMovesTheItemBehindTheAnchor) {
    struct Case {
        char item;
        char anchor;
        bool result;
        const char* final;
    };
    const Case cases[] = {
        {'X', '-', true, "XABC"},   // no anchor: to the head
        {'X', 'C', true, "ABCX"},   // anchor at the tail
        {'X', 'A', true, "AXBC"},
        {'C', 'A', true, "ACB"},    // a held item moves
        {'A', 'C', true, "BCA"},
        {'B', '-', true, "BAC"},
        {'X', 'Y', false, "ABC"},   // missing anchor
        {'B', 'Y', false, "AC"},    // missing anchor: the item stays removed
        {'A', 'A', false, "ABC"},   // its own anchor
        {'-', 'A', false, "ABC"},   // null item
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.item << " after " << c.anchor);
        CLinkedContainerList list;
        Fill(list, "ABC");
        // A false result does not mean an unchanged list: for B after the missing Y the call fails
        // and B is gone, leaving AC. A caller that must keep the item has to push it again.
        EXPECT_EQ(list.InsertAfter(L(c.item), L(c.anchor)), c.result);
        EXPECT_EQ(Contents(list), c.final);
        EXPECT_EQ(ContentsBackward(list), Reversed(c.final));
        EXPECT_EQ(list.Count(), static_cast<int32_t>(std::string(c.final).size()));
    }
}

TEST(LinkedContainerListTest, InsertAfterTheOnlyItemsAnchorInAnEmptiedList) {
    CLinkedContainerList list;
    Fill(list, "A");
    // The item is its anchor's only neighbour: once removed, the list is empty and the anchor gone.
    EXPECT_FALSE(list.InsertAfter(L('A'), L('B')));
    // The failed call still took A out, so the count drops from 1 to 0.
    EXPECT_EQ(list.Count(), 0);
}

// The list owns its nodes but not the items. These are ints on the stack, which a list that freed
// its items could not survive.
TEST(LinkedContainerListTest, RemoveAllInitAndDestroyEmptyTheListButNotItsItems) {
    int owned[3] = {1, 2, 3};
    CLinkedContainerList list;
    for (int& x : owned) list.PushBack(&x);
    // Puts the cursor on a node, so that the null from Next after RemoveAll shows that the cursor
    // was cleared along with the nodes.
    list.First();
    list.RemoveAll();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(owned[2], 3);

    for (int& x : owned) list.PushBack(&x);
    // Changed from the default so that the check after Init can tell that Init puts the setting
    // back.
    list.SetRefuseDuplicates(false);
    list.Init();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.RefusesDuplicates());

    for (int& x : owned) list.PushBack(&x);
    list.Destroy();
    EXPECT_EQ(list.Count(), 0);
    // A destroyed list is empty but still usable, and takes items again without a call to Init.
    EXPECT_TRUE(list.PushBack(&owned[0]));
    EXPECT_EQ(list.Count(), 1);
}

// A copy of the items is trusted while the change count it was taken at stays: every link and unlink
// moves the count on, walks and failed changes leave it.
TEST(LinkedContainerListTest, TheChangeCountMovesWithEveryLinkAndUnlinkOnly) {
    // The steps share this list and run in order. The pushes give BA, the insert gives BCA, the
    // move gives CAB, and removing C leaves AB for the steps after it.
    CLinkedContainerList list;
    struct Step {
        const char* what;
        std::function<void()> apply;
        bool changes;
    };
    // A move counts as a change because it unlinks and links again, even though the number of
    // items stays the same. Since "remove all" leaves the list empty, the "init" step pushes an
    // item first so that Init has something to unlink.
    const Step steps[] = {
        {"push back", [&] { list.PushBack(L('A')); }, true},
        {"push front", [&] { list.PushFront(L('B')); }, true},
        {"refused duplicate", [&] { list.PushBack(L('A')); }, false},
        {"null push", [&] { list.PushBack(nullptr); }, false},
        {"insert after", [&] { list.InsertAfter(L('C'), L('B')); }, true},
        {"move behind the anchor", [&] { list.InsertAfter(L('B'), L('A')); }, true},
        {"cursor walk", [&] { for (void* item = list.First(); item; item = list.Next()) {} }, false},
        {"lookups", [&] { (void)list.Contains(L('A')); (void)list.At(1); }, false},
        {"remove", [&] { list.Remove(L('C')); }, true},
        {"absent remove", [&] { list.Remove(L('C')); }, false},
        {"remove all", [&] { list.RemoveAll(); }, true},
        {"init", [&] { list.PushBack(L('A')); list.Init(); }, true},
    };
    for (const Step& step : steps) {
        const uint32_t before = list.ChangeCount();
        step.apply();
        // Only a difference is asked for, not by how much: a move may raise the count by more than
        // one.
        EXPECT_EQ(list.ChangeCount() != before, step.changes) << step.what;
    }
}

TEST(LinkedContainerListTest, TheLockPartIsARecursiveLockWithAHeldFlag) {
    CLinkedContainerList list;
    EXPECT_FALSE(list.IsHeld());
    list.Lock();
    EXPECT_TRUE(list.IsHeld());
    // The lock is now taken twice by this thread and needs two Unlock calls; the first leaves it
    // held, which the other thread must notice.
    EXPECT_TRUE(list.TryLock());  // recursive on the owning thread
    list.Unlock();
    // Starts as true so that the check fails unless the other thread really ran and was refused.
    bool otherGotIt = true;
    // The attempt needs another thread, because the owner would simply get in once more. The join
    // makes the result ready to read here.
    std::thread other([&] { otherGotIt = list.TryLock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    list.Unlock();
    EXPECT_FALSE(list.IsHeld());
    {
        // The inner block ends the guard's life, and the guard's destructor lets go of the lock
        // before the last check.
        CLockGuard guard(list.GetLock());
        EXPECT_TRUE(list.IsHeld());
    }
    EXPECT_FALSE(list.IsHeld());
}

// ---------------------------------------------------------------------------------------------
// Array list

int gValues[64];
// Only the address is used, and i must stay within 0 to 63. Tests that need more or their own
// values keep a local array.
void* V(int i) { return &gValues[i]; }

// Reads through At, which does not move the cursor of an array list, so it can be called in the
// middle of a walk.
std::vector<void*> ArrayContents(const CArrayContainerList& list) {
    std::vector<void*> out;
    for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list.At(i));
    return out;
}

TEST(ArrayContainerListTest, GrowsAndShrinksByWholeStepsNeverBelowOne) {
    CArrayContainerList list(10);
    EXPECT_EQ(list.Capacity(), 10);
    EXPECT_EQ(list.GrowthStep(), 10);
    std::vector<void*> expected;
    for (int i = 0; i < 30; ++i) {
        // Count() - 1 is the last index, so this appends. On an empty list it is -1, which means
        // the front, so the first insert needs no special case.
        ASSERT_TRUE(list.InsertAfter(V(i), list.Count() - 1));
        expected.push_back(V(i));
        if (list.Count() == 10) {
            EXPECT_EQ(list.Capacity(), 10);
        }
        if (list.Count() == 11) {
            EXPECT_EQ(list.Capacity(), 20);  // the 11th pointer adds one step
        }
    }
    EXPECT_EQ(list.Capacity(), 30);

    // Capacity after the removal that leaves this many pointers.
    const std::map<int32_t, int32_t> checkpoints = {{29, 30}, {21, 30}, {20, 20}, {11, 20}, {10, 10}, {5, 10}, {0, 10}};
    // Removes from the front, so the remaining pointers move down each time and must keep their
    // order when the array shrinks. A step is given back as soon as the rest fits without it: 21
    // pointers still need 30 slots, 20 need only 20, and an empty list keeps its first 10.
    for (int i = 0; i < 30; ++i) {
        list.Remove(V(i));
        expected.erase(expected.begin());
        ASSERT_EQ(ArrayContents(list), expected) << "after removing " << i;
        auto it = checkpoints.find(list.Count());
        // Counts missing from the table are checked for contents only, not for capacity.
        if (it != checkpoints.end()) {
            EXPECT_EQ(list.Capacity(), it->second) << "count " << list.Count();
        }
    }
}

// The array doubles when full and halves once the pointers fill no more than a quarter of it. With
// 320 slots, 81 pointers keep them all and 80 bring it down to 160. It is then half full, so a few
// inserts or removals do not resize it again, and the capacity never falls below the first 10.
TEST(ArrayContainerListTest, DoublingGrowthDoublesAndHalvesOnlyWhenThreeQuartersStandEmpty) {
    CArrayContainerList list(10);
    list.SetDoublingGrowth();
    // This test holds 200 pointers, more than the 64 that the shared values offer.
    int values[200];
    // The return type is spelled out because &values[i] is an int* and the vector and the list
    // both want void*.
    auto at = [&values](int i) -> void* { return &values[i]; };
    std::vector<void*> expected;
    // Capacity once the list holds this many pointers.
    const std::map<int32_t, int32_t> growing = {{10, 10}, {11, 20}, {21, 40}, {41, 80}, {161, 320}};
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(list.InsertAfter(at(i), list.Count() - 1));
        expected.push_back(at(i));
        if (auto it = growing.find(list.Count()); it != growing.end()) {
            EXPECT_EQ(list.Capacity(), it->second) << list.Count();
        }
    }
    const std::map<int32_t, int32_t> shrinking = {{81, 320}, {80, 160}, {40, 80}, {20, 40}, {10, 20}, {5, 10}, {0, 10}};
    for (int i = 0; i < 200; ++i) {
        list.Remove(at(i));
        expected.erase(expected.begin());
        ASSERT_EQ(ArrayContents(list), expected) << "after removing " << i;
        if (auto it = shrinking.find(list.Count()); it != shrinking.end()) {
            EXPECT_EQ(list.Capacity(), it->second) << list.Count();
        }
    }
}

// Growth made ahead is the one the inserts would make, and only when they would keep it: the
// pointers held stay, and the inserts it was made for do not grow or shrink the array again.
TEST(ArrayContainerListTest, GrowAheadMakesTheGrowthTheInsertsWouldKeep) {
    struct Case {
        bool doubling;
        int held;
        int ahead;
        int32_t capacity;  // after GrowAhead
    };
    // The quarter rule limits how far ahead the array may grow. With 8 held, 20 slots are kept
    // since 8 is more than 5; 40 slots would not be, since 8 is below 10. With 3 held, even 20
    // would be halved at the next insert, which leaves 4, so nothing grows.
    const Case cases[] = {
        {true, 8, 1, 10},    // they fit
        {true, 8, 5, 20},    // they would double it
        {true, 8, 40, 20},   // one doubling at a time, as the inserts make it
        {true, 3, 50, 10},   // the next insert would halve it again
        {false, 8, 5, 10},   // a list that grows by steps grows as it inserts
        {true, 0, 0, 10},
    };
    int values[64];
    for (const Case& c : cases) {
        CArrayContainerList list(10);
        if (c.doubling) list.SetDoublingGrowth();
        std::vector<void*> expected;
        for (int i = 0; i < c.held; ++i) {
            ASSERT_TRUE(list.InsertAfter(&values[i], list.Count() - 1));
            expected.push_back(&values[i]);
        }
        list.GrowAhead(c.ahead);
        EXPECT_EQ(list.Capacity(), c.capacity) << c.held << " + " << c.ahead;
        EXPECT_EQ(ArrayContents(list), expected);
        // Cases where the array did not grow have no room made ahead, so the inserts below would
        // prove nothing for them.
        if (c.capacity == 10 || !c.doubling) continue;
        // Stops at the capacity as well as at the promised number: with 8 held and 40 ahead it
        // inserts 12 and fills the 20 slots exactly, as one more would rightly double the array.
        for (int i = c.held; i < c.held + c.ahead && i < c.capacity; ++i) ASSERT_TRUE(list.InsertAfter(&values[i], list.Count() - 1));
        EXPECT_EQ(list.Capacity(), c.capacity) << c.held << " + " << c.ahead << " inserted";
    }
}

// The index must lie between -1 and Count() - 1, where -1 means the front. With three pointers, -2
// and 3 are refused and the list stays as it was.
TEST(ArrayContainerListTest, InsertAfterPlacesThePointerBehindTheIndex) {
    struct Case {
        int item;     // -1 for null
        int32_t index;
        bool result;
        std::vector<int> final;
    };
    const Case cases[] = {
        {9, -1, true, {9, 0, 1, 2}}, {9, 0, true, {0, 9, 1, 2}}, {9, 2, true, {0, 1, 2, 9}},
        {1, 0, true, {0, 1, 1, 2}},  // no duplicate check
        {-1, 0, false, {0, 1, 2}},   {9, -2, false, {0, 1, 2}}, {9, 3, false, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.item << " index " << c.index);
        CArrayContainerList list(10);
        // Before insert i the list holds i pointers, so i - 1 is the last index and the result is
        // 0, 1, 2 in order.
        for (int i = 0; i < 3; ++i) list.InsertAfter(V(i), i - 1);
        EXPECT_EQ(list.InsertAfter(c.item < 0 ? nullptr : V(c.item), c.index), c.result);
        std::vector<void*> expected;
        for (int v : c.final) expected.push_back(V(v));
        EXPECT_EQ(ArrayContents(list), expected);
    }
}

TEST(ArrayContainerListTest, RemoveTakesTheFirstSlotAndLeavesTheCursor) {
    CArrayContainerList list(4);
    for (int v : {0, 1, 0, 2}) list.InsertAfter(V(v), list.Count() - 1);
    // Called for its effect as well: it puts the cursor on index 3.
    EXPECT_EQ(list.Last(), V(2));
    list.Remove(V(0));
    EXPECT_EQ(ArrayContents(list), (std::vector<void*>{V(1), V(0), V(2)}));
    // The cursor is a plain index that Remove does not adjust. After the removal 3 lies one past
    // the end of the three pointers, so unlike the linked list, a forward walk that removes its
    // current item would skip the next one.
    EXPECT_EQ(list.Cursor(), 3);
    list.Remove(V(7));
    list.Remove(nullptr);
    EXPECT_EQ(list.Count(), 3);
}

TEST(ArrayContainerListTest, CursorWalksReturnNullOutsideTheCount) {
    CArrayContainerList list(10);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    // First and Last on an empty list give null and leave the cursor at 0, not at -1.
    EXPECT_EQ(list.Cursor(), 0);
    for (int i = 0; i < 3; ++i) list.InsertAfter(V(i), i - 1);

    EXPECT_EQ(list.First(), V(0));
    // The cursor may step one place outside the list at either end. Here it goes to -1 and returns
    // null, and the next Next comes back to the first pointer; past the end, Previous comes back
    // the same way.
    EXPECT_EQ(list.Previous(), nullptr);
    EXPECT_EQ(list.Cursor(), -1);
    EXPECT_EQ(list.Next(), V(0));
    EXPECT_EQ(list.Next(), V(1));
    EXPECT_EQ(list.Last(), V(2));
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.Cursor(), 3);
    EXPECT_EQ(list.Previous(), V(2));
    EXPECT_EQ(list.At(-1), nullptr);
    EXPECT_EQ(list.At(3), nullptr);
    EXPECT_EQ(list.At(1), V(1));
    // The three At calls, two of them out of range, have left the cursor where Previous put it.
    EXPECT_EQ(list.Cursor(), 2);

    EXPECT_EQ(list.Find(V(1)), V(1));
    // A successful Find moves the cursor to the slot it found, while a failed one leaves it alone.
    // Contains on the linked list never moves the cursor.
    EXPECT_EQ(list.Cursor(), 1);
    EXPECT_EQ(list.Find(V(9)), nullptr);
    EXPECT_EQ(list.Cursor(), 1);
    EXPECT_EQ(list.IndexOf(V(2)), 2);
    EXPECT_EQ(list.IndexOf(V(9)), -1);
    EXPECT_EQ(list.IndexOf(nullptr), -1);
}

TEST(ArrayContainerListTest, ResetShrinksToOneStepAndCopyToCopiesTheShape) {
    CArrayContainerList list(5);
    for (int i = 0; i < 12; ++i) list.InsertAfter(V(i), i - 1);
    // Twelve pointers in steps of 5 need three steps.
    EXPECT_EQ(list.Capacity(), 15);

    // The target begins with another size and growth step, a pointer of its own and a cursor at 1,
    // so that the checks can tell what CopyTo replaces from what it keeps.
    CArrayContainerList copy(3, 7);
    copy.InsertAfter(V(40), -1);
    copy.Last();
    copy.Next();
    list.CopyTo(copy);
    EXPECT_EQ(copy.Capacity(), 15);
    EXPECT_EQ(copy.GrowthStep(), 5);
    EXPECT_EQ(ArrayContents(copy), ArrayContents(list));
    // The cursor is not part of the copied shape: it stays at the 1 that Last and Next gave it.
    EXPECT_EQ(copy.Cursor(), 1);
    // The copy owns its own array.
    list.Remove(V(0));
    EXPECT_EQ(copy.At(0), V(0));

    list.Reset();
    EXPECT_EQ(list.Count(), 0);
    // Reset gives back all but one growth step, here 5 slots, and the list can be filled again at
    // once.
    EXPECT_EQ(list.Capacity(), 5);
    EXPECT_EQ(list.At(0), nullptr);
    EXPECT_TRUE(list.InsertAfter(V(1), -1));
    EXPECT_EQ(list.First(), V(1));
}

TEST(ArrayContainerListTest, SortUsesTheCallersComparator) {
    int keys[] = {5, 3, 9, 3, 1};
    // Compares as qsort's comparators do: negative, zero or positive. The subtraction is fine for
    // these small keys but would overflow for keys far apart.
    auto byKey = [](void* a, void* b) { return *static_cast<int*>(a) - *static_cast<int*>(b); };
    CArrayContainerList list(10);
    for (int& k : keys) list.InsertAfter(&k, list.Count() - 1);

    list.Sort(byKey);
    std::vector<void*> ascending = {&keys[4], &keys[1], &keys[3], &keys[0], &keys[2]};  // equal keys keep order
    EXPECT_EQ(ArrayContents(list), ascending);

    // The second comparator reads a captured variable, which shows that Sort accepts a callable
    // with state.
    bool descending = true;
    list.Sort([&descending](void* a, void* b) {
        int d = *static_cast<int*>(a) - *static_cast<int*>(b);
        return descending ? -d : d;
    });
    // The order is reversed for different keys only: negating 0 is still 0, so the two 3s stay in
    // the order of the sort before, keys[1] ahead of keys[3].
    std::vector<void*> expected = {&keys[2], &keys[0], &keys[1], &keys[3], &keys[4]};
    EXPECT_EQ(ArrayContents(list), expected);

    // The plus sign turns the captureless lambda into a plain function pointer, the third form of
    // comparator tried here.
    int (*plain)(void*, void*) = +byKey;
    list.Sort(plain);
    EXPECT_EQ(ArrayContents(list), (std::vector<void*>{&keys[4], &keys[1], &keys[3], &keys[0], &keys[2]}));
}

// Two threads sort their own lists in opposite directions. If Sort kept its comparator where both
// calls could see it, one list would come out in the other's order.
TEST(ArrayContainerListTest, SortsOfDifferentListsMayRunAtOnce) {
    constexpr int kCount = 500;
    std::vector<int> keys(kCount);
    // 7919 and 500 have no common factor, so the products run through every remainder from 0 to
    // 499 once. That is why the sorted result can be compared with the bare index.
    for (int i = 0; i < kCount; ++i) keys[i] = (i * 7919) % kCount;
    auto run = [&](bool ascending, std::vector<int>& out) {
        CArrayContainerList list(16);
        for (int& k : keys) list.InsertAfter(&k, list.Count() - 1);
        // Repeated so that the two threads' sorts are likely to overlap in time.
        for (int round = 0; round < 20; ++round)
            list.Sort([ascending](void* a, void* b) {
                int d = *static_cast<int*>(a) - *static_cast<int*>(b);
                return ascending ? d : -d;
            });
        for (int32_t i = 0; i < list.Count(); ++i) out.push_back(*static_cast<int*>(list.At(i)));
    };
    std::vector<int> up, down;
    std::thread a([&] { run(true, up); });
    // Both threads only read the shared keys and each fills its own result vector, so no lock is
    // needed here; the results are read after the joins.
    std::thread b([&] { run(false, down); });
    a.join();
    b.join();
    // Ends the test on a wrong size before the loop indexes the vectors.
    ASSERT_EQ(up.size(), static_cast<size_t>(kCount));
    ASSERT_EQ(down.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(up[i], i);
        EXPECT_EQ(down[i], kCount - 1 - i);
    }
}

TEST(ArrayContainerListTest, TheMultiThreadedListStartsAtTenAndCarriesItsLock) {
    CArrayContainerListMultiThreaded list;
    EXPECT_EQ(list.Capacity(), 10);
    EXPECT_EQ(list.GrowthStep(), 10);
    {
        // The guard takes the list itself, which is its own lock, whereas the linked list hands
        // out its lock through GetLock.
        CLockGuard guard(list);
        EXPECT_TRUE(list.IsHeld());
        for (int i = 0; i < 11; ++i) list.InsertAfter(V(i), i - 1);
    }
    EXPECT_FALSE(list.IsHeld());
    EXPECT_EQ(list.Capacity(), 20);
}

// ---------------------------------------------------------------------------------------------
// Named-item map

struct Named {
    std::u16string name;
    uint32_t bucket = 0;  // for stored-hash use: the hash its path had when it was set
};

// Returns a pointer into the object's own string, so it holds only until that name changes or the
// object goes.
const char16_t* NameOf(void* object) { return static_cast<Named*>(object)->name.c_str(); }
uint32_t BucketOf(void* object) { return static_cast<Named*>(object)->bucket; }

// Stores the hash of the path in the object, as lookups by stored hash go to the bucket the object
// names.
Named MakeSong(std::u16string path) { return Named{path, CNamedItemMap::HashName(path)}; }

// For each code unit the hash is rotated left by one within 10 bits and the unit's low 10 bits are
// XORed in. For "AB": 0x41 rotates to 0x82, and 0x82 ^ 0x42 gives 0xC0. The result lies between 0
// and 1023, one value for each bucket.
TEST(NamedItemMapTest, HashNameRotatesTenBitsAndMixesEachCodeUnit) {
    struct Case {
        std::u16string name;
        uint32_t hash;
    };
    const Case cases[] = {
        {u"", 0},
        {u"A", 0x41},
        {u"AB", 0xC0},
        {u"\uFFFF", 0x3FF},                             // only the low 10 bits of a unit count
        {std::u16string{char16_t(0x200), u'0'}, 0x31},  // bit 9 comes round to bit 0
    };
    for (const Case& c : cases) EXPECT_EQ(CNamedItemMap::HashName(c.name), c.hash);
    // A null name hashes like the empty one instead of being read.
    EXPECT_EQ(CNamedItemMap::HashName(static_cast<const char16_t*>(nullptr)), 0u);
    EXPECT_EQ(CNamedItemMap::HashName(u"AB"), 0xC0u);
}

TEST(NamedItemMapTest, AddFindAndRemoveByName) {
    Named alpha{u"Alpha"}, beta{u"Beta"};
    CNamedItemMap map;
    // Without a name function the map cannot tell where an object belongs, so Add refuses it.
    EXPECT_FALSE(map.Add(&alpha));  // no name function yet
    map.SetNameFunction(NameOf);
    EXPECT_FALSE(map.Add(nullptr));
    EXPECT_TRUE(map.Add(&alpha));
    EXPECT_TRUE(map.Add(&beta));
    EXPECT_EQ(map.Count(), 2);

    CNamedItemMap::Entry* entry = map.Find(u"Alpha");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->object, &alpha);
    EXPECT_EQ(entry->name, u"Alpha");
    EXPECT_EQ(entry->count, 1);
    EXPECT_EQ(map.FindObject(std::u16string(u"Beta")), &beta);
    EXPECT_EQ(map.FindObject(u"alpha"), nullptr);  // case-sensitive
    EXPECT_EQ(map.Find(static_cast<const char16_t*>(nullptr)), nullptr);

    // The entry keeps its own copy of the name.
    alpha.name = u"Renamed";
    EXPECT_EQ(map.FindObject(u"Alpha"), &alpha);
    // Put back because Remove finds the entry by the name the object has at that moment; under the
    // new name it would find nothing.
    alpha.name = u"Alpha";

    map.Remove(&alpha);
    EXPECT_EQ(map.FindObject(u"Alpha"), nullptr);
    EXPECT_EQ(map.Count(), 1);
    map.Remove(&alpha);  // absent: nothing
    EXPECT_EQ(map.Count(), 1);
}

// The map goes by name, not by address. With counting on, a second object of the same name raises
// the count of the one entry, which keeps pointing to the first object.
TEST(NamedItemMapTest, EqualNamesAreRefusedOrCounted) {
    for (bool countDuplicates : {false, true}) {
        SCOPED_TRACE(countDuplicates ? "counting" : "refusing");
        Named first{u"Deck"}, second{u"Deck"};
        CNamedItemMap map;
        map.SetNameFunction(NameOf);
        map.SetCountDuplicates(countDuplicates);
        EXPECT_TRUE(map.Add(&first));
        EXPECT_EQ(map.Add(&second), countDuplicates);
        EXPECT_EQ(map.Count(), countDuplicates ? 2 : 1);
        CNamedItemMap::Entry* entry = map.Find(u"Deck");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->object, &first);
        EXPECT_EQ(entry->count, countDuplicates ? 2 : 1);

        // Even with duplicates refused this takes out the entry of `first`, although `second` was
        // never added: removing any object of that name is enough.
        map.Remove(&second);  // by name: lowers the one entry
        if (countDuplicates) {
            ASSERT_EQ(map.Find(u"Deck"), entry);
            EXPECT_EQ(entry->count, 1);
            EXPECT_EQ(map.Count(), 1);
            map.Remove(&first);
        }
        EXPECT_EQ(map.Find(u"Deck"), nullptr);
        EXPECT_EQ(map.Count(), 0);
    }
}

// A caller keeps what it found while the stamp stays: every change that can alter a lookup gives a
// stamp that no map had before, and lookups, walks and refused additions keep it.
TEST(NamedItemMapTest, TheStampIsNewAfterEveryChangeAndKeptOtherwise) {
    Named alpha{u"Alpha"}, again{u"Alpha"}, beta{u"Beta"};
    Named song = MakeSong(u"/music/a.mp3");
    CNamedItemMap map, other;
    map.SetNameFunction(NameOf);
    map.SetStoredHashFunctions(BucketOf, NameOf);
    EXPECT_NE(map.Stamp(), 0u);
    EXPECT_NE(map.Stamp(), other.Stamp());
    // Collects every stamp met so far, so that a changed map is checked against all earlier stamps
    // and not just the last one.
    std::set<uint64_t> seen{map.Stamp(), other.Stamp()};
    struct Step {
        const char* what;
        std::function<void()> apply;
        bool changes;
    };
    // The steps run in order on one map. Freeing the buckets comes last, since the map can hold
    // nothing after it.
    const Step steps[] = {
        {"add", [&] { map.Add(&alpha); }, true},
        {"add another", [&] { map.Add(&beta); }, true},
        {"refused equal name", [&] { map.Add(&again); }, false},
        {"lookups", [&] { (void)map.FindObject(u"Alpha"); (void)map.Find(u"Gamma"); }, false},
        {"walk", [&] { for (void* o = map.FirstObject(); o; o = map.NextObject()) {} }, false},
        {"remove", [&] { map.Remove(&beta); }, true},
        {"add by stored hash", [&] { map.AddByStoredHash(&song); }, true},
        {"remove by stored hash", [&] { map.RemoveByStoredHash(&song); }, true},
        {"clear", [&] { map.Clear(); }, true},
        {"init", [&] { map.Init(); }, true},
        {"free buckets", [&] { map.FreeBuckets(); }, true},
    };
    for (const Step& step : steps) {
        const uint64_t before = map.Stamp();
        step.apply();
        if (step.changes) {
            // insert reports false for a value already in the set, which would mean that a stamp
            // had come back and something found earlier could wrongly pass as current.
            EXPECT_TRUE(seen.insert(map.Stamp()).second) << step.what << ": a stamp seen before";
        } else {
            EXPECT_EQ(map.Stamp(), before) << step.what;
        }
    }
    // Another map's change never gives this map's stamp.
    const uint64_t stamp = map.Stamp();
    other.SetNameFunction(NameOf);
    other.Add(&alpha);
    EXPECT_NE(other.Stamp(), stamp);
    EXPECT_EQ(map.Stamp(), stamp);
}

TEST(NamedItemMapTest, NamesSharingABucketStayApart) {
    // "AB" hashes to 0xC0 as 0x82 ^ 0x42, and U+00C0 is a single unit of that very value. The map
    // must therefore compare names within the bucket, and removing one entry must leave the other
    // linked.
    Named ab{u"AB"}, agrave{u"\u00C0"};  // both hash to 0xC0
    ASSERT_EQ(CNamedItemMap::HashName(ab.name), CNamedItemMap::HashName(agrave.name));
    CNamedItemMap map;
    map.SetNameFunction(NameOf);
    map.Add(&ab);
    map.Add(&agrave);
    EXPECT_EQ(map.FindObject(u"AB"), &ab);
    EXPECT_EQ(map.FindObject(u"\u00C0"), &agrave);
    map.Remove(&ab);
    EXPECT_EQ(map.FindObject(u"AB"), nullptr);
    EXPECT_EQ(map.FindObject(u"\u00C0"), &agrave);
    map.Clear();
}

TEST(NamedItemMapTest, IteratesInBucketOrderBothWays) {
    Named five{u"\u0005"}, a{u"A"}, ab{u"AB"}, agrave{u"\u00C0"}, last{u"\u03FF"};
    CNamedItemMap map;
    // Iterating an empty map gives null from every start, even before a name function is set.
    EXPECT_EQ(map.FirstObject(), nullptr);
    EXPECT_EQ(map.NextObject(), nullptr);
    EXPECT_EQ(map.LastObject(), nullptr);
    EXPECT_EQ(map.PeekFirstObject(), nullptr);

    map.SetNameFunction(NameOf);
    // Added out of order so that the result comes from the buckets: 0x005, 0x041, 0x0C0 and 0x3FF.
    // The two names in bucket 0x0C0 come out in the order they were added.
    for (Named* n : {&last, &ab, &a, &agrave, &five}) map.Add(n);
    const std::vector<void*> forward = {&five, &a, &ab, &agrave, &last};

    std::vector<void*> seen;
    for (void* o = map.FirstObject(); o; o = map.NextObject()) seen.push_back(o);
    EXPECT_EQ(seen, forward);
    EXPECT_EQ(map.NextObject(), nullptr);

    seen.clear();
    for (void* o = map.LastObject(); o; o = map.PreviousObject()) seen.push_back(o);
    // Backward is the exact reverse, also for the two entries that share a bucket.
    EXPECT_EQ(seen, std::vector<void*>(forward.rbegin(), forward.rend()));

    // Peeking and lookups leave an iteration where it is.
    EXPECT_EQ(map.FirstObject(), &five);
    EXPECT_EQ(map.NextObject(), &a);
    EXPECT_EQ(map.NextObject(), &ab);
    EXPECT_EQ(map.PeekFirstObject(), &five);
    EXPECT_EQ(map.FindObject(u"\u00C0"), &agrave);
    EXPECT_EQ(map.FindObject(u"AB"), &ab);
    EXPECT_EQ(map.NextObject(), &agrave);
    map.Clear();
}

TEST(NamedItemMapTest, RemovingTheCurrentObjectDoesNotDisturbTheIteration) {
    Named a{u"A"}, ab{u"AB"}, agrave{u"\u00C0"}, b{u"B"};
    CNamedItemMap map;
    map.SetNameFunction(NameOf);
    for (Named* n : {&a, &ab, &agrave, &b}) map.Add(n);
    std::vector<void*> seen;
    for (void* o = map.FirstObject(); o; o = map.NextObject()) {
        seen.push_back(o);
        // Removes the object just returned, so its entry is gone when NextObject goes on. AB and
        // the other name in its bucket make it continue within one bucket as well as across
        // buckets.
        map.Remove(o);
    }
    EXPECT_EQ(seen, (std::vector<void*>{&a, &b, &ab, &agrave}));
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.PeekFirstObject(), nullptr);
}

TEST(NamedItemMapTest, SongsLiveInTheBucketTheyKeep) {
    Named one = MakeSong(u"/music/one.mp3");
    Named twin = MakeSong(u"/music/one.mp3");
    Named two = MakeSong(u"/music/two.mp3");
    // A song whose kept index is not its path's hash is found through its index only.
    Named odd{u"/music/odd.mp3", (CNamedItemMap::HashName(u"/music/odd.mp3") + 1) % 1024};

    CNamedItemMap map;
    EXPECT_FALSE(map.AddByStoredHash(&one));  // no stored-hash functions yet
    map.SetStoredHashFunctions(BucketOf, NameOf);
    EXPECT_TRUE(map.AddByStoredHash(&one));
    EXPECT_TRUE(map.AddByStoredHash(&two));
    EXPECT_TRUE(map.AddByStoredHash(&odd));
    EXPECT_EQ(map.Count(), 3);
    // Entries added by stored hash carry the count 0, where Add gives 1, yet each still counts
    // once in Count().
    EXPECT_EQ(map.Find(u"/music/one.mp3")->count, 0);

    // `twin` is another object with the same path and bucket; the lookup compares paths and so
    // gives `one`.
    EXPECT_EQ(map.FindByStoredHash(&twin), &one);
    EXPECT_EQ(map.FindByPath(u"/music/two.mp3"), &two);
    EXPECT_EQ(map.FindByPath(u"/music/ONE.mp3"), nullptr);
    EXPECT_EQ(map.FindByStoredHash(&odd), &odd);
    // FindByPath hashes the path and looks in that bucket, but this song sits in the one beside
    // it.
    EXPECT_EQ(map.FindByPath(u"/music/odd.mp3"), nullptr);

    EXPECT_TRUE(map.RemoveByStoredHash(&twin));  // equal path: the entry of `one` goes
    EXPECT_FALSE(map.RemoveByStoredHash(&one));
    EXPECT_EQ(map.FindByPath(u"/music/one.mp3"), nullptr);
    EXPECT_EQ(map.Count(), 2);
    map.Clear();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.FindByPath(u"/music/two.mp3"), nullptr);
}

TEST(NamedItemMapTest, FreedBucketsHoldNothingUntilInitAgain) {
    Named a{u"A"};
    CNamedItemMap map;
    map.SetNameFunction(NameOf);
    map.Add(&a);
    map.FreeBuckets();
    // Freeing the buckets drops the name function too. It is set again below, so that the refused
    // Add can only be due to the missing buckets.
    EXPECT_EQ(map.GetNameFunction(), nullptr);
    EXPECT_EQ(map.Count(), 0);
    map.SetNameFunction(NameOf);
    EXPECT_FALSE(map.Add(&a));
    EXPECT_EQ(map.FindObject(u"A"), nullptr);
    EXPECT_EQ(map.FirstObject(), nullptr);
    map.Init();
    // Init brings the buckets back but not the name function, which the caller has to set after
    // it.
    EXPECT_EQ(map.GetNameFunction(), nullptr);
    map.SetNameFunction(NameOf);
    EXPECT_TRUE(map.Add(&a));
    EXPECT_EQ(map.FindObject(u"A"), &a);
}

// ---------------------------------------------------------------------------------------------
// Reference counting

struct Lifecycle {
    std::vector<std::string> events;
    bool lockHeldInHook = false;
};

// Records its end in a log that it holds by reference. The log must outlive the object, because
// the destructor still writes to it.
class Tracked : public CReferenceCounter {
public:
    Tracked(Lifecycle& log, std::u16string name = u"") : mLog(log), mName(std::move(name)) {}
    ~Tracked() override { mLog.events.push_back("deleted"); }
    void OnFinalRelease() override {
        // Notes whether the global lock is held at this moment; by the time the test can look, it
        // has been let go.
        mLog.lockHeldInHook = gReferenceLock.IsHeld();
        mLog.events.push_back("final release");
    }
    const std::u16string& Name() const { return mName; }

private:
    Lifecycle& mLog;
    std::u16string mName;
};

// An object starts at count 0, and a Release at 0 ends it just as the last of several does. An
// object that was never added is thus ended by a single Release.
TEST(ReferenceCounterTest, TheLastReleaseRunsTheHookInsideTheLockThenDeletes) {
    struct Case {
        const char* name;
        int addRefs;
    };
    for (const Case& c : {Case{"never added", 0}, Case{"added once", 1}, Case{"added three times", 3}}) {
        SCOPED_TRACE(c.name);
        Lifecycle log;
        auto* object = new Tracked(log);
        EXPECT_EQ(object->GetReferenceCount(), 0);
        for (int i = 0; i < c.addRefs; ++i) object->AddRef();
        EXPECT_EQ(object->GetReferenceCount(), c.addRefs);
        // Starts at 1 to leave one Release for after the loop: three AddRefs give two releases
        // here that must end nothing.
        for (int i = 1; i < c.addRefs; ++i) {
            object->Release();
            EXPECT_TRUE(log.events.empty());
        }
        object->Release();
        EXPECT_EQ(log.events, (std::vector<std::string>{"final release", "deleted"}));
        EXPECT_TRUE(log.lockHeldInHook);
        EXPECT_FALSE(gReferenceLock.IsHeld());
    }
}

// References to many objects taken and let go of at once count as one each: the objects whose last
// reference goes (one listed twice loses two) run their hook inside the lock and are deleted after
// it; the others stay.
TEST(ReferenceCounterTest, ManyReferencesAtOnceCountAsOneEach) {
    Lifecycle kept, ended, twice;
    auto* stays = new Tracked(kept);
    auto* goes = new Tracked(ended);
    auto* listedTwice = new Tracked(twice);
    stays->AddRef();
    // `stays` has a reference from before and reaches 2, `goes` reaches 1 and `listedTwice` 2, one
    // for each place in the list.
    std::vector<CReferenceCounter*> objects{stays, goes, listedTwice, listedTwice};
    CReferenceCounter::AddRefEach(objects.data(), objects.size());
    EXPECT_EQ(stays->GetReferenceCount(), 2);
    EXPECT_EQ(goes->GetReferenceCount(), 1);
    EXPECT_EQ(listedTwice->GetReferenceCount(), 2);
    CReferenceCounter::ReleaseEach(objects.data(), objects.size());
    EXPECT_TRUE(kept.events.empty());
    EXPECT_EQ(stays->GetReferenceCount(), 1);
    for (const Lifecycle* log : {&ended, &twice}) {
        // Listed twice or not, an object runs its hook once and is deleted once, when its last
        // reference goes.
        EXPECT_EQ(log->events, (std::vector<std::string>{"final release", "deleted"}));
        EXPECT_TRUE(log->lockHeldInHook);
    }
    EXPECT_FALSE(gReferenceLock.IsHeld());
    stays->Release();
}

// A thread that must not end objects lets go of every reference but the last ones, which it hands
// back at the front of its list (one listed twice loses one of its two, and its last is handed back);
// nothing ends until those are let go of too.
TEST(ReferenceCounterTest, ReleasingAllButTheLastReferencesEndsNothing) {
    Lifecycle kept, last, twice;
    auto* stays = new Tracked(kept);
    auto* lastOne = new Tracked(last);
    auto* listedTwice = new Tracked(twice);
    stays->AddRef();
    std::vector<CReferenceCounter*> objects{stays, lastOne, listedTwice, listedTwice};
    CReferenceCounter::AddRefEach(objects.data(), objects.size());
    // Rearranges the array: the references still to be let go of stand at the front, in their
    // order in the list, and the return value says how many they are.
    const size_t lastCount = CReferenceCounter::ReleaseEachButLast(objects.data(), objects.size());
    ASSERT_EQ(lastCount, 2u);
    EXPECT_EQ(std::vector<CReferenceCounter*>(objects.begin(), objects.begin() + 2),
              (std::vector<CReferenceCounter*>{lastOne, listedTwice}));
    for (CReferenceCounter* object : {static_cast<CReferenceCounter*>(stays), static_cast<CReferenceCounter*>(lastOne),
                                      static_cast<CReferenceCounter*>(listedTwice)})
        EXPECT_EQ(object->GetReferenceCount(), 1);
    for (const Lifecycle* log : {&kept, &last, &twice}) EXPECT_TRUE(log->events.empty());
    EXPECT_FALSE(gReferenceLock.IsHeld());
    // Passes the returned count, not the size of the vector: the entries behind it have already
    // been let go of and must not be released again.
    CReferenceCounter::ReleaseEach(objects.data(), lastCount);
    for (const Lifecycle* log : {&last, &twice}) EXPECT_EQ(log->events, (std::vector<std::string>{"final release", "deleted"}));
    EXPECT_TRUE(kept.events.empty());
    stays->Release();
}

TEST(ReferenceCounterTest, CountsStayExactUnderManyThreads) {
    Lifecycle log;
    auto* object = new Tracked(log);
    // This reference is held throughout, so the count cannot reach zero while the threads run and
    // the object outlives them.
    object->AddRef();
    constexpr int kThreads = 8;
    constexpr int kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([object] {
            // Each round takes two references and lets go of two, so 8 threads of 5000 rounds make
            // 80,000 of each. One lost update would leave a count other than 1.
            for (int i = 0; i < kRounds; ++i) {
                object->AddRef();
                object->AddRef();
                object->Release();
                object->Release();
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(object->GetReferenceCount(), 1);
    EXPECT_TRUE(log.events.empty());
    object->Release();
    EXPECT_EQ(log.events, (std::vector<std::string>{"final release", "deleted"}));
}

TEST(ReferenceCounterTest, AReferenceLockIsCountedAndLockable) {
    // Created with new because its last Release deletes it; a lock on the stack must not be ended
    // that way.
    auto* lock = new CReferenceLock;
    lock->AddRef();
    lock->Lock();
    EXPECT_TRUE(lock->IsHeld());
    lock->Unlock();
    EXPECT_FALSE(lock->IsHeld());
    lock->Release();  // deleted: the leak checker would report it otherwise
}

const char16_t* TrackedName(void* object) { return static_cast<Tracked*>(object)->Name().c_str(); }

TEST(NamedItemMapTest, ReleaseAllDropsOneReferencePerCount) {
    Lifecycle twiceLog, onceLog, storedLog;
    auto* twice = new Tracked(twiceLog, u"twice");
    auto* once = new Tracked(onceLog, u"once");
    auto* stored = new Tracked(storedLog, u"/stored.mp3");
    // The map takes no references of its own, so the test takes the ones that ReleaseAll will
    // drop: two for `twice`, one for `once`, and for `stored` one more than will go.
    for (Tracked* t : {twice, twice, once, stored, stored}) t->AddRef();

    CNamedItemMap map;
    map.SetNameFunction(TrackedName);
    map.SetCountDuplicates(true);
    map.SetStoredHashFunctions([](void* o) { return CNamedItemMap::HashName(static_cast<Tracked*>(o)->Name()); },
                               TrackedName);
    map.Add(twice);
    map.Add(twice);
    map.Add(once);
    map.AddByStoredHash(stored);  // count 0: released once
    // Two for the name counted twice, one for `once` and one for the entry with the stored hash.
    EXPECT_EQ(map.Count(), 4);

    // The map holds void pointers, so the caller has to name the type whose Release is called.
    map.ReleaseAll<Tracked>();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.FirstObject(), nullptr);
    EXPECT_EQ(twiceLog.events.size(), 2u);
    EXPECT_EQ(onceLog.events.size(), 2u);
    EXPECT_TRUE(storedLog.events.empty());
    // An entry with count 0 is released once and not zero times, which brings `stored` from 2 to
    // 1.
    EXPECT_EQ(stored->GetReferenceCount(), 1);
    stored->Release();
    EXPECT_EQ(storedLog.events.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Hash table

struct Keyed {
    uint32_t key;
};
// The table passes its bucket count, and the result must lie below it. With 1024 buckets the keys
// 1 and 1025 both give 1.
uint32_t HashKeyed(void* object, uint32_t buckets) { return static_cast<Keyed*>(object)->key % buckets; }
bool SameKey(void* a, void* b) { return static_cast<Keyed*>(a)->key == static_cast<Keyed*>(b)->key; }

TEST(HashTableTest, EqualObjectsAreRefusedOrCounted) {
    for (bool countDuplicates : {false, true}) {
        SCOPED_TRACE(countDuplicates ? "counting" : "refusing");
        Keyed one{1}, oneAgain{1}, collider{1025}, two{2};
        CHashTable table;
        table.SetHashFunction(HashKeyed);
        table.SetEqualFunction(SameKey);
        table.SetCountDuplicates(countDuplicates);
        // The functions are set but there are no buckets yet, so Add refuses the object instead of
        // storing it.
        EXPECT_FALSE(table.Add(&one));  // no buckets before Init
        table.Init();
        EXPECT_EQ(table.BucketCount(), 1024u);
        EXPECT_TRUE(table.Add(&one));
        EXPECT_EQ(table.Add(&oneAgain), countDuplicates);
        EXPECT_TRUE(table.Add(&collider));  // same bucket, not equal
        EXPECT_TRUE(table.Add(&two));
        EXPECT_FALSE(table.Add(nullptr));
        EXPECT_EQ(table.Count(), countDuplicates ? 4 : 3);

        CHashTable::Entry* entry = table.Find(&oneAgain);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->object, &one);
        EXPECT_EQ(entry->count, countDuplicates ? 2 : 1);
        // The bucket alone does not decide: 1025 shares it with 1, and the equality function tells
        // them apart.
        EXPECT_EQ(table.Find(&collider)->object, &collider);

        // Release goes by equality, so with duplicates refused it removes the entry of `one`,
        // though `oneAgain` was never stored. With counting on, it lowers the count from 2 to 1.
        table.Release(&oneAgain);
        EXPECT_EQ(table.Find(&one) != nullptr, countDuplicates);
        // With counting on, this drops the last count and the entry; otherwise the entry has
        // already gone and nothing happens. Both cases end with `collider` and `two`.
        table.Release(&one);
        EXPECT_EQ(table.Find(&one), nullptr);
        EXPECT_EQ(table.Count(), 2);
        table.Release(&one);  // absent: nothing
        EXPECT_EQ(table.Count(), 2);

        table.Init();  // a second Init keeps what is there
        EXPECT_EQ(table.Find(&two)->object, &two);
        table.Clear();
        EXPECT_EQ(table.Count(), 0);
        EXPECT_EQ(table.Find(&two), nullptr);
        // Clear drops the entries and leaves the objects alone, which belong to the caller.
        EXPECT_EQ(two.key, 2u);
    }
}

TEST(HashTableTest, MissingFunctionsFindAndAddNothing) {
    Keyed one{1};
    CHashTable table;
    table.Init();
    EXPECT_FALSE(table.Add(&one));  // no hash function
    table.SetHashFunction(HashKeyed);
    EXPECT_TRUE(table.Add(&one));
    // The object is stored but cannot be matched without an equality function; once that is set,
    // the same entry is found.
    EXPECT_EQ(table.Find(&one), nullptr);  // no equality function
    table.SetEqualFunction(SameKey);
    EXPECT_NE(table.Find(&one), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Rectangles

TEST(BigRectTest, IntersectRectsClampsEmptyOverlaps) {
    struct Case {
        const char* name;
        CBigRect a, b;
        CBigRect result;  // top, bottom, left, right
        bool overlaps;
    };
    // The overlap takes the larger top and left and the smaller bottom and right. In the disjoint
    // case that gives top 20 and bottom 10, so the bottom is raised to 20 and the rectangle is
    // empty rather than inverted. Touching edges give a width of 0, which is no overlap. For the
    // huge case a width would not fit in 32 bits, so edges have to be compared, not subtracted.
    const Case cases[] = {
        {"partial", {0, 10, 0, 10}, {5, 20, 5, 20}, {5, 10, 5, 10}, true},
        {"contained", {0, 100, 0, 100}, {10, 20, 30, 40}, {10, 20, 30, 40}, true},
        {"disjoint", {0, 10, 0, 10}, {20, 30, 40, 50}, {20, 20, 40, 40}, false},
        {"touching edges", {0, 10, 0, 10}, {0, 10, 10, 20}, {0, 10, 10, 10}, false},
        {"empty input", {5, 5, 0, 10}, {0, 10, 0, 10}, {5, 5, 0, 10}, false},
        {"huge", {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},
         {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with edges that no case expects, so a result that was not written is noticed.
        CBigRect result(-1, -1, -1, -1);
        EXPECT_EQ(IntersectRects(c.a, c.b, result), c.overlaps);
        EXPECT_FALSE(result.Differs(c.result)) << result.top << " " << result.bottom << " " << result.left << " "
                                               << result.right;
        // The result may be one of the inputs.
        CBigRect a = c.a;
        // The result is written over the first input, then below over the second, so no edge may
        // be overwritten before it has been used.
        EXPECT_EQ(IntersectRects(a, c.b, a), c.overlaps);
        EXPECT_FALSE(a.Differs(c.result));
        CBigRect b = c.b;
        EXPECT_EQ(IntersectRects(c.a, b, b), c.overlaps);
        EXPECT_FALSE(b.Differs(c.result));
    }
}

TEST(BigRectTest, ContainsPointExcludesRightAndBottom) {
    // The edges are given as top, bottom, left, right, while points are given as x, y. Inside
    // means x from 30 to 39 and y from 10 to 19, so that rectangles side by side do not share a
    // point.
    const CBigRect r(10, 20, 30, 40);
    struct Case {
        int32_t x, y;
        bool inside;
    };
    for (const Case& c : {Case{30, 10, true}, Case{39, 19, true}, Case{40, 10, false}, Case{30, 20, false},
                          Case{29, 15, false}, Case{35, 9, false}}) {
        EXPECT_EQ(r.ContainsPoint(c.x, c.y), c.inside) << c.x << "," << c.y;
    }
}

TEST(BigRectTest, DiffersOnAnyEdgeAndCopiesAreEqual) {
    const CBigRect base(1, 2, 3, 4);
    const CBigRect copy(base);
    EXPECT_FALSE(base.Differs(copy));
    EXPECT_FALSE(CBigRect().Differs(CBigRect(0, 0, 0, 0)));
    // Each differs from the base in one edge only, so an edge left out of the comparison would
    // show.
    const CBigRect others[] = {{9, 2, 3, 4}, {1, 9, 3, 4}, {1, 2, 9, 4}, {1, 2, 3, 9}};
    for (const CBigRect& other : others) EXPECT_TRUE(base.Differs(other));
}

// ---------------------------------------------------------------------------------------------
// Pending-folder chain

TEST(LinkedDataNodesTest, FreeingTheChainDeletesEveryNodeAndEmptiesIt) {
    LinkedDataNode* first = nullptr;
    // Each new node points to the one made before it, so the chain runs /c, /b, /a.
    for (const char16_t* path : {u"/a", u"/b", u"/c"}) first = new LinkedDataNode{path, first};
    FreeLinkedDataNodes(first);  // the leak checker sees any node left behind
    // The function takes the pointer by reference and sets it to null, so the caller keeps no
    // pointer to a deleted node and the second call finds an empty chain.
    EXPECT_EQ(first, nullptr);
    FreeLinkedDataNodes(first);
    EXPECT_EQ(first, nullptr);
}

}  // namespace
