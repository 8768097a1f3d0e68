// The thread that writes ahead starts on another processor than its
// starter's: it is never allowed the processor its starter ran on, and
// keeps every other processor the starter may use. A starter that may use
// one processor only keeps the new thread beside it.
#include "common/output/thread_apart.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#endif

#include <vector>

using lodmake::ApartFromHere;

namespace {

#ifndef _WIN32

std::vector<int> processors_of(const cpu_set_t& set) {
  std::vector<int> ids;
  for (int id = 0; id < CPU_SETSIZE; ++id) {
    if (CPU_ISSET(id, &set)) ids.push_back(id);
  }
  return ids;
}

cpu_set_t set_of(const std::vector<int>& ids) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int id : ids) CPU_SET(id, &set);
  return set;
}

// Restores the test thread's processors when a case ends.
class Restore {
 public:
  Restore() { sched_getaffinity(0, sizeof saved_, &saved_); }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;
  ~Restore() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

#endif

TEST(ThreadApartTest, NewThreadLeavesTheStartersProcessor) {
#ifdef _WIN32
  GTEST_SKIP() << "nothing is written ahead on Windows";
#else
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const std::vector<int> all = processors_of(allowed);
  if (all.size() < 2) GTEST_SKIP() << "needs two processors, has " << all.size();
  struct Case {
    const char* what;
    std::vector<int> starter;  // the starter's processors; it runs on the first
    std::vector<int> thread;   // what the new thread may use
  };
  const std::vector<int> others(all.begin() + 1, all.end());
  const Case cases[] = {
      {"every processor", all, others},
      {"two processors, on the higher", {all[1], all[0]}, {all[0]}},
      {"one processor", {all[1]}, {all[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Restore restore;
    // On the first processor of the case, then allowed all of them.
    const cpu_set_t first = set_of({c.starter[0]});
    ASSERT_EQ(sched_setaffinity(0, sizeof first, &first), 0);
    ASSERT_EQ(sched_getcpu(), c.starter[0]);
    const cpu_set_t starter = set_of(c.starter);
    ASSERT_EQ(sched_setaffinity(0, sizeof starter, &starter), 0);

    const ApartFromHere apart;
    EXPECT_EQ(apart.apart(), c.starter.size() > 1);
    int ran_on = -1;
    std::jthread thread([&apart, &ran_on] {
      apart.keep_self();
      ran_on = sched_getcpu();
    });
    apart.keep(thread);
    cpu_set_t got;
    ASSERT_EQ(pthread_getaffinity_np(thread.native_handle(), sizeof got, &got), 0);
    thread.join();
    EXPECT_EQ(processors_of(got), c.thread);
    if (c.starter.size() > 1) {
      EXPECT_NE(ran_on, c.starter[0]);
    }
  }
#endif
}

}  // namespace
