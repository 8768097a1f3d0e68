// In-memory inputs and modules for the tests that drive the relocation
// driver, the back-ends and the expression evaluator directly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/elf/elf_records.h"
#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/module/target_ops.h"
#include "common/relocations/reloc_driver.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "common/writer/module_writer.h"
#include "elf_writer.h"
#include "format/module_format.h"
#include "run_capture.h"
#include "test_support.h"

namespace reloc_fixture {

using namespace lodmake;
using testing_support::capture_run;
using testing_support::Outcome;
using testing_support::report;
using testing_support::RunEnded;
using testing_support::throw_on_end_run;

// The note line that follows a report: "lodmake: note: TEXT".
inline std::string note_line(const std::string& text) {
  return "lodmake: note: " + text + "\n";
}

constexpr std::uint32_t kModuleStart = 56;  // relocation records follow the header here

class RelocTest : public testing::Test {
 protected:
  void SetUp() override { run_.end_hook = throw_on_end_run; }

  // Adds the next ELF section. Allocated program data and NOBITS sections
  // get the next module ordinal, as the writer would give them.
  InputSection& add_section(const char* name, std::uint32_t type, std::int32_t unit_bits,
                            std::uint32_t size, std::vector<std::uint8_t> data = {},
                            std::uint32_t flags = 0x2) {
    InputSection& s = sections_.emplace_back();
    s.sh_type = type;
    s.sh_flags = flags;
    s.sh_size = size;
    s.index = static_cast<std::uint32_t>(image_.by_number.size() + 1);
    s.unit_bits = unit_bits;
    if (name != nullptr) s.name = names_.emplace_back(name).data();
    if (!data.empty()) s.data = buffers_.emplace_back(std::move(data)).data();
    if (s.emitted()) s.out_index = next_ordinal_++;
    append_section(image_, &s);
    return s;
  }

  // Program data of `size` zero bytes.
  InputSection& code(const char* name, std::int32_t unit_bits, std::uint32_t size,
                     std::uint32_t addr = 0) {
    InputSection& s = add_section(name, SHT_PROGBITS, unit_bits, size,
                                  std::vector<std::uint8_t>(size ? size : 1, 0));
    s.sh_addr = addr;
    return s;
  }

  // A symbol table holding the null symbol and then `symbols` (so the
  // first of them has index 1).
  InputSection& symtab(std::vector<elfgen::Symbol> symbols) {
    symbols.insert(symbols.begin(), elfgen::Symbol{});
    std::vector<std::uint8_t> bytes = elfgen::symbol_bytes(symbols);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    InputSection& s = add_section(".symtab", SHT_SYMTAB, 8, size, std::move(bytes), 0);
    s.sh_entsize = kSymbolSize;
    return s;
  }

  InputSection& relas(const InputSection& symbols, const InputSection& relocated,
                      const std::vector<elfgen::Rela>& entries) {
    std::vector<std::uint8_t> bytes = elfgen::rela_bytes(entries);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    InputSection& s = add_section(".rela", SHT_RELA, 8, size, std::move(bytes), 0);
    s.sh_entsize = kRelaSize;
    s.sh_link = symbols.index;
    s.sh_info = relocated.index;
    return s;
  }

  static elfgen::Symbol symbol(std::uint32_t value, std::uint16_t shndx) {
    elfgen::Symbol s;
    s.value = value;
    s.shndx = shndx;
    return s;
  }

  // A module with room for `records` relocation records after the header.
  ModuleImage& make_module(const TargetOps& ops, std::uint32_t records = 8) {
    buffer_.assign(kModuleStart + records * kRelocRecordSize, 0);
    module_ = ModuleImage{};
    module_.ops = &ops;
    module_.buffer = buffer_.data();
    module_.buffer_size = static_cast<std::uint32_t>(buffer_.size());
    module_.capacity = static_cast<std::uint32_t>(buffer_.size());
    module_.used = kModuleStart;
    // The whole module in one buffer: records lie at their file offsets.
    module_.records = buffer_.data();
    module_.records_at = 0;
    module_.records_end = module_.capacity;
    return module_;
  }

  // Hands the entries of `rela_section` from `first` on to the back-end once.
  std::uint32_t convert_once(const InputSection& rela_section, std::uint32_t first = 0) {
    const InputSection& symbols = *find_section(run_, image_, rela_section.sh_link);
    const InputSection& relocated = *find_section(run_, image_, rela_section.sh_info);
    const std::uint32_t left = rela_section.sh_size / kRelaSize - first;
    return module_.ops->convert_relocation(run_, image_, symbols, relocated,
                                           rela_section.data + first * kRelaSize, left, module_);
  }

  // What convert_relocations made of every relocation section of the image
  // in a fresh module with room for `records` records.
  struct Conversion {
    Outcome outcome;
    std::vector<std::uint8_t> table;  // the records written
    std::uint32_t count = 0;          // the count the module holds
  };

  // The conversion with runs of records (`quick`) ends as `ends` says with
  // `records` records, and is the conversion of one record at a time
  // (`single`) to the byte: outcome, reports, records and their count.
  static void expect_same_conversion(const Conversion& quick, const Conversion& single, bool ends,
                                     std::uint32_t records) {
    EXPECT_EQ(quick.outcome.ended, ends) << quick.outcome.err;
    EXPECT_EQ(quick.table.size(), std::size_t{records} * kRelocRecordSize);
    EXPECT_EQ(quick.outcome.ended, single.outcome.ended);
    EXPECT_EQ(quick.outcome.status, single.outcome.status);
    EXPECT_EQ(quick.outcome.err, single.outcome.err);
    EXPECT_EQ(quick.table, single.table);
    EXPECT_EQ(quick.count, single.count);
  }

  // Converts at trace level `trace_level`. At -t -t each record is reserved
  // and traced on its own; those trace lines are left out of outcome.err.
  Conversion convert_all(const TargetOps& ops, std::uint32_t records, int trace_level) {
    make_module(ops, records);
    module_.trace_level = trace_level;
    Conversion done;
    done.outcome = capture_run([&] { convert_relocations(run_, image_, module_, exports_); });
    module_.trace_level = 0;
    // A record past the room ends the run after the module counted it.
    const std::size_t end = std::min<std::size_t>(module_.used, buffer_.size());
    done.table.assign(buffer_.begin() + kModuleStart, buffer_.begin() + static_cast<long>(end));
    done.count = module_.reloc_count;
    std::string kept;
    std::size_t at = 0;
    while (at < done.outcome.err.size()) {
      std::size_t line_end = done.outcome.err.find('\n', at);
      line_end = line_end == std::string::npos ? done.outcome.err.size() : line_end + 1;
      const std::string line = done.outcome.err.substr(at, line_end - at);
      if (line.rfind("Checking content at line ", 0) != 0) kept += line;
      at = line_end;
    }
    done.outcome.err = kept;
    return done;
  }

  RelocRecord record(std::uint32_t n) const {
    return load_reloc_record(buffer_.data() + kModuleStart + n * kRelocRecordSize);
  }
  const std::uint8_t* record_bytes(std::uint32_t n) const {
    return buffer_.data() + kModuleStart + n * kRelocRecordSize;
  }
  std::uint32_t records_written() const { return (module_.used - kModuleStart) / kRelocRecordSize; }

  lodmake::Run run_;
  InputImage image_{};
  ModuleImage module_{};
  // The export requests and the table of their records that convert_all
  // adds (none unless a test makes some).
  ExportRequests export_requests_;
  ExportTable exports_{export_requests_};
  std::vector<std::uint8_t> buffer_;

 private:
  std::deque<InputSection> sections_;
  std::deque<std::string> names_;
  std::deque<std::vector<std::uint8_t>> buffers_;
  std::uint32_t next_ordinal_ = 0;
};

}  // namespace reloc_fixture
