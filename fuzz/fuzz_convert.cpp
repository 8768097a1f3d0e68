// Fuzz target: the whole conversion of one ELF image, from loading to the
// written module.
//
// Input layout: byte 0 selects options, byte 1 chooses an alignment for
// the alignment override, and the rest is the ELF file. The file is put in
// a memory file and loaded through /proc/self/fd/N, the module goes to
// /dev/null (a device is written straight through).
//
// Byte 0:
//   bit 0  export (-e) up to four symbol names found in the file
//   bit 1  override (-a) the alignment of a section name found in the file
//          (".text" when there is none)
//   bit 2  lm0052 becomes a remark     bit 3  lm0053 becomes a warning
//   bit 4  lm0054 becomes a warning    bit 5  lm0055 is suppressed
//   bit 6  remarks are printed         bit 7  plan tracing (-t)
//
// A report that ends the run throws RunEnded from the end-run hook; the
// target catches it, so only crashes, sanitizer findings and internal
// faults (which abort) end the fuzzer.
//
// The conversion frees nothing by design. So that millions of inputs fit in
// memory, the target is linked with --wrap for malloc, calloc, realloc and
// free: while an input is converted, every block the statically linked code
// allocates is recorded, and whatever is left at the end is freed.
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "elf_reader.h"
#include "error_handling.h"
#include "input_image.h"
#include "kel/kel_arena.h"
#include "module_writer.h"
#include "requests.h"

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void __real_free(void* block);
void* __wrap_malloc(std::size_t size);
void* __wrap_calloc(std::size_t count, std::size_t size);
void* __wrap_realloc(void* block, std::size_t size);
void __wrap_free(void* block);
}

namespace {

// ---- Allocation tracking --------------------------------------------------

// Open addressing over block addresses; 0 is an empty slot, 1 a removed one.
constexpr std::size_t kSlots = std::size_t{1} << 18;
constexpr std::size_t kMaxTracked = kSlots / 2;
constexpr std::uintptr_t kEmpty = 0;
constexpr std::uintptr_t kRemoved = 1;

std::uintptr_t slots[kSlots];
std::uint32_t touched[kMaxTracked];  // slots written since the last sweep
std::size_t touched_count = 0;
// Only the fuzzing thread records; libFuzzer's own threads never do.
thread_local bool tracking = false;
// Set while load_input may allocate the image; the image is a calloc of
// sizeof(InputImage) and its vector must be destroyed before it is freed.
thread_local bool expect_image = false;
InputImage* captured_image = nullptr;

std::size_t slot_of(std::uintptr_t key) {
  key ^= key >> 17;
  key *= 0x9e3779b97f4a7c15ull;
  return static_cast<std::size_t>(key >> 40) & (kSlots - 1);
}

void record_block(void* block) {
  if (!tracking || block == nullptr || touched_count >= kMaxTracked) return;
  const auto key = reinterpret_cast<std::uintptr_t>(block);
  for (std::size_t i = slot_of(key);; i = (i + 1) & (kSlots - 1)) {
    if (slots[i] == kEmpty || slots[i] == kRemoved) {
      if (slots[i] == kEmpty) touched[touched_count++] = static_cast<std::uint32_t>(i);
      slots[i] = key;
      return;
    }
  }
}

void forget_block(void* block, bool always = false) {
  if ((!tracking && !always) || block == nullptr || touched_count == 0) return;
  const auto key = reinterpret_cast<std::uintptr_t>(block);
  for (std::size_t i = slot_of(key); slots[i] != kEmpty; i = (i + 1) & (kSlots - 1)) {
    if (slots[i] == key) {
      slots[i] = kRemoved;
      return;
    }
  }
}

// The arena allocator keeps released blocks in a process-wide cache for
// later arenas; a block allocated during the input may sit there now. Each
// cached block is taken out once (and forgotten, so it outlives the sweep),
// then they all go back.
void keep_cached_arena_blocks() {
  const bool was_tracking = tracking;
  tracking = false;
  kel::kel_arena* holder = kel::kel_arena_create();
  while (kel::kel_arena_cached_blocks() > 0) {
    // Fill the current block, then one more piece takes the next cached one.
    const auto room = static_cast<std::size_t>(holder->limit - holder->avail);
    if (room != 0) kel::kel_arena_alloc(holder, room);
    kel::kel_arena_alloc(holder, 8);
    forget_block(holder->prev, true);
  }
  kel::kel_arena_dispose(holder);
  tracking = was_tracking;
}

// Frees every block still recorded and empties the table.
void sweep_blocks() {
  tracking = false;
  for (std::size_t t = 0; t < touched_count; ++t) {
    std::uintptr_t& slot = slots[touched[t]];
    if (slot != kEmpty && slot != kRemoved) __real_free(reinterpret_cast<void*>(slot));
    slot = kEmpty;
  }
  touched_count = 0;
}

}  // namespace

// While an input converts, a request beyond this fails as it would on a
// machine short of memory: the conversion then ends with "lm0005" instead
// of zeroing gigabytes (an input's alignments alone can plan a 4 GiB module).
constexpr std::size_t kLargestBlock = std::size_t{256} << 20;

bool refused(std::size_t size) {
  return tracking && size > kLargestBlock;
}

extern "C" void* __wrap_malloc(std::size_t size) {
  if (refused(size)) return nullptr;
  void* block = __real_malloc(size);
  record_block(block);
  return block;
}

extern "C" void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > kLargestBlock / size) {
    if (tracking) return nullptr;
  }
  void* block = __real_calloc(count, size);
  if (expect_image && tracking && count * size == sizeof(InputImage) && block) {
    captured_image = static_cast<InputImage*>(block);
    expect_image = false;
  }
  record_block(block);
  return block;
}

extern "C" void* __wrap_realloc(void* block, std::size_t size) {
  if (refused(size)) return nullptr;
  void* moved = __real_realloc(block, size);
  if (moved != nullptr || size == 0) {
    forget_block(block);
    record_block(moved);
  }
  return moved;
}

extern "C" void __wrap_free(void* block) {
  forget_block(block);
  __real_free(block);
}

namespace {

// ---- The run ---------------------------------------------------------------

struct RunEnded {
  int status;
};

[[noreturn]] void throw_run_ended(int status) {
  throw RunEnded{status};
}

constexpr std::size_t kOptionBytes = 2;
constexpr std::size_t kMaxFoundNames = 4;
constexpr std::size_t kMaxNameLength = 40;

int memory_file = -1;
char input_name[64];

bool name_start(unsigned char c) {
  return c == '_' || c == '.' || std::isalpha(c);
}
bool name_char(unsigned char c) {
  return c == '_' || c == '.' || c == '$' || std::isalnum(c);
}

// Names in the file: runs of name characters ended by a NUL byte, as the
// string tables hold them. The string table comes late in the file, so the
// last symbol names (not starting with '.') are the export candidates and
// the last section name (starting with '.') the alignment candidate.
struct FoundNames {
  std::vector<std::string> symbols;
  std::string section = ".text";
};

FoundNames found_names(const std::uint8_t* data, std::size_t size) {
  FoundNames found;
  std::vector<std::string> all;
  std::size_t i = 0;
  while (i < size) {
    if (!name_start(data[i]) || (i > 0 && data[i - 1] != 0)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < size && name_char(data[end])) ++end;
    if (end < size && data[end] == 0 && end - i >= 2 && end - i <= kMaxNameLength)
      all.emplace_back(reinterpret_cast<const char*>(data + i), end - i);
    i = end + 1;
  }
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if ((*it)[0] == '.') {
      if (found.section == ".text") found.section = *it;
    } else if (found.symbols.size() < kMaxFoundNames) {
      found.symbols.push_back(*it);
    }
  }
  return found;
}

bool put_in_memory_file(const std::uint8_t* data, std::size_t size) {
  if (ftruncate(memory_file, 0) != 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(memory_file, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void apply_options(std::uint8_t flags, std::uint8_t alignment_choice, const FoundNames& names) {
  if (flags & 0x01) {
    for (const std::string& name : names.symbols) add_export_request(name.c_str());
  }
  if (flags & 0x02) {
    // Mostly powers of two; now and then a value the request refuses.
    const unsigned shift = alignment_choice & 0x0f;
    const unsigned value = (alignment_choice & 0x80) ? alignment_choice : 1u << shift;
    char request[kMaxNameLength + 16];
    std::snprintf(request, sizeof request, "%s=%u", names.section.c_str(), value);
    add_alignment_override(request);
  }
  if (flags & 0x04) error_set_severity("lm0052", Remark);
  if (flags & 0x08) error_set_severity("lm0053", Warning);
  if (flags & 0x10) error_set_severity("lm0054", Warning);
  if (flags & 0x20) error_set_severity("lm0055", Suppressed);
  if (flags & 0x40) error_set_remarks(true);
  trace_level = (flags & 0x80) ? 1 : 0;
}

// Gives back what an input left behind: the reader's ELF handle and file,
// the request registries, the image's vector and every recorded block.
void clean_up_after_input() {
  if (current_reader != nullptr && current_reader->fd != -1) elf_reader_reset(current_reader);
  reset_driver();
  keep_cached_arena_blocks();
  if (captured_image != nullptr) captured_image->~InputImage();
  captured_image = nullptr;
  expect_image = false;
  sweep_blocks();
}

void convert(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t flags = data[0];
  const std::uint8_t alignment_choice = data[1];
  const std::uint8_t* elf = data + kOptionBytes;
  const std::size_t elf_size = size - kOptionBytes;
  const FoundNames names = (flags & 0x03) ? found_names(elf, elf_size) : FoundNames{};
  if (!put_in_memory_file(elf, elf_size)) std::abort();

  tracking = true;
  try {
    apply_options(flags, alignment_choice, names);
    expect_image = true;
    InputImage* image = load_input(input_name);
    expect_image = false;
    write_module(*image, "/dev/null", export_requests, export_count, alignment_overrides);
  } catch (const RunEnded&) {
  }
  clean_up_after_input();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The ELF access library comes from System/ of the build tree.
  setenv("KEL_DSP", LODMAKE_FUZZ_INSTALL_DIR, 1);
  set_end_run_hook(throw_run_ended);

  memory_file = memfd_create("lodmake-fuzz-input", MFD_CLOEXEC);
  if (memory_file < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  std::snprintf(input_name, sizeof input_name, "/proc/self/fd/%d", memory_file);

  // Bind the library once, outside the tracked runs: what binding allocates
  // lives as long as the process. An empty file is refused after binding.
  reset_driver();
  try {
    load_input(input_name);
  } catch (const RunEnded&) {
  }
  if (!elf_library_bound()) {
    std::fprintf(stderr, "fuzz_convert: cannot bind the ELF access library from %s/System\n",
                 LODMAKE_FUZZ_INSTALL_DIR);
    std::abort();
  }
  if (current_reader != nullptr && current_reader->fd != -1) elf_reader_reset(current_reader);
  reset_driver();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kOptionBytes) return 0;
  reset_driver();
  error_reset();
  convert(data, size);
  return 0;
}
