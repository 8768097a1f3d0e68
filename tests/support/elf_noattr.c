/*
 * A stand-in ELF access library that lacks elf_getscnintattr: the standard
 * entry points come through its libelf dependency and the two file
 * extensions are present, so only the missing attribute query can make
 * binding fail.
 */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <unistd.h>

int elf_open(const char *name, int flags, int mode) {
  (void)flags;
  (void)mode;
  if (name == NULL) return -1;
  return open(name, O_RDONLY | O_CLOEXEC);
}

int elf_close(int fd) {
  return close(fd);
}
