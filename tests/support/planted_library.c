/* A library that a test plants where the tool must never look: loading it
 * leaves the file PLANTED_MARKER ("PLANTED-LIBRARY-RAN" unless the build
 * names another) in the current directory. */
#include <fcntl.h>
#include <unistd.h>

#ifndef PLANTED_MARKER
#define PLANTED_MARKER "PLANTED-LIBRARY-RAN"
#endif

__attribute__((constructor)) static void mark_loaded(void) {
  const int fd = open(PLANTED_MARKER, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}
