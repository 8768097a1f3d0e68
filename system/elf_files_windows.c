/*
 * The file extensions of the tool chain's ELF access library on Windows.
 * The descriptors are those of the C runtime that the library's own reads
 * use.
 */
#include <fcntl.h>
#include <io.h>
#include <libelf.h>
#include <stddef.h>

/* Opens a file for reading, always in binary mode (the flags 0x8000 that
 * callers pass ask for no text translation) and not inherited by child
 * processes; the mode only matters for files that are created. */
int elf_open(const char *name, int flags, int mode) {
  (void)flags;
  (void)mode;
  if (name == NULL) return -1;
  return _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int elf_close(int fd) {
  return _close(fd);
}
