/* Loaded into the tool with LD_PRELOAD by the tests of a file written
 * into while the process has it mapped: the process's map of its own
 * memory (/proc/self/maps) cannot be opened, as on a system without /proc,
 * so that the tool cannot see what it maps. Every other file opens as
 * usual. */
#define _GNU_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

typedef FILE *(*open_fn)(const char *, const char *);

static FILE *open_unless_maps(const char *symbol, const char *path, const char *mode) {
  void *found = dlsym(RTLD_NEXT, symbol);
  open_fn next;
  if (path != NULL && strcmp(path, "/proc/self/maps") == 0) {
    errno = ENOENT;
    return NULL;
  }
  if (found == NULL) {
    errno = ENOSYS;
    return NULL;
  }
  memcpy(&next, &found, sizeof next);
  return next(path, mode);
}

FILE *fopen(const char *path, const char *mode) {
  return open_unless_maps("fopen", path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
  return open_unless_maps("fopen64", path, mode);
}
