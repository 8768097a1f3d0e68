/* libelf's interface on Windows: the archive member header names user and
 * group ids, which the MinGW-w64 system headers do not define. Found before
 * elfutils' own libelf.h, which it then includes. */
#ifndef KEL_WINDOWS_LIBELF_H
#define KEL_WINDOWS_LIBELF_H

#include <sys/types.h>

typedef unsigned int uid_t;
typedef unsigned int gid_t;

#include_next <libelf.h>

#endif
