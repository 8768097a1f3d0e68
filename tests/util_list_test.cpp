// Sentinel lists, the named-value registry, text lists and text copies.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kel/kel_list.h"

namespace {

using kel::ListHeader;
using kel::ListNode;

// Nodes embedded in larger structs are linked into a list whose header doubles as the sentinel at
// both ends. The tests build such lists by hand, walk them both ways and compare ids, so a broken
// link in either direction shows. The registry tests then check a name index and an
// insertion-order list that must agree after each insertion. Text lists and text copies come last,
// where the point is that the caller's bytes are duplicated.
struct Item {
  // Must stay the first member: the walks cast a node pointer straight to Item, which works only
  // while both share one address.
  ListNode link;
  int id;
};

// Stops at the node whose succ is null. That is the header's own tail field seen as a node, so it
// is never cast to Item, and an empty list ends before the first step.
std::vector<int> walk(ListHeader* list) {
  std::vector<int> ids;
  for (ListNode* n = list->head; n->succ; n = n->succ)
    ids.push_back(reinterpret_cast<Item*>(n)->id);
  return ids;
}

// Mirror of walk: the end is the header seen as a node from its head field, where pred falls on
// the null tail.
std::vector<int> walk_backwards(ListHeader* list) {
  std::vector<int> ids;
  for (ListNode* n = list->tail_pred; n->pred; n = n->pred)
    ids.push_back(reinterpret_cast<Item*>(n)->id);
  return ids;
}

TEST(List, EmptyListWalksNothing) {
  ListHeader list;
  list_init(&list);
  EXPECT_EQ(list.head, reinterpret_cast<ListNode*>(&list.tail));
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.tail_pred, reinterpret_cast<ListNode*>(&list.head));
  EXPECT_EQ(list.length, 0);
  EXPECT_TRUE(walk(&list).empty());
  EXPECT_TRUE(walk_backwards(&list).empty());
}

TEST(List, AppendAndUnlinkAtEveryPosition) {
  struct Case {
    int unlink;
    std::vector<int> left;
  };
  // Middle, first and last position, since the ends have the header as a neighbour while the
  // middle has two real nodes.
  const Case cases[] = {{1, {0, 2}}, {0, {1, 2}}, {2, {0, 1}}};
  for (const Case& c : cases) {
    ListHeader list;
    list_init(&list);
    Item items[3] = {{{}, 0}, {{}, 1}, {{}, 2}};
    for (Item& it : items) list_append(&list, &it.link);
    EXPECT_EQ(walk(&list), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(list.length, 3);
    list_unlink(&list, &items[c.unlink].link);
    EXPECT_EQ(walk(&list), c.left) << "unlinking " << c.unlink;
    // The reversed order shows that pred links were repaired as well: unlinking 1 must give 2, 0
    // here.
    EXPECT_EQ(walk_backwards(&list), (std::vector<int>{c.left[1], c.left[0]}));
    EXPECT_EQ(list.length, 2);
  }
}

TEST(List, UnlinkingEverythingLeavesAnEmptyList) {
  ListHeader list;
  list_init(&list);
  Item a{{}, 1}, b{{}, 2};
  list_append(&list, &a.link);
  list_append(&list, &b.link);
  list_unlink(&list, &a.link);
  list_unlink(&list, &b.link);
  EXPECT_EQ(list.length, 0);
  EXPECT_EQ(list.head, reinterpret_cast<ListNode*>(&list.tail));
  EXPECT_EQ(list.tail_pred, reinterpret_cast<ListNode*>(&list.head));
  // An unlinked node can be appended again, and a list that was emptied accepts it without a new
  // list_init.
  list_append(&list, &b.link);
  EXPECT_EQ(walk(&list), std::vector<int>{2});
}

// Registries live until the process ends; the tests release theirs so that
// leak checkers stay quiet.
using RegistryPtr = std::unique_ptr<kel::NamedRegistry, decltype(&kel::registry_dispose)>;
// The returned holder owns the registry, so the raw pointer that a test takes from it is valid
// only while the holder is in scope.
RegistryPtr make_registry(int hint) {
  return RegistryPtr(kel::registry_create(hint), &kel::registry_dispose);
}

TEST(Registry, InsertCopiesNameAndValue) {
  RegistryPtr holder = make_registry(16);
  kel::NamedRegistry* reg = holder.get();
  // A hint of 16 still gives 32 buckets, the smallest size the table uses.
  EXPECT_EQ(reg->name_index->bucket_bits, 5);
  char name[] = "main";
  int value = 1234;
  // The tag, 1 here, is what a later lookup returns to report that the name exists.
  auto* stored = static_cast<int*>(kel::registry_insert(reg, name, &value, 1, sizeof value));
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, &value);
  EXPECT_EQ(*stored, 1234);

  value = 99;     // the caller's bytes are not the stored ones
  name[0] = 'X';  // nor is the caller's name
  void* found = nullptr;
  EXPECT_EQ(kel::registry_lookup(reg, "main", &found), 1);
  EXPECT_EQ(found, stored);
  EXPECT_EQ(*static_cast<int*>(found), 1234);

  *static_cast<int*>(found) = 7;  // changes through the looked-up pointer stick
  void* again = nullptr;
  kel::registry_lookup(reg, "main", &again);
  EXPECT_EQ(*static_cast<int*>(again), 7);
  // The place argument may be null when only the tag is wanted.
  EXPECT_EQ(kel::registry_lookup(reg, "main", nullptr), 1);
}

TEST(Registry, LookupOfAbsentNameLeavesPlaceUntouched) {
  RegistryPtr holder = make_registry(16);
  kel::NamedRegistry* reg = holder.get();
  int v = 5;
  kel::registry_insert(reg, "present", &v, 3, sizeof v);
  int marker = 0;
  // Starts at a known address so that a write by the failed lookup would be noticed.
  void* place = &marker;
  EXPECT_EQ(kel::registry_lookup(reg, "absent", &place), 0);
  EXPECT_EQ(place, &marker);
  EXPECT_EQ(kel::registry_lookup(reg, "present", &place), 3);
}

TEST(Registry, RefusedInsertionsChangeNothing) {
  RegistryPtr holder = make_registry(16);
  kel::NamedRegistry* reg = holder.get();
  int v = 1;
  struct Case {
    const void* value;
    std::int32_t tag;
    std::size_t size;
  };
  // In turn: a zero tag, a size without a value, a value without a size, and all of them absent. A
  // zero tag could not be told from the 0 that lookup returns for an unknown name.
  const Case refused[] = {{&v, 0, sizeof v}, {nullptr, 1, 4}, {&v, 1, 0}, {nullptr, 0, 0}};
  for (const Case& c : refused) {
    EXPECT_EQ(kel::registry_insert(reg, "name", c.value, c.tag, c.size), nullptr);
    // List and index are both checked, because an insertion that reached just one of them would
    // leave them disagreeing.
    EXPECT_EQ(reg->entry_list.length, 0);
    EXPECT_EQ(reg->name_index->entry_count, 0);
    EXPECT_EQ(kel::registry_lookup(reg, "name", nullptr), 0);
  }
  // An entry without a value is accepted.
  EXPECT_EQ(kel::registry_insert(reg, "bare", nullptr, 2, 0), nullptr);
  // Preset to a non-null address: finding an entry without a value overwrites it with null,
  // whereas an absent name leaves it alone.
  void* place = &v;
  EXPECT_EQ(kel::registry_lookup(reg, "bare", &place), 2);
  EXPECT_EQ(place, nullptr);
  EXPECT_EQ(reg->entry_list.length, 1);
}

TEST(Registry, NamesAreCaseSensitiveAndWalkedInInsertionOrder) {
  RegistryPtr holder = make_registry(16);
  kel::NamedRegistry* reg = holder.get();
  const char* names[] = {"Main", "main", "MAIN", "other"};
  // Tags run from 1 because 0 is refused. Every call passes the address of the same i, so distinct
  // values survive only because the bytes are copied.
  for (int i = 0; i < 4; ++i) kel::registry_insert(reg, names[i], &i, i + 1, sizeof i);
  for (int i = 0; i < 4; ++i) {
    void* place = nullptr;
    EXPECT_EQ(kel::registry_lookup(reg, names[i], &place), i + 1) << names[i];
    EXPECT_EQ(*static_cast<int*>(place), i);
  }
  EXPECT_EQ(kel::registry_lookup(reg, "mAIN", nullptr), 0);
  std::vector<std::string> walked;
  kel::registry_for_each(reg, [&](kel::RegistryEntry& e) { walked.push_back(e.name); });
  EXPECT_EQ(walked, (std::vector<std::string>{"Main", "main", "MAIN", "other"}));
}

TEST(Registry, DoubleInsertFindsNewerButWalksBoth) {
  RegistryPtr holder = make_registry(16);
  kel::NamedRegistry* reg = holder.get();
  int a = 1, b = 2;
  kel::registry_insert(reg, "dup", &a, 1, sizeof a);
  // A repeated name adds a second entry instead of replacing the first; the index then leads to
  // the newer one while the list keeps both.
  kel::registry_insert(reg, "dup", &b, 1, sizeof b);
  void* place = nullptr;
  kel::registry_lookup(reg, "dup", &place);
  EXPECT_EQ(*static_cast<int*>(place), 2);
  int count = 0;
  kel::registry_for_each(reg, [&](kel::RegistryEntry&) { ++count; });
  EXPECT_EQ(count, 2);
}

TEST(TextList, AddCopiesAndRemoveUnlinks) {
  ListHeader list;
  list_init(&list);
  char first[] = "alpha";
  kel::TextListNode* a = kel::text_list_add(&list, first, "one");
  kel::TextListNode* b = kel::text_list_add(&list, "beta", nullptr);
  kel::TextListNode* c = kel::text_list_add(&list, "gamma", "three");
  first[0] = 'X';
  EXPECT_STREQ(a->text, "alpha");
  EXPECT_STREQ(a->second_text, "one");
  EXPECT_EQ(b->second_text, nullptr);
  EXPECT_EQ(list.length, 3);
  kel::text_list_remove(&list, b);
  std::vector<std::string> texts;
  // The same cast as for Item, so the link has to sit at the start of TextListNode too.
  for (ListNode* n = list.head; n->succ; n = n->succ)
    texts.push_back(reinterpret_cast<kel::TextListNode*>(n)->text);
  EXPECT_EQ(texts, (std::vector<std::string>{"alpha", "gamma"}));
  kel::text_list_remove(&list, a);
  kel::text_list_remove(&list, c);
  EXPECT_EQ(list.length, 0);
  // With every node removed, head is the sentinel again, and its succ is null.
  EXPECT_EQ(list.head->succ, nullptr);
}

TEST(DupText, CopiesWithTerminator) {
  const char* texts[] = {"", "x", "a longer text with spaces"};
  for (const char* t : texts) {
    char* copy = kel::dup_text(t);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, t);
    EXPECT_STREQ(copy, t);
    // The copy belongs to the caller and is released with free, not delete.
    std::free(copy);
  }
}

}  // namespace
