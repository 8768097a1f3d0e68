// make_seeds: writes the seed corpus of the fuzz targets.
//
//   make_seeds CORPUS_DIR
//
// writes CORPUS_DIR/fuzz_convert/, CORPUS_DIR/fuzz_options/ and
// CORPUS_DIR/fuzz_paths/ (the directories must exist). The ELF seeds come
// from the project's ELF writer: both families in both byte orders, clean
// files and files that reach the reports, each behind the two option bytes
// that fuzz_convert reads first.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "elf_writer.h"

namespace {

using elfgen::ElfBuilder;
using elfgen::Rela;
using elfgen::Section;
using elfgen::Symbol;
using Bytes = std::vector<std::uint8_t>;

// The values of the ELF section flags for allocated, writable and executable. They combine by OR,
// as in kAlloc | kExec for code.
constexpr std::uint32_t kAlloc = 0x2;
constexpr std::uint32_t kWrite = 0x1;
constexpr std::uint32_t kExec = 0x4;
// An ELF symbol's info byte holds the binding in its high four bits and the type in its low four:
// 0x12 is global (1) and function (2), 0x11 global and object, 0x01 local and object.
constexpr std::uint8_t kGlobalFunc = 0x12;
constexpr std::uint8_t kGlobalObject = 0x11;
constexpr std::uint8_t kLocalObject = 0x01;

// fuzz_convert's first byte (see fuzz_convert.cpp).
constexpr std::uint8_t kExport = 0x01;
// Only with this bit does fuzz_convert use its second byte, the alignment choice.
constexpr std::uint8_t kAlign = 0x02;
// Bits 2 to 5 together, so lm0052 to lm0055 all change severity at once.
constexpr std::uint8_t kLowerSeverities = 0x3c;
constexpr std::uint8_t kRemarks = 0x40;
constexpr std::uint8_t kTrace = 0x80;

// main sets this before the first seed is written, because write_seed builds every path from it.
std::string corpus_dir;
int written = 0;
// Once set it stays set: a failed seed does not stop the others, but it turns the exit status into
// 1.
bool failed = false;

// A seed that cannot be opened is reported and not counted. A short write or a failed close sets
// the failure flag too, yet the seed still counts as written.
void write_seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string path = corpus_dir + "/" + target + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    failed = true;
    return;
  }
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    failed = true;
  if (std::fclose(file) != 0) failed = true;
  ++written;
}

// Makes repeatable filler: the same seed gives the same bytes, so a new run reproduces the corpus.
// Each byte comes from the top of the 32-bit state, since the low bits of such a generator repeat
// after short periods. The arithmetic is unsigned and wraps by definition.
Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t x = seed * 2654435761u + 7;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// Covers section types for which add_progbits and add_nobits do not fit. Fields not passed here,
// such as entsize, keep the defaults of Section, and the caller sets them before adding the
// section.
Section plain_section(const char* name, std::uint32_t type, std::uint32_t flags, std::uint32_t addr,
                      Bytes data) {
  Section section;
  section.name = name;
  section.type = type;
  section.flags = flags;
  section.addr = addr;
  section.data = std::move(data);
  return section;
}

// Puts the two option bytes in front of the finished image, in the order fuzz_convert reads them.
// The default alignment byte 3 asks for 1 << 3 = 8, but has an effect only when flags contains
// kAlign.
void write_elf(const std::string& name, const ElfBuilder& elf, std::uint8_t flags = 0,
               std::uint8_t alignment = 3) {
  Bytes bytes{flags, alignment};
  const Bytes image = elf.build();
  bytes.insert(bytes.end(), image.begin(), image.end());
  write_seed("fuzz_convert", name, bytes);
}

// Widths are in bits and must be multiples of 8, because the seeds divide them by 8 to size
// section contents.
struct Family {
  const char* name;
  std::uint16_t machine;
  int code_bits;
  int data_bits;
  int narrow_bits;  // a third width the family knows
};

// Three different widths, so one unit takes 6 bytes in code, 4 in data and 2 in a narrow section.
const Family kTalve{"talve", elfgen::kMachineTalve, 48, 32, 16};
// All widths are 8 bits here, so the narrow section is just one more byte-wide section.
const Family kOstrel{"ostrel", elfgen::kMachineOstrel, 8, 8, 8};

// The layout of the samples: .text, .data, .bss, .comment, .symtab,
// .strtab, with global main/init/counter/table and a local buffer.
struct Sample {
  // Section numbers as the builder returned them, used for links, relocation targets and symbol
  // sections.
  std::uint32_t text, data, bss, symtab;
  // Symbol numbers for use in relocation entries. They hold only for the builder that build_sample
  // filled.
  std::uint32_t buffer, main_sym, init_sym, counter, table;
};

// Adds the sections and symbols in a fixed order and returns their numbers. Addresses count units,
// not bytes: .data holds 16 units from 0x100, so .bss follows at 0x110 whatever the width. Callers
// add their own sections and relocations afterwards.
Sample build_sample(ElfBuilder& elf, const Family& f) {
  Sample s{};
  const std::uint32_t code_unit = static_cast<std::uint32_t>(f.code_bits / 8);
  const std::uint32_t data_unit = static_cast<std::uint32_t>(f.data_bits / 8);
  s.text = elf.add_progbits(".text", pattern(32 * code_unit, 1), f.code_bits, kAlloc | kExec, 4, 0);
  s.data =
      elf.add_progbits(".data", pattern(16 * data_unit, 2), f.data_bits, kAlloc | kWrite, 4, 0x100);
  s.bss = elf.add_nobits(".bss", 16 * data_unit, f.data_bits, 8);
  // add_nobits takes no address, so it is set once the section exists.
  elf.section(s.bss).addr = 0x110;
  elf.add_progbits(".comment", {'s', 'e', 'e', 'd', 0}, 8, 0, 1);
  s.symtab = elf.add_symtab(0);
  const std::uint32_t strtab = elf.add_strtab();
  // The symbol table is added before its string table, so the link can only be filled in now.
  elf.section(s.symtab).link = strtab;
  const auto t = static_cast<std::uint16_t>(s.text);
  const auto d = static_cast<std::uint16_t>(s.data);
  const auto b = static_cast<std::uint16_t>(s.bss);
  // The local symbol goes in before the global ones, as ELF requires of a symbol table. Symbol
  // values are addresses, not offsets: 0x110 + 2 is the third unit of .bss.
  s.buffer = elf.add_symbol({"buffer", 0x110 + 2, 4, kLocalObject, b, std::nullopt});
  s.main_sym = elf.add_symbol({"main", 0, 8, kGlobalFunc, t, std::nullopt});
  s.init_sym = elf.add_symbol({"init", 8, 6, kGlobalFunc, t, std::nullopt});
  s.counter = elf.add_symbol({"counter", 0x100 + 2, 1, kGlobalObject, d, std::nullopt});
  s.table = elf.add_symbol({"table", 0x100 + 4, 4, kGlobalObject, d, std::nullopt});
  return s;
}

// The clean word-sized type of each family, used to close expressions.
std::uint32_t word_type(const Family& f, bool data_section) {
  // Ostrel code and data are equally wide, so one type serves both. For Talve the choice follows
  // the width of the section being relocated: 13 for 32-bit data, 12 for 48-bit code.
  if (f.machine == elfgen::kMachineOstrel) return 18;
  return data_section ? 13 : 12;
}

// Writes every ELF seed for one family in one byte order. Each block starts from a new builder, so
// a change made for one seed cannot reach the next. The tag, such as "talve-be", keeps the file
// names of the four calls apart.
void family_seeds(const Family& f, bool big) {
  const std::string tag = std::string(f.name) + (big ? "-be" : "-le");
  // As numbers these are 0x00, 0x01, 0x02, 0x7c and 0x83. They appear in the file names, as in
  // "talve-le-sample-7c".
  const std::vector<std::uint8_t> option_bytes{0, kExport, kAlign, kLowerSeverities | kRemarks,
                                               kExport | kAlign | kTrace};

  // The sample with a few clean relocations, behind each option byte.
  for (std::uint8_t flags : option_bytes) {
    ElfBuilder elf(f.machine, big);
    const Sample s = build_sample(elf, f);
    elf.add_rela(".rela.text", s.symtab, s.text,
                 {{3, word_type(f, false), s.init_sym, 0},
                  {5, word_type(f, false), s.main_sym, 0},
                  {9, word_type(f, false), s.counter, 0},
                  {11, word_type(f, false), s.table, 4},
                  {14, word_type(f, false), s.buffer, 0}});
    elf.add_rela(".rela.data", s.symtab, s.data,
                 {{1, word_type(f, true), s.main_sym, 0}, {3, word_type(f, true), s.table, 0}});
    char name[64];
    std::snprintf(name, sizeof name, "%s-sample-%02x", tag.c_str(), flags);
    // With kAlign alone the second byte 4 asks for an alignment of 1 << 4 = 16. The others get
    // 0x83, whose top bit makes fuzz_convert use the byte itself, 131, which is no power of two.
    // That matters only for the last option byte, the other one with kAlign set.
    write_elf(name, elf, flags, flags == kAlign ? 4 : 0x83);
  }

  // Every relocation type 0..63 at least once, in code and data, to each
  // kind of symbol (none, code, data, bss), with relative and far values.
  {
    ElfBuilder elf(f.machine, big);
    const Sample s = build_sample(elf, f);
    std::vector<Rela> code, data;
    // Index 0 is the null symbol, that is, no symbol. The loop below picks entries modulo 6, so
    // the divisor must match the length of this array.
    const std::uint32_t symbols[] = {0, s.main_sym, s.init_sym, s.counter, s.table, s.buffer};
    for (std::uint32_t type = 0; type < 64; ++type) {
      // Offsets wrap at the section's length in units, 32 here and 16 for data, so none falls
      // outside. Type 40, for example, gives offset 8, symbol index 40 % 6 = 4 (table) and addend
      // 32.
      code.push_back({type % 32, type, symbols[type % 6], static_cast<std::int32_t>(type) - 8});
      // The symbol index is one further on than in code, so each type meets two different symbols.
      data.push_back({type % 16, type, symbols[(type + 1) % 6], 0});
    }
    elf.add_rela(".rela.text", s.symtab, s.text, code);
    elf.add_rela(".rela.data", s.symtab, s.data, data);
    // One image goes out behind two option bytes, so the same relocations run with lm0052 to
    // lm0055 lowered and with their default severities.
    write_elf(tag + "-all-types", elf, kLowerSeverities);
    write_elf(tag + "-all-types-strict", elf, 0);
  }

  // A narrow (third-width) section relocated against the others.
  {
    ElfBuilder elf(f.machine, big);
    const Sample s = build_sample(elf, f);
    // The 32 bytes are 16 units for Talve and 32 for Ostrel. Both leave room for the offsets 0 to
    // 11 used below, and 0x200 lies clear of the sample's .bss, which ends at 0x120.
    const std::uint32_t narrow =
        elf.add_progbits(".narrow", pattern(32, 5), f.narrow_bits, kAlloc | kWrite, 2, 0x200);
    std::vector<Rela> entries;
    for (std::uint32_t type = 10; type < 22; ++type)
      entries.push_back({type - 10, type, type % 2 ? s.main_sym : s.counter, 1});
    elf.add_rela(".rela.narrow", s.symtab, narrow, entries);
    write_elf(tag + "-narrow", elf, kLowerSeverities);
  }

  // Relocation expressions: good runs and each broken shape.
  const std::uint32_t close = word_type(f, false);
  // Each entry is offset, type, symbol and addend. Types from 224 up act on a stack, and an
  // ordinary type such as close ends the run. In "expr-nested" the symbol, 10 and 3 are pushed,
  // 227 takes the two constants, and 226 adds its result to the symbol. Symbols are 0 here because
  // their numbers are known only once a sample is built.
  const std::vector<std::pair<const char*, std::vector<Rela>>> expressions = {
      {"expr-add", {{0, 224, 0, 0}, {0, 225, 0, 8}, {0, 226, 0, 0}, {4, close, 0, 0}}},
      {"expr-sub", {{0, 224, 0, 0}, {0, 225, 0, 8}, {0, 227, 0, 0}, {6, close, 0, 0}}},
      {"expr-nested",
       {{0, 224, 0, 0},
        {0, 225, 0, 10},
        {0, 225, 0, 3},
        {0, 227, 0, 0},
        {0, 226, 0, 0},
        {8, close, 0, 0}}},
      {"expr-symbol-only", {{0, 224, 0, 0}, {10, close, 0, 0}}},
      {"expr-no-operands", {{0, 224, 0, 0}, {0, 226, 0, 0}, {2, close, 0, 0}}},
      {"expr-left-over", {{0, 224, 0, 0}, {0, 225, 0, 1}, {2, close, 0, 0}}},
      {"expr-two-symbols", {{0, 224, 0, 0}, {0, 224, 0, 0}, {2, close, 0, 0}}},
      {"expr-unsupported", {{0, 224, 0, 0}, {0, 228, 0, 0}, {2, close, 0, 0}}},
      {"expr-close-247", {{0, 224, 0, 0}, {2, 247, 0, 0}}},
      {"expr-unclosed", {{0, 224, 0, 0}, {0, 225, 0, 1}}},
      {"expr-then-direct",
       {{0, 224, 0, 0},
        {12, close, 0, 0},
        {14, close, 0, 0},
        {0, 224, 0, 0},
        {0, 225, 0, 2},
        {0, 226, 0, 0},
        {16, 5, 0, 0}}},
  };
  for (const auto& [name, entries] : expressions) {
    ElfBuilder elf(f.machine, big);
    const Sample s = build_sample(elf, f);
    // A copy, because the shared list must not be changed. A 224 starts a run when it is first or
    // follows a type below 224. So "expr-then-direct" gets the symbol at entries 0 and 3, while in
    // "expr-two-symbols" the second 224 follows another and keeps symbol 0.
    std::vector<Rela> list = entries;
    // The first entry of each run names a symbol; the rest keep 0.
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].type == 224 && (i == 0 || list[i - 1].type < 224)) list[i].symbol = s.counter;
    elf.add_rela(".rela.text", s.symtab, s.text, list);
    write_elf(tag + "-" + name, elf);
  }
  {
    // A full stack: 224 and 30 pushes, then one push too many.
    ElfBuilder elf(f.machine, big);
    const Sample s = build_sample(elf, f);
    std::vector<Rela> list{{0, 224, s.main_sym, 0}};
    // The symbol and these 31 constants make 32 pushes in a row, with no operator between them to
    // take anything off the stack.
    for (int i = 0; i < 31; ++i) list.push_back({0, 225, 0, i});
    list.push_back({2, close, 0, 0});
    elf.add_rela(".rela.text", s.symtab, s.text, list);
    write_elf(tag + "-expr-stack-full", elf);
  }

  // Exports: global symbols of every section, requested by name.
  {
    ElfBuilder elf(f.machine, big);
    const Sample s = build_sample(elf, f);
    (void)s;
    // The names are not listed here: with kExport set, fuzz_convert picks up to four of them out
    // of the image itself.
    write_elf(tag + "-exports", elf, kExport);
  }

  // NOBITS and odd section types: notes, a dynamic table, processor types,
  // a non-allocated program section, an empty section, a huge alignment.
  {
    ElfBuilder elf(f.machine, big);
    const Sample s = build_sample(elf, f);
    elf.add_section(plain_section(".note", 7, 0, 0, pattern(24, 6)));
    // Its 16 bytes make two entries of the entry size 8 set below.
    Section dynamic = plain_section(".dynamic", 6, kAlloc | kWrite, 0x300, pattern(16, 7));
    dynamic.entsize = 8;
    elf.add_section(dynamic);
    // 0x70000001 lies in the range that ELF reserves for processor-specific section types.
    elf.add_section(plain_section(".proc", 0x70000001, kAlloc, 0x400, pattern(12, 8)));
    elf.add_progbits(".debug", pattern(20, 9), 8, 0, 1);
    elf.add_progbits(".empty", {}, f.data_bits, kAlloc, 4, 0x500);
    // The address 0x10000 equals the alignment of 65536, so the section is correctly placed
    // although it holds just 8 units.
    elf.add_progbits(".big", pattern(8 * static_cast<std::size_t>(f.data_bits / 8), 10),
                     f.data_bits, kAlloc | kWrite, 65536, 0x10000);
    elf.add_nobits(".bss2", 0x1000, f.data_bits, 16);
    elf.add_rela(".rela.text", s.symtab, s.text, {{1, word_type(f, false), s.counter, 0}});
    // The second byte 5 asks for an alignment of 1 << 5 = 32.
    write_elf(tag + "-odd-sections", elf, kExport | kAlign, 5);
  }

  // Many sections, symbols and relocations, in the manner of the size mode.
  {
    ElfBuilder elf(f.machine, big);
    constexpr std::uint32_t kSections = 12;
    // Section numbers by k, kept because the symbols and relocation sections added later refer to
    // them.
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t k = 0; k < kSections; ++k) {
      const bool code = k % 2 == 0;
      const int bits = code ? f.code_bits : f.data_bits;
      numbers.push_back(elf.add_progbits((code ? ".text." : ".data.") + std::to_string(k),
                                         pattern(8 * static_cast<std::size_t>(bits / 8), k), bits,
                                         code ? (kAlloc | kExec) : (kAlloc | kWrite), 4, 0));
    }
    const std::uint32_t symtab = elf.add_symtab(0);
    const std::uint32_t strtab = elf.add_strtab();
    elf.section(symtab).link = strtab;
    // Two symbols land in each of the 12 sections. The value i % 8 stays within the section's 8
    // units: sym13 goes to section k = 1 with value 5.
    for (std::uint32_t i = 0; i < 24; ++i) {
      const std::uint32_t k = i % kSections;
      elf.add_symbol({"sym" + std::to_string(i), i % 8, 1, k % 2 ? kGlobalObject : kGlobalFunc,
                      static_cast<std::uint16_t>(numbers[k]), std::nullopt});
    }
    // Adding 1 skips the null symbol and keeps the number within 1 to 24. As 7 and 24 share no
    // factor, the six entries of a section name six different symbols: k = 3 gives 4, 11, 18, 1, 8
    // and 15.
    for (std::uint32_t k = 0; k < kSections; ++k) {
      std::vector<Rela> list;
      for (std::uint32_t j = 0; j < 6; ++j)
        list.push_back({j, word_type(f, k % 2 == 1), 1 + (j * 7 + k) % 24, 0});
      elf.add_rela(".rela" + std::string(k % 2 ? ".data." : ".text.") + std::to_string(k), symtab,
                   numbers[k], list);
    }
    write_elf(tag + "-sized", elf, kExport);
  }

  // Broken headers and tables, one fault each.
  const std::vector<std::pair<const char*, std::function<void(ElfBuilder&, const Sample&)>>>
      broken = {
          {"bad-type", [](ElfBuilder& e, const Sample&) { e.header().e_type = 1; }},
          {"bad-shoff", [](ElfBuilder& e, const Sample&) { e.header().e_shoff = 0xfffff0; }},
          {"bad-shstrndx", [](ElfBuilder& e, const Sample&) { e.header().e_shstrndx = 200; }},
          {"bad-name", [](ElfBuilder& e, const Sample& s) { e.section(s.data).sh_name = 0xffff; }},
          {"bad-link", [](ElfBuilder& e, const Sample& s) { e.section(s.symtab).sh_link = 99; }},
          {"bad-size",
           [](ElfBuilder& e, const Sample& s) { e.section(s.text).sh_size = 0x7fffffff; }},
          {"bad-entsize",
           [](ElfBuilder& e, const Sample& s) { e.section(s.symtab).sh_entsize = 3; }},
          {"bad-symbol-name",
           [](ElfBuilder& e, const Sample& s) {
             // The last field sets the name's string table offset directly, here far beyond the
             // end of that table.
             e.add_symbol({"far", 0, 0, kGlobalFunc, static_cast<std::uint16_t>(s.text), 0xfffff});
           }},
          {"bad-symbol-section",
           [](ElfBuilder& e, const Sample&) {
             // The sample has far fewer than 77 sections, so this symbol's section does not exist.
             e.add_symbol({"lost", 0, 0, kGlobalFunc, 77, std::nullopt});
           }},
      };
  for (const auto& [name, breaker] : broken) {
    ElfBuilder elf(f.machine, big);
    const Sample s = build_sample(elf, f);
    elf.add_rela(".rela.text", s.symtab, s.text,
                 {{3, word_type(f, false), s.init_sym, 0}, {9, word_type(f, false), s.counter, 0}});
    // The fault goes in after the sample and its relocations are complete, and before write_elf
    // builds the image. A change made after that would not reach the file.
    breaker(elf, s);
    // kExport makes fuzz_convert resolve exports as well, so the broken tables are also met along
    // that path.
    write_elf(tag + "-" + name, elf, kExport);
  }

  // A relocation section pointing at a missing section and symbol.
  {
    ElfBuilder elf(f.machine, big);
    const Sample s = build_sample(elf, f);
    const std::uint32_t rela =
        elf.add_rela(".rela.lost", s.symtab, s.text, {{0, word_type(f, false), 40, 0}});
    // sh_info names the section the relocations apply to. This replaces the valid number passed to
    // add_rela, and symbol 40 likewise exceeds the sample's few symbols.
    elf.section(rela).sh_info = 60;
    write_elf(tag + "-rela-lost", elf);
  }
}

// Joins the texts with single NUL bytes and puts none at the end, which is how the option and path
// targets split their input. An empty text in the middle shows up as two NULs in a row; an empty
// last one would be dropped by fuzz_options but kept by fuzz_paths.
Bytes text_seed(std::initializer_list<const char*> arguments) {
  Bytes bytes;
  bool first = true;
  for (const char* argument : arguments) {
    if (!first) bytes.push_back(0);
    first = false;
    for (const char* p = argument; *p; ++p) bytes.push_back(static_cast<std::uint8_t>(*p));
  }
  return bytes;
}

// Mixes joined and separate option values, unknown options, options that end the line without
// their value, and odd alignments. 4294967296 is 2 to the power 32, one more than 32 unsigned bits
// can hold.
void option_seeds() {
  const std::vector<Bytes> seeds = {
      text_seed({"-e", "main", "-e", "table", "-a", ".text=8", "input.elf"}),
      text_seed({"-a.data=16", "-einit", "-o", "out.dyn", "-r", "-t", "x"}),
      text_seed({"-S", "lm0052", "-R", "0053", "-W", "lm0054", "-E", "0055", "f"}),
      text_seed({"-Slm0001", "-R57", "-Wlm9999", "-E", "abc"}),
      text_seed({"-h", "-v", "-h", "-!"}),
      text_seed({"-l"}),
      text_seed({"-x", "-hh", "-a", "-e"}),
      text_seed({"-a", "=4", "-a", "x=", "-a", "x=3", "-a", "x=4294967296", "-a", "y=0x10"}),
      text_seed({"-e", "", "-e", "a", "-e", "a"}),
      text_seed({"-", "-e", "late"}),
      text_seed({"-o"}),
  };
  // The number is the position in the list, so a seed inserted in the middle renames all those
  // after it.
  int n = 0;
  for (const Bytes& seed : seeds)
    write_seed("fuzz_options", "options-" + std::to_string(n++), seed);
}

// One byte followed by a text seed.
Bytes operator+(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Byte 5 is binary 101: Windows style and a width of 2 + 1 = 3, so its four texts are joined as
// three and then one. Byte 6 is binary 110: posix style and width 4, so its four texts make one
// join. Bytes 0 and 1 join each text by itself.
void path_seeds() {
  // Byte 0: bit 0 the Windows style, bits 1-2 the join width less one.
  const std::vector<Bytes> seeds = {
      Bytes{0} + text_seed({"/usr//lib/../x/./y/"}),
      Bytes{1} + text_seed({"D:/tools//dsp/"}),
      Bytes{1} + text_seed({"\\\\d\\work"}),
      Bytes{1} + text_seed({"\\\\\\x"}),
      Bytes{1} + text_seed({"/DEV/FS/d"}),
      Bytes{1} + text_seed({"\\CygDrive\\e\\"}),
      Bytes{1} + text_seed({"d:\\a\\..\\..\\b", "d:x\\y", "\\..", ".\\..", "a/b/./e/"}),
      Bytes{0} + text_seed({"a/../../b", "x/../y", "./..", "/..", "//server/share/x"}),
      Bytes{5} + text_seed({"D:\\tc\\bin", ".", "System", "libelf.dll"}),
      Bytes{2} + text_seed({"dir/", "f", "", "b"}),
      Bytes{3} + text_seed({"d:", "x", "D:\\tc\\bin\\tool.exe", "D:tool.exe"}),
      Bytes{6} + text_seed({"/opt/kel", "System", "libelf.so", "/"}),
  };
  int n = 0;
  for (const Bytes& seed : seeds) write_seed("fuzz_paths", "paths-" + std::to_string(n++), seed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds CORPUS_DIR\n");
    return 2;
  }
  corpus_dir = argv[1];
  // Two families in two byte orders make four rounds of ELF seeds.
  for (const Family* f : {&kTalve, &kOstrel}) {
    family_seeds(*f, false);
    family_seeds(*f, true);
  }
  option_seeds();
  path_seeds();
  std::printf("make_seeds: %d seeds in %s\n", written, corpus_dir.c_str());
  // Status 1 means at least one seed is missing or incomplete, though the rest were still
  // attempted; wrong usage gives 2.
  return failed ? 1 : 0;
}
