/*
 * The section attribute extension of the tool chain's ELF access library,
 * the same on every platform.
 */
#include <gelf.h>
#include <libelf.h>
#include <stddef.h>

#define KEL_ATTR_UNIT_BITS 19
#define KEL_UNIT_NIBBLE_SHIFT 28

/* Integer attributes of a section. Attribute 19 is the width of the
 * section's addressable unit in bits, kept as width / 8 in the
 * processor-specific nibble of sh_flags (0 stands for plain bytes). */
int elf_getscnintattr(Elf *elf, Elf_Scn *scn, int attr) {
  GElf_Shdr header;
  unsigned nibble;

  (void)elf;
  if (attr != KEL_ATTR_UNIT_BITS || scn == NULL) return -1;
  if (gelf_getshdr(scn, &header) == NULL) return -1;
  nibble = (unsigned)((header.sh_flags & SHF_MASKPROC) >> KEL_UNIT_NIBBLE_SHIFT) & 0xFu;
  return nibble == 0 ? 8 : (int)(8 * nibble);
}
