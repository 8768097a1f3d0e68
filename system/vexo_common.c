/*
 * The tool chain's common tools library, reduced to what the tools use:
 * it is told the System directory of the installation and answers with the
 * installation directory, the System directory's parent.
 */
#define _POSIX_C_SOURCE 200809L

#include <string.h>

#define VEXO_PATH_MAX 4096

/* Windows paths take "\" and "/" as separators and may begin with a
 * drive ("D:\"), whose separator stays with it. */
#ifdef _WIN32
#define VEXO_IS_SEPARATOR(c) ((c) == '\\' || (c) == '/')
#define VEXO_KEEPS_SEPARATOR(path, length) ((length) == 3 && (path)[1] == ':')
#else
#define VEXO_IS_SEPARATOR(c) ((c) == '/')
#define VEXO_KEEPS_SEPARATOR(path, length) 0
#endif

static char system_dir_copy[VEXO_PATH_MAX];
static int initialised;

int VexoCommonInitialize(int version, const char *system_dir) {
  size_t length;

  (void)version;
  if (system_dir == NULL) return 0;
  length = strnlen(system_dir, VEXO_PATH_MAX);
  if (length >= VEXO_PATH_MAX) return 0;
  memcpy(system_dir_copy, system_dir, length);
  system_dir_copy[length] = '\0';
  initialised = 1;
  return 1;
}

int ArchDefVersionCheck(int major, int minor) {
  (void)major;
  (void)minor;
  return 1;
}

/* Length of the parent directory of `path`: the text before the last
 * separator, ignoring trailing separators. "/" and "/x" give "/". A path
 * without a separator has the current directory "." as its parent, which
 * the caller signals with a length of 0. */
static size_t parent_length(const char *path, size_t length) {
  while (length > 1 && VEXO_IS_SEPARATOR(path[length - 1])) length--;
  while (length > 0 && !VEXO_IS_SEPARATOR(path[length - 1])) length--;
  while (length > 1 && VEXO_IS_SEPARATOR(path[length - 1]) && !VEXO_KEEPS_SEPARATOR(path, length))
    length--;
  return length;
}

int VexoGetInstallPath(char *buf, unsigned *size) {
  size_t length;
  const char *text;

  if (!initialised || buf == NULL || size == NULL) return 0;
  length = parent_length(system_dir_copy, strlen(system_dir_copy));
  text = system_dir_copy;
  if (length == 0) {
    text = ".";
    length = 1;
  }
  if (length + 1 > *size) return 0;
  memcpy(buf, text, length);
  buf[length] = '\0';
  return 1;
}

void VexoCommonUninitialize(void) {
  initialised = 0;
  system_dir_copy[0] = '\0';
}
