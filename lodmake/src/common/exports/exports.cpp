#include "common/exports/exports.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/elf/elf_reader.h"
#include "common/elf/elf_records.h"
#include "common/exports/export_notes.h"
#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/module/target_ops.h"
#include "common/run/alloc.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "kel/kel_text.h"

namespace lodmake {

namespace {

// The index's size before the first request (a power of two).
constexpr std::size_t kFirstIndexSize = 64;

// What each "Exporting" line starts with, before the shown name.
constexpr std::string_view kLinePrefix = "Exporting: ";

}  // namespace

std::uint32_t ExportRequests::hash_of(std::string_view name) {
  // FNV-1a: a byte at a time, good enough for symbol names and cheap for
  // the short ones.
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::size_t ExportRequests::slot_of(std::string_view name, std::uint32_t hash) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t held = index_[slot];
    if (held == 0) return slot;
    const Request& request = requests_[held - 1];
    if (request.hash == hash && request.length == name.size() &&
        std::memcmp(names_.data() + request.name_at, name.data(), name.size()) == 0) {
      return slot;
    }
  }
}

void ExportRequests::grow_index() {
  std::vector<std::uint32_t> larger(std::max(kFirstIndexSize, 2 * index_.size()), 0);
  const std::size_t mask = larger.size() - 1;
  for (std::size_t i = 0; i < requests_.size(); ++i) {
    std::size_t slot = requests_[i].hash & mask;
    while (larger[slot] != 0) slot = (slot + 1) & mask;
    larger[slot] = static_cast<std::uint32_t>(i + 1);
  }
  index_.swap(larger);
}

bool ExportRequests::add(const char* name) {
  const std::string_view text(name);
  const std::uint32_t hash = hash_of(text);
  try {
    if (2 * (requests_.size() + 1) > index_.size()) grow_index();
    const std::size_t slot = slot_of(text, hash);
    if (index_[slot] != 0) return true;
    // Offsets and positions are 32 bits wide: far more than a command
    // line holds.
    if (names_.size() + text.size() + 1 > UINT32_MAX) return false;
    const auto name_at = static_cast<std::uint32_t>(names_.size());
    names_.insert(names_.end(), text.begin(), text.end());
    names_.push_back('\0');
    requests_.push_back({name_at, static_cast<std::uint32_t>(text.size()), hash});
    index_[slot] = static_cast<std::uint32_t>(requests_.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::optional<std::uint32_t> ExportRequests::position_of(std::string_view name) const {
  if (requests_.empty()) return std::nullopt;
  const std::uint32_t held = index_[slot_of(name, hash_of(name))];
  if (held == 0) return std::nullopt;
  return held - 1;
}

const ExportRecord* ExportTable::find(std::string_view name) const {
  const std::optional<std::uint32_t> position = requests_->position_of(name);
  return position ? &records_[*position] : nullptr;
}

ExportRecord* ExportTable::find(std::string_view name) {
  const std::optional<std::uint32_t> position = requests_->position_of(name);
  return position ? &records_[*position] : nullptr;
}

namespace {

// A request whose name no symbol bears.
constexpr std::uint32_t kNoSymbol = UINT32_MAX;

// The lowest symbol index that bears each request's name (the entry that a
// search from index 0 would meet first), in the order of the requests;
// kNoSymbol for a name that none bears. The symbol table is read once for
// all requests, each name looked up among the requests, and the scan stops
// as soon as every request has its symbol.
std::vector<std::uint32_t> match_symbols(const ElfReader& reader, const InputImage& image,
                                         const ExportRequests& requests) {
  std::vector<std::uint32_t> matches(requests.size(), kNoSymbol);
  const InputSection* symtab = image.symtab;
  if (!symtab || !symtab->has_contents() || reader.api == nullptr) return matches;

  std::size_t matched = 0;
  const std::span<const std::uint8_t> symbols = symtab->bytes();
  const auto count = static_cast<std::uint32_t>(symbols.size() / kSymbolSize);
  for (std::uint32_t i = 0; i < count && matched < requests.size(); ++i) {
    const SymbolEntry symbol =
        read_symbol(symbols.data() + static_cast<std::size_t>(i) * kSymbolSize);
    const char* name = lookup_name(reader, symbol.st_name);
    const std::optional<std::uint32_t> position =
        name != nullptr ? requests.position_of(name) : std::nullopt;
    if (!position || matches[*position] != kNoSymbol) continue;
    matches[*position] = i;
    ++matched;
  }
  return matches;
}

}  // namespace

ExportTable resolve_exports(Run& run, const ElfReader& reader, InputImage& image,
                            const ExportRequests& requests, std::FILE* lines) {
  ExportTable exports(requests);
  if (requests.empty()) return exports;

  const std::vector<std::uint32_t> matches = match_symbols(reader, image, requests);
  int failures = 0;
  // The "Exporting" line being made; its storage serves every line.
  std::string line;

  std::uint32_t position = 0;
  exports.for_each([&](const char* name, ExportRecord& record) {
    const std::uint32_t symbol_index = matches[position++];
    if (symbol_index == kNoSymbol) {
      error_report_explained<Diag::ExportNotFound>(
          run, [&] { note_nearest_symbol(reader, image, name); }, name);
      ++failures;
      return;
    }
    const SymbolEntry symbol = read_symbol(image.symtab->bytes().data() +
                                           static_cast<std::size_t>(symbol_index) * kSymbolSize);

    if (symbol.binding() != STB_GLOBAL) {
      error_report<Diag::ExportNotGlobal>(run, name);
      ++failures;
    }
    if (symbol.type() != STT_OBJECT && symbol.type() != STT_FUNC) {
      error_report<Diag::ExportWrongType>(run, name);
      ++failures;
    }

    InputSection* section = find_symbol_section(run, image, symbol.st_shndx);
    record.symbol_section = section;
    record.symbol_value = symbol.st_value;
    // The line is made whole and written in one call.
    line.assign(kLinePrefix);
    kel::append_shown(line, name);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), lines);
  });
  // The lines are out before any report that ends the run and before the
  // module is written.
  errno = 0;
  const bool stdout_failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  const int stdout_error = errno;

  if (failures != 0) error_fatal<Diag::InvalidExports>(run, image.path);
  // Lines that could not be written are a failure, as for any tool.
  if (lines == stdout && stdout_failed) {
    error_fatal_explained<Diag::StandardOutputFailed>(run, [&] {
      if (stdout_error != 0) note("%s", std::strerror(stdout_error));
    });
  }
  return exports;
}

void build_export_sections(Run& run, InputImage& image, const TargetOps& ops,
                           ExportTable& exports) {
  InputSection& expstr = *image.expstr;
  InputSection& expsym = *image.expsym;

  std::uint32_t ordinal = 0;
  std::uint32_t packed_total = 0;
  std::uint32_t character_total = 0;
  exports.for_each_view([&](std::string_view name, ExportRecord& record) {
    const std::uint32_t packed_size = ops.export_name_size(name);
    record.ordinal = ordinal++;
    record.packed_size = packed_size;
    record.name_position = character_total;
    packed_total += packed_size;
    character_total += static_cast<std::uint32_t>(name.size()) + 1;
  });

  expstr.sh_size = packed_total;
  expstr.sh_addralign = ops.export_alignment();
  expstr.sh_flags = SHF_ALLOC;
  expstr.unit_bits = ops.export_names_unit_width();
  expstr.data =
      packed_total ? static_cast<std::uint8_t*>(alloc_zeroed(run, packed_total)) : nullptr;

  std::uint8_t* position = expstr.data;
  std::as_const(exports).for_each_view([&](std::string_view name, const ExportRecord& record) {
    ops.store_export_name(position, name);
    position += record.packed_size;
  });

  const std::uint32_t table_size = ops.export_entry_size() * exports.size();
  expsym.sh_size = table_size;
  expsym.sh_addralign = ops.export_alignment();
  expsym.sh_flags = SHF_ALLOC;
  expsym.unit_bits = ops.export_table_unit_width();
  expsym.data = table_size ? static_cast<std::uint8_t*>(alloc_zeroed(run, table_size)) : nullptr;
}

}  // namespace lodmake
