/* Loaded into the tool with LD_PRELOAD by the tests of an input cut short
 * while its relocations are converted: the first memory advice the tool
 * gives (for its block of relocation records, just before the conversion)
 * first cuts the file named by LODMAKE_TEST_CUT_FILE to 64 bytes, as
 * another process might. */
#define _GNU_SOURCE

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

typedef int (*advise_fn)(void *, size_t, int);

int madvise(void *addr, size_t length, int advice) {
  static int done;
  void *found = dlsym(RTLD_NEXT, "madvise");
  advise_fn next;
  const char *victim = getenv("LODMAKE_TEST_CUT_FILE");
  if (!done && victim != NULL) {
    done = 1;
    if (truncate(victim, 64) != 0) _exit(99);
  }
  if (found == NULL) return -1;
  memcpy(&next, &found, sizeof next);
  return next(addr, length, advice);
}
