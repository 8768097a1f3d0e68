/* Byte order names for the ELF access library's Windows build: x86-64 is
 * little-endian. */
#ifndef KEL_WINDOWS_ENDIAN_H
#define KEL_WINDOWS_ENDIAN_H

#include <sys/param.h> /* BYTE_ORDER, LITTLE_ENDIAN, BIG_ENDIAN */

#define __LITTLE_ENDIAN LITTLE_ENDIAN
#define __BIG_ENDIAN BIG_ENDIAN
#define __BYTE_ORDER BYTE_ORDER

#define htobe64(x) __builtin_bswap64(x)
#define be64toh(x) __builtin_bswap64(x)
#define htobe32(x) __builtin_bswap32(x)
#define be32toh(x) __builtin_bswap32(x)
#define htole64(x) (x)
#define le64toh(x) (x)
#define htole32(x) (x)
#define le32toh(x) (x)

#endif
