/*
 * The tool chain's ELF access library on Linux: the standard libelf entry
 * points come from the system libelf, which this library lists among its
 * dependencies, so a lookup of "elf_begin" and the like on this library's
 * handle finds them. This file adds the two file extensions and its own
 * elf_begin, which maps files opened for reading; elf_attributes.c adds
 * the third extension.
 */
/* RTLD_NEXT, to reach the system libelf's elf_begin under our own. */
#define _GNU_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <libelf.h>
#include <string.h>
#include <unistd.h>

typedef Elf *(*begin_fn)(int, Elf_Cmd, Elf *);

/* A file opened for reading is mapped rather than read: the section data
 * handed out then points into the page cache, so a large file is neither
 * copied into the library's buffers nor held twice in memory. Where the
 * mapping is refused, and for a file that the mapped reading does not
 * accept (one cut inside its header, say), the file is read as before, so
 * that such a file meets the same verdict and error text either way. Every
 * other command goes through unchanged. */
Elf *elf_begin(int fd, Elf_Cmd cmd, Elf *ref) {
  static begin_fn system_begin;

  if (system_begin == NULL) {
    void *found = dlsym(RTLD_NEXT, "elf_begin");
    if (found == NULL) return NULL;
    memcpy(&system_begin, &found, sizeof system_begin);
  }
  if (cmd == ELF_C_READ) {
    Elf *mapped = system_begin(fd, ELF_C_READ_MMAP, ref);
    if (mapped != NULL) return mapped;
  }
  return system_begin(fd, cmd, ref);
}

/* Opens a file for reading; the flags and the mode are accepted for
 * compatibility with the tool chain's callers and have no meaning here.
 * A FIFO is opened without waiting for a process to write to it (the
 * caller finds it cannot be read by position and refuses it); reads on the
 * descriptor wait as usual. */
int elf_open(const char *name, int flags, int mode) {
  int fd;
  int status;
  int error;
  (void)flags;
  (void)mode;
  if (name == NULL) return -1;
  fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd == -1) return -1;
  status = fcntl(fd, F_GETFL);
  if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
    error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int elf_close(int fd) {
  return close(fd);
}
