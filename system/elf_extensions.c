/*
 * The tool chain's ELF access library: the standard libelf entry points come
 * from the system libelf, which this library lists among its dependencies,
 * so a lookup of "elf_begin" and the like on this library's handle finds
 * them. The library itself adds the three extensions below.
 */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#define KEL_ATTR_UNIT_BITS 19
#define KEL_UNIT_NIBBLE_SHIFT 28

/* Opens a file for reading; the flags and the mode are accepted for
 * compatibility with the tool chain's callers and have no meaning here. */
int elf_open(const char *name, int flags, int mode)
{
    (void)flags;
    (void)mode;
    if (name == NULL)
        return -1;
    return open(name, O_RDONLY | O_CLOEXEC);
}

int elf_close(int fd)
{
    return close(fd);
}

/* Integer attributes of a section. Attribute 19 is the width of the
 * section's addressable unit in bits, kept as width / 8 in the
 * processor-specific nibble of sh_flags (0 stands for plain bytes). */
int elf_getscnintattr(Elf *elf, Elf_Scn *scn, int attr)
{
    GElf_Shdr header;
    unsigned nibble;

    (void)elf;
    if (attr != KEL_ATTR_UNIT_BITS || scn == NULL)
        return -1;
    if (gelf_getshdr(scn, &header) == NULL)
        return -1;
    nibble = (unsigned)((header.sh_flags & SHF_MASKPROC) >> KEL_UNIT_NIBBLE_SHIFT) & 0xFu;
    return nibble == 0 ? 8 : (int)(8 * nibble);
}
