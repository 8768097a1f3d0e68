// The parts of the temporary files that both platforms share: the list of
// pending records (with the atomic head the Linux signal handler reads and
// the plain one the Windows lock guards) and the drawing of a fresh name.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "common/output/output_file_pending.h"

namespace {

namespace pending = lodmake::output_pending;

struct Entry : pending::Record<Entry> {
  char id = 0;
};

// The ids along the list, first to last.
template <typename List>
std::string ids(const List& list) {
  std::string out;
  for (const Entry* e = list.first(); e != nullptr; e = e->next) out += e->id;
  return out;
}

template <typename Head>
class PendingListTest : public testing::Test {};
using Heads = testing::Types<std::atomic<Entry*>, Entry*>;
TYPED_TEST_SUITE(PendingListTest, Heads);

TYPED_TEST(PendingListTest, LinksNewestFirstAndUnlinksFromAnyPlace) {
  struct Case {
    const char* unlink;  // in this order
    const char* left;
  };
  static constexpr Case kCases[] = {
      {"", "cba"}, {"c", "ba"}, {"b", "ca"}, {"a", "cb"},
      {"ca", "b"}, {"bac", ""}, {"abc", ""}, {"cc", "ba"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.unlink);
    Entry entries[3];
    pending::List<Entry, TypeParam> list;
    for (Entry& e : entries) {
      e.id = static_cast<char>('a' + (&e - entries));
      list.link(&e);
    }
    for (const char* id = c.unlink; *id != '\0'; ++id) {
      Entry& e = entries[*id - 'a'];
      list.unlink(&e);
      EXPECT_EQ(e.next, nullptr);
    }
    EXPECT_EQ(ids(list), c.left);
  }
}

TYPED_TEST(PendingListTest, AnEmptiedListTakesRecordsAgain) {
  Entry a, b;
  a.id = 'a';
  b.id = 'b';
  pending::List<Entry, TypeParam> list;
  EXPECT_EQ(list.first(), nullptr);
  list.link(&a);
  list.unlink(&a);
  EXPECT_EQ(list.first(), nullptr);
  list.link(&b);
  list.link(&a);
  EXPECT_EQ(ids(list), "ab");
}

bool well_formed(const std::string& name) {
  if (name.size() != pending::kPrefixLength + pending::kSuffixLength) return false;
  if (name.compare(0, pending::kPrefixLength, pending::kTempPrefix) != 0) return false;
  for (std::size_t i = pending::kPrefixLength; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

TEST(TempName, DrawsAgainOnlyWhileTheNameIsTaken) {
  struct Case {
    int taken;              // tries answered "name in use" first
    pending::Attempt then;  // the answer after them
    int tries;              // expected calls of create
    bool made;
  };
  static constexpr Case kCases[] = {
      {0, pending::Attempt::made, 1, true},
      {3, pending::Attempt::made, 4, true},
      {99, pending::Attempt::made, 100, true},
      {0, pending::Attempt::refused, 1, false},
      {5, pending::Attempt::refused, 6, false},
      {100, pending::Attempt::made, 100, false},  // never reached: 100 draws at most
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.taken << " taken");
    char name[pending::kNameSize];
    std::vector<std::string> tried;
    const bool made = pending::create_temp(name, [&](const char* drawn) {
      tried.emplace_back(drawn);
      return static_cast<int>(tried.size()) <= c.taken ? pending::Attempt::name_taken : c.then;
    });
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(static_cast<int>(tried.size()), c.tries);
    for (const std::string& t : tried) EXPECT_TRUE(well_formed(t)) << t;
    if (made) {
      EXPECT_EQ(tried.back(), name);
    } else {
      EXPECT_STREQ(name, "");
    }
  }
}

TEST(TempName, DrawsDifferentNames) {
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    char name[pending::kNameSize];
    ASSERT_TRUE(pending::create_temp(name, [](const char*) { return pending::Attempt::made; }));
    names.insert(name);
  }
  // Six characters of 62 each: fifty draws that repeat one are a broken draw.
  EXPECT_EQ(names.size(), 50u);
}

}  // namespace
