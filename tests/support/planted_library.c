/* A library that a test plants where the tool must never look: loading it
 * leaves the file "PLANTED-LIBRARY-RAN" in the current directory. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void mark_loaded(void) {
  const int fd = open("PLANTED-LIBRARY-RAN", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}
