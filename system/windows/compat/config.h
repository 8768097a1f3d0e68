/*
 * Build configuration of the ELF access library for Windows (MinGW-w64).
 * The library's sources include this first; it supplies what the POSIX
 * system they were written for would: 64-bit file offsets, positioned
 * reads and writes, a few string functions and descriptor queries.
 */
#ifndef KEL_WINDOWS_CONFIG_H
#define KEL_WINDOWS_CONFIG_H

#define _FILE_OFFSET_BITS 64

#include <stddef.h>
#include <sys/types.h>

#include "eu-config.h"

/* The library is built without the host's error(3); it never reports. */
#define HAVE_ERR_H 1
#define HAVE_DECL_POWEROF2 0
#define HAVE_DECL_MEMPCPY 0
#define HAVE_DECL_REALLOCARRAY 0
#define HAVE_DECL_MEMRCHR 1
#define HAVE_DECL_RAWMEMCHR 1
#define HAVE_VISIBILITY 0

#define PACKAGE_NAME "elfutils"
#define PACKAGE_VERSION "0.188"

/* Positioned transfers that leave the descriptor's file position alone. */
ssize_t pread(int fd, void *buf, size_t count, off_t offset);
ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset);

void *memrchr(const void *s, int c, size_t n);
void *rawmemchr(const void *s, int c);

/* Descriptor queries: F_GETFD answers -1 (EBADF) for a closed descriptor. */
#define F_GETFD 1
int fcntl(int fd, int cmd, ...);

/* Permission bits that Windows files do not have. */
#define S_ISUID 0
#define S_ISGID 0
#define S_ISVTX 0
int fchmod(int fd, mode_t mode);
int posix_fallocate(int fd, off_t offset, off_t length);

/* Blocks that free() releases: only the alignment malloc() already gives
 * (16 bytes) is available; a larger one is refused with ENOMEM. */
int posix_memalign(void **block, size_t alignment, size_t size);

#define _SC_PAGESIZE 30
long sysconf(int name); /* long: POSIX's signature */

#endif
