/*
 * The POSIX functions that the ELF access library uses and MinGW-w64 does
 * not provide, for its Windows build.
 */
#include <config.h>
#include <errno.h>
#include <io.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <windows.h>

/* One positioned transfer through the descriptor's handle, at the offset
 * given in the OVERLAPPED record. (Windows also moves the file pointer of
 * the handle; the library never mixes positioned and sequential transfers
 * on one descriptor.) */
static ssize_t transfer(int fd, void *buf, size_t count, off_t offset, int writing) {
  HANDLE handle = (HANDLE)_get_osfhandle(fd);
  OVERLAPPED at;
  DWORD done = 0;
  DWORD chunk = count > 0x40000000u ? 0x40000000u : (DWORD)count;
  BOOL ok;

  if (handle == INVALID_HANDLE_VALUE || offset < 0) {
    errno = handle == INVALID_HANDLE_VALUE ? EBADF : EINVAL;
    return -1;
  }
  memset(&at, 0, sizeof at);
  at.Offset = (DWORD)((uint64_t)offset & 0xFFFFFFFFu);
  at.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
  ok = writing ? WriteFile(handle, buf, chunk, &done, &at)
               : ReadFile(handle, buf, chunk, &done, &at);
  if (!ok) {
    /* Reading at or past the end is an empty read, not an error. */
    if (!writing && GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return (ssize_t)done;
}

ssize_t pread(int fd, void *buf, size_t count, off_t offset) {
  return transfer(fd, buf, count, offset, 0);
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
  return transfer(fd, (void *)buf, count, offset, 1);
}

void *memrchr(const void *s, int c, size_t n) {
  const unsigned char *p = (const unsigned char *)s + n;
  while (p != (const unsigned char *)s) {
    if (*--p == (unsigned char)c) return (void *)p;
  }
  return NULL;
}

void *rawmemchr(const void *s, int c) {
  const unsigned char *p = s;
  while (*p != (unsigned char)c) ++p;
  return (void *)p;
}

int fcntl(int fd, int cmd, ...) {
  if (cmd != F_GETFD) {
    errno = EINVAL;
    return -1;
  }
  if (_get_osfhandle(fd) == (intptr_t)INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

int fchmod(int fd, mode_t mode) {
  (void)mode;
  return _get_osfhandle(fd) == (intptr_t)INVALID_HANDLE_VALUE ? (errno = EBADF, -1) : 0;
}

int posix_fallocate(int fd, off_t offset, off_t length) {
  (void)fd;
  (void)offset;
  (void)length;
  return ENOSYS;
}

int posix_memalign(void **block, size_t alignment, size_t size) {
  void *p;
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void *) != 0)
    return EINVAL;
  if (alignment > 16) return ENOMEM;
  p = malloc(size ? size : 1);
  if (p == NULL) return ENOMEM;
  *block = p;
  return 0;
}

long sysconf(int name) { /* long: POSIX's signature, which libelf calls */
  SYSTEM_INFO info;
  if (name != _SC_PAGESIZE) {
    errno = EINVAL;
    return -1;
  }
  GetSystemInfo(&info);
  return (long)info.dwPageSize; /* long: sysconf's result type */
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  (void)addr;
  (void)length;
  (void)prot;
  (void)flags;
  (void)fd;
  (void)offset;
  errno = ENODEV;
  return MAP_FAILED;
}

int munmap(void *addr, size_t length) {
  (void)addr;
  (void)length;
  errno = EINVAL;
  return -1;
}

void *mremap(void *old_address, size_t old_size, size_t new_size, int flags, ...) {
  (void)old_address;
  (void)old_size;
  (void)new_size;
  (void)flags;
  errno = ENOMEM;
  return MAP_FAILED;
}

int msync(void *addr, size_t length, int flags) {
  (void)addr;
  (void)length;
  (void)flags;
  return 0;
}
