#include "platform/cfb/sibling_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "platform/cfb/element_name.h"

namespace vantrel::cfb {
namespace {

struct RecordedChanges final : EntryChanges {
  void Changed(EntryId id) override { changed.insert(id); }
  std::set<EntryId> changed;
};

// A root storage (entry 0) and `count` stream entries of distinct names.
std::vector<DirEntry> Entries(size_t count) {
  std::vector<DirEntry> entries(count + 1);
  entries[kRootEntry].type = EntryType::kRoot;
  for (size_t i = 1; i <= count; ++i) {
    entries[i].type = EntryType::kStream;
    std::u16string name;
    name.push_back(u's');
    name.push_back(static_cast<char16_t>(u'A' + i % 26));
    name.append(i / 26, u'z');
    entries[i].name = name;
  }
  return entries;
}

// In directory order, a valid red-black tree, reachable by Find, and NextChild
// walks the same order.
void ExpectTreeHolds(SiblingTree& tree, const std::vector<DirEntry>& entries, const std::set<EntryId>& members) {
  ASSERT_TRUE(tree.IsValid(kRootEntry));
  std::vector<EntryId> expected(members.begin(), members.end());
  std::sort(expected.begin(), expected.end(),
            [&](EntryId a, EntryId b) { return CompareElementNames(entries[a].name, entries[b].name) < 0; });
  ASSERT_EQ(tree.Children(kRootEntry), expected);
  const EntryName* after = nullptr;
  for (EntryId id : expected) {
    EXPECT_EQ(tree.Find(kRootEntry, entries[id].name), id);
    EXPECT_EQ(tree.NextChild(kRootEntry, after), id);
    after = &entries[id].name;
  }
  EXPECT_EQ(tree.NextChild(kRootEntry, after), kNoEntry);
}

// Inserts and removes in random order, checking the tree after each; every
// fixup case of both sides is met many times over.
TEST(SiblingTree, StaysOrderedAndRedBlackThroughInsertsAndRemoves) {
  constexpr size_t kCount = 300;
  std::vector<DirEntry> entries = Entries(kCount);
  RecordedChanges changes;
  SiblingTree tree(entries, changes);
  std::mt19937 random(7);
  std::vector<EntryId> order(kCount);
  for (size_t i = 0; i < kCount; ++i) order[i] = static_cast<EntryId>(i + 1);
  std::shuffle(order.begin(), order.end(), random);

  std::set<EntryId> members;
  for (EntryId id : order) {
    tree.Insert(kRootEntry, id);
    members.insert(id);
    ASSERT_NO_FATAL_FAILURE(ExpectTreeHolds(tree, entries, members)) << "after inserting " << id;
  }
  EXPECT_EQ(tree.Find(kRootEntry, u"missing"), kNoEntry);
  EXPECT_TRUE(changes.changed.count(kRootEntry));  // the root link lives in the storage's entry

  std::shuffle(order.begin(), order.end(), random);
  for (size_t k = 0; k < kCount; ++k) {
    const EntryId id = order[k];
    tree.Remove(kRootEntry, id);
    members.erase(id);
    ASSERT_NO_FATAL_FAILURE(ExpectTreeHolds(tree, entries, members)) << "after removing " << id;
    // Put some back in between, so removals meet trees of every shape.
    if (k % 7 == 0) {
      tree.Insert(kRootEntry, id);
      members.insert(id);
      tree.Remove(kRootEntry, id);
      members.erase(id);
    }
  }
  EXPECT_EQ(entries[kRootEntry].child, kNoEntry);
}

TEST(SiblingTree, RebuildBalancesLoadedSiblingsAndRefusesEqualNames) {
  constexpr size_t kCount = 100;
  std::vector<DirEntry> entries = Entries(kCount);
  RecordedChanges changes;
  SiblingTree tree(entries, changes);
  std::set<EntryId> members;
  std::vector<EntryId> list;
  for (EntryId id = 1; id <= kCount; ++id) {
    members.insert(id);
    list.push_back(id);
  }
  // As a file might hold them: a chain to the right, all red.
  entries[kRootEntry].child = 1;
  for (EntryId id = 1; id <= kCount; ++id) {
    entries[id].color = Color::kRed;
    entries[id].right = id < kCount ? id + 1 : kNoEntry;
    entries[id].treeParent = id > 1 ? id - 1 : kNoEntry;
  }
  EXPECT_FALSE(tree.IsValid(kRootEntry));
  ASSERT_EQ(tree.Rebuild(kRootEntry, list), S_OK);
  tree.BlackenRoot(kRootEntry);
  ExpectTreeHolds(tree, entries, members);

  entries[2].name = entries[1].name;
  EXPECT_EQ(tree.Rebuild(kRootEntry, list), STG_E_DOCFILECORRUPT);
}

}  // namespace
}  // namespace vantrel::cfb
