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
// Each input converts in a run of its own; a report that ends the run
// throws RunEnded from the run's end hook, and destroying the run gives back
// everything the conversion allocated. So only crashes, sanitizer findings
// (leaks included) and internal faults (which abort) end the fuzzer.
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

#include "common/driver/driver.h"
#include "common/elf/elf_reader.h"
#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/requests/requests.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "common/writer/module_writer.h"

using namespace lodmake;

namespace {

struct RunEnded {
  int status;
};

[[noreturn]] void throw_run_ended(int status) {
  throw RunEnded{status};
}

// While an input converts, a request beyond this fails as it would on a
// machine short of memory: the conversion then ends with "lm0005" instead
// of zeroing gigabytes (an input's alignments alone can plan a 4 GiB module).
constexpr std::size_t kLargestBlock = std::size_t{256} << 20;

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

void apply_options(Run& run, Options& options, Requests& requests, std::uint8_t flags,
                   std::uint8_t alignment_choice, const FoundNames& names) {
  if (flags & 0x01) {
    for (const std::string& name : names.symbols) add_export_request(run, requests, name.c_str());
  }
  if (flags & 0x02) {
    // Mostly powers of two; now and then a value the request refuses.
    const unsigned shift = alignment_choice & 0x0f;
    const unsigned value = (alignment_choice & 0x80) ? alignment_choice : 1u << shift;
    char request[kMaxNameLength + 16];
    std::snprintf(request, sizeof request, "%s=%u", names.section.c_str(), value);
    add_alignment_override(run, requests, request);
  }
  if (flags & 0x04) error_set_severity(run, "lm0052", Remark);
  if (flags & 0x08) error_set_severity(run, "lm0053", Warning);
  if (flags & 0x10) error_set_severity(run, "lm0054", Warning);
  if (flags & 0x20) error_set_severity(run, "lm0055", Suppressed);
  if (flags & 0x40) error_set_remarks(run, true);
  options.trace_level = (flags & 0x80) ? 1 : 0;
}

// The conversion as the driver orders it, after the options.
void convert_input(Run& run, Options& options, Requests& requests) {
  Input input;
  InputImage& image = load_input(run, input, input_name);
  options.output_path = "/dev/null";
  ModuleOutput output(run, input, options);
  ExportTable exports(requests.exports);
  if (!requests.exports.empty()) {
    output.start_contents(image, requests);
    exports = resolve_exports(run, input.reader, image, requests.exports, stdout);
    append_export_sections(run, image);
  }
  write_module(run, input, options, requests, exports, output);
  close_input(input);
}

void convert(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t flags = data[0];
  const std::uint8_t alignment_choice = data[1];
  const std::uint8_t* elf = data + kOptionBytes;
  const std::size_t elf_size = size - kOptionBytes;
  const FoundNames names = (flags & 0x03) ? found_names(elf, elf_size) : FoundNames{};
  if (!put_in_memory_file(elf, elf_size)) std::abort();

  Run run;
  run.end_hook = throw_run_ended;
  run.memory.largest_block = kLargestBlock;
  try {
    Options options;
    Requests requests;
    apply_options(run, options, requests, flags, alignment_choice, names);
    convert_input(run, options, requests);
  } catch (const RunEnded&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The ELF access library comes from System/ of the build tree.
  setenv("KEL_DSP", LODMAKE_FUZZ_INSTALL_DIR, 1);

  memory_file = memfd_create("lodmake-fuzz-input", MFD_CLOEXEC);
  if (memory_file < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  std::snprintf(input_name, sizeof input_name, "/proc/self/fd/%d", memory_file);

  // Bind the library once: it stays bound for the whole process. An empty
  // file is refused after binding.
  {
    Run run;
    run.end_hook = throw_run_ended;
    Input input;
    try {
      load_input(run, input, input_name);
    } catch (const RunEnded&) {
    }
  }
  if (bound_elf_api() == nullptr) {
    std::fprintf(stderr, "fuzz_convert: cannot bind the ELF access library from %s/System\n",
                 LODMAKE_FUZZ_INSTALL_DIR);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kOptionBytes) return 0;
  convert(data, size);
  return 0;
}
