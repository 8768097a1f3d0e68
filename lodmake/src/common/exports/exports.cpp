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
// The room reserved for each name's characters, its NUL included, when
// many requests are about to come.
constexpr std::size_t kNameBytesHint = 16;

// What each "Exporting" line starts with, before the shown name.
constexpr std::string_view kLinePrefix = "Exporting: ";

}  // namespace

namespace {

// The last bytes of a name, fewer than eight, as one number: two loads of
// four bytes that may overlap, or three single bytes that may be the same.
// Which bytes go where needs only to be the same for equal names of equal
// length (the length is mixed in apart).
std::uint64_t load_tail(const char* at, std::size_t count) {
  if (count >= 4) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, at, sizeof low);
    std::memcpy(&high, at + count - 4, sizeof high);
    return low | std::uint64_t{high} << 32;
  }
  const auto byte = [at](std::size_t i) {
    return std::uint64_t{static_cast<unsigned char>(at[i])};
  };
  return byte(0) | byte(count / 2) << 8 | byte(count - 1) << 16;
}

std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether the `size` bytes at `a` and at `b` are the same, compared a word
// at a time (the last word may overlap the one before), and a short name
// as the hash reads its tail.
bool same_bytes(const char* a, const char* b, std::size_t size) {
  if (size >= 8) {
    for (std::size_t at = 0; size - at > 8; at += 8) {
      if (load_word(a + at) != load_word(b + at)) return false;
    }
    return load_word(a + size - 8) == load_word(b + size - 8);
  }
  return size == 0 || load_tail(a, size) == load_tail(b, size);
}

}  // namespace

std::uint32_t ExportRequests::hash_of(std::string_view name) {
  // Eight bytes at a time, each word folded in by one multiply. Most symbol names
  // take one or two rounds. (The value only places a name in the index, so
  // it need not be the same on every host.)
  constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15u;
  const char* at = name.data();
  std::size_t left = name.size();
  std::uint64_t hash = left * kMultiplier;
  for (; left >= 8; at += 8, left -= 8) hash = (hash ^ load_word(at)) * kMultiplier;
  if (left > 0) hash = (hash ^ load_tail(at, left)) * kMultiplier;
  // The index takes the low bits, which the product alone draws from the
  // low bytes only: the high half is folded in and mixed once more.
  hash ^= hash >> 32;
  hash *= kMultiplier;
  return static_cast<std::uint32_t>(hash >> 32);
}

std::size_t ExportRequests::slot_of(std::string_view name, std::uint32_t hash) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t held = index_[slot];
    if (held == 0) return slot;
    const Request& request = requests_[held - 1];
    if (request.hash == hash && request.length == name.size() &&
        same_bytes(names_.data() + request.name_at, name.data(), name.size())) {
      return slot;
    }
  }
}

void ExportRequests::rebuild_index(std::size_t size) {
  std::vector<std::uint32_t> larger(size, 0);
  const std::size_t mask = larger.size() - 1;
  for (std::size_t i = 0; i < requests_.size(); ++i) {
    std::size_t slot = requests_[i].hash & mask;
    while (larger[slot] != 0) slot = (slot + 1) & mask;
    larger[slot] = static_cast<std::uint32_t>(i + 1);
  }
  index_.swap(larger);
}

bool ExportRequests::reserve(std::size_t count) {
  // Past what 32-bit positions hold, the requests are refused one by one
  // as they come.
  if (count > UINT32_MAX / 4) return true;
  try {
    requests_.reserve(count);
    // Names are short: what most take, the vector grows for the others.
    names_.reserve(count * kNameBytesHint);
    std::size_t size = std::max(kFirstIndexSize, index_.size());
    while (size < 2 * count) size *= 2;
    if (size > index_.size()) rebuild_index(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool ExportRequests::add(const char* name) {
  const std::string_view text(name);
  const std::uint32_t hash = hash_of(text);
  try {
    if (2 * (requests_.size() + 1) > index_.size()) {
      rebuild_index(std::max(kFirstIndexSize, 2 * index_.size()));
    }
    const std::size_t slot = slot_of(text, hash);
    if (index_[slot] != 0) return true;
    // Offsets and positions are 32 bits wide: far more than a command
    // line holds.
    if (names_.size() + text.size() + 1 > UINT32_MAX) return false;
    const auto name_at = static_cast<std::uint32_t>(names_.size());
    names_.insert(names_.end(), text.data(), text.data() + text.size() + 1);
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

// The "Exporting" lines on their way to their stream, gathered in a buffer
// of kLinesBuffer bytes and written a buffer at a time. A line with
// escapes, or one longer than the buffer, is written on its own, after the
// lines made before it.
class ExportingLines {
 public:
  explicit ExportingLines(std::FILE* stream) : stream_(stream), text_(kLinesBuffer) {}

  void add(std::string_view name) {
    const std::size_t length = kLinePrefix.size() + name.size() + 1;
    if (kel::shown_as_is(name) == name.size() && length <= text_.size()) {
      if (text_.size() - used_ < length) write();
      char* at = text_.data() + used_;
      std::memcpy(at, kLinePrefix.data(), kLinePrefix.size());
      std::memcpy(at + kLinePrefix.size(), name.data(), name.size());
      at[length - 1] = '\n';
      used_ += length;
      return;
    }
    write();
    std::string line(kLinePrefix);
    kel::append_shown(line, name);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream_);
  }

  // Writes the lines made so far.
  void write() {
    if (used_ == 0) return;
    std::fwrite(text_.data(), 1, used_, stream_);
    used_ = 0;
  }

 private:
  static constexpr std::size_t kLinesBuffer = std::size_t{64} << 10;
  std::FILE* stream_;
  std::vector<char> text_;
  std::size_t used_ = 0;
};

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
  const NameTable names(reader);
  const std::span<const std::uint8_t> symbols = symtab->bytes();
  const auto count = static_cast<std::uint32_t>(symbols.size() / kSymbolSize);
  for (std::uint32_t i = 0; i < count && matched < requests.size(); ++i) {
    const SymbolEntry symbol =
        read_symbol(symbols.data() + static_cast<std::size_t>(i) * kSymbolSize);
    const char* name = names.at(symbol.st_name);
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
  // The "Exporting" lines made so far and not yet written: they go out in
  // one call, and before any report, so that a terminal that shows both
  // streams shows them in the order they were made.
  ExportingLines pending(lines);

  std::uint32_t position = 0;
  exports.for_each([&](std::string_view shown_name, ExportRecord& record) {
    const char* name = shown_name.data();
    const std::uint32_t symbol_index = matches[position++];
    if (symbol_index == kNoSymbol) {
      pending.write();
      error_report_explained<Diag::ExportNotFound>(
          run, [&] { note_nearest_symbol(reader, image, name); }, name);
      ++failures;
      return;
    }
    const SymbolEntry symbol = read_symbol(image.symtab->bytes().data() +
                                           static_cast<std::size_t>(symbol_index) * kSymbolSize);

    if (symbol.binding() != STB_GLOBAL) {
      pending.write();
      error_report<Diag::ExportNotGlobal>(run, name);
      ++failures;
    }
    if (symbol.type() != STT_OBJECT && symbol.type() != STT_FUNC) {
      pending.write();
      error_report<Diag::ExportWrongType>(run, name);
      ++failures;
    }

    InputSection* section = symbol_section(image.by_number, symbol.st_shndx);
    if (section == nullptr) {
      // A symbol of no section ends the run here: what was made goes first.
      pending.write();
      section = find_symbol_section(run, image, symbol.st_shndx);
    }
    record.symbol_section = section;
    record.symbol_value = symbol.st_value;
    pending.add(shown_name);
  });
  pending.write();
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
  exports.for_each([&](std::string_view name, ExportRecord& record) {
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
  std::as_const(exports).for_each([&](std::string_view name, const ExportRecord& record) {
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
