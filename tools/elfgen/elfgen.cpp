// elfgen: writes ELF32 input files for lodmake, either one of the small
// sample modules or a file of chosen size for measurements.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/tables/expr_relocs.h"
#include "elf_writer.h"
#include "ostrel/ostrel_tables.h"
#include "talve/talve_tables.h"

namespace {

using elfgen::ElfBuilder;
using elfgen::Rela;

// Turns command line options into one ELF32 file. main() reads and cross-checks the options, picks
// a builder function for a preset, for one entry of each relocation type or for a requested size,
// and lets ElfBuilder encode and write the result. The builders work in the same order: program
// sections, symbol table, string table, the link between those two, symbols, and last the
// relocations, which need the numbers returned by the earlier steps. Contents come from a fixed
// arithmetic sequence, so equal options give equal files.
constexpr std::uint32_t kAlloc = 0x2;
constexpr std::uint32_t kWrite = 0x1;
constexpr std::uint32_t kExec = 0x4;
// Symbol info bytes: the high four bits are the binding (1 global, 0 local), the low four the type
// (2 function, 1 object).
constexpr std::uint8_t kGlobalFunc = 0x12;
constexpr std::uint8_t kGlobalObject = 0x11;
constexpr std::uint8_t kLocalFunc = 0x02;
constexpr std::uint8_t kLocalObject = 0x01;

// Relocation types that lodmake converts without any report.
constexpr std::uint32_t kTalveAbs24 = 11;   // reach 0..16777215
constexpr std::uint32_t kTalveAbs32 = 12;   // from a 48-bit section, no range
constexpr std::uint32_t kTalveWord32 = 13;  // from a 32- or 16-bit section, no range
constexpr std::uint32_t kOstrelAbs16 = 5;   // reach 0..65535, bias 2
constexpr std::uint32_t kOstrelAbs16b = 6;  // same kind as 5
constexpr std::uint32_t kOstrelWord = 18;   // no range, no report

constexpr std::uint64_t kMaxSections = 30000;  // with their RELA sections, below 0xff00
// The largest contents, relocations (50000000 * 12 bytes) and symbols (10000000 * 16 bytes plus
// names) add up to about 2 GB, below the 4 GiB at which ElfBuilder::build() throws.
constexpr std::uint64_t kMaxContentBytes = 1ull << 30;
constexpr std::uint64_t kMaxRelocs = 50000000;
// Must stay below 2^24, since a relocation entry has 24 bits for its symbol index.
constexpr std::uint64_t kMaxSymbols = 10000000;

// Repeats values defined elsewhere: the defaults of SizedOptions, kLinkedSections (254) and the
// machine numbers. Change them together.
const char kUsage[] =
    "usage: elfgen --preset NAME [--big-endian] OUT\n"
    "       elfgen --family talve|ostrel [--sections N] [--symbols N] [--relocs N]\n"
    "              [--content-bytes N] [--exports-symbols] [--big-endian] OUT\n"
    "       elfgen --family talve|ostrel --every-type [--big-endian] OUT\n"
    "       elfgen --list-presets | --help\n"
    "\n"
    "Writes an ELF32 file of type DYNAMIC that lodmake converts without reports.\n"
    "\n"
    "  --preset NAME       one of the sample modules (see --list-presets): .text,\n"
    "                      .data, .bss, .comment, .symtab, .strtab and .rela.text,\n"
    "                      with the global symbols main, init, counter and table\n"
    "  --family F          talve (machine 133) or ostrel (machine 106): a file made\n"
    "                      to measure, shaped by the options below\n"
    "  --sections N        allocated program sections (default 4), alternately code\n"
    "                      .text.K and data .data.K; TALVE code has 48-bit units and\n"
    "                      TALVE data 32-bit units, Ostrel units are bytes; symbols\n"
    "                      and relocations use the first 254 sections only (module\n"
    "                      records name sections in one byte)\n"
    "  --symbols N         symbols sym0 .. sym<N-1> (default 16), spread round-robin\n"
    "                      over the sections, each valued inside its section:\n"
    "                      functions in code sections, objects in data sections\n"
    "  --relocs N          relocation entries (default 64), spread round-robin over\n"
    "                      the sections, one .rela<name> per section with entries;\n"
    "                      absolute types without a range (TALVE 12 in code, 13 in\n"
    "                      data; Ostrel 18), symbols spread over the whole table\n"
    "  --content-bytes N   total bytes of section contents (default 1024), shared\n"
    "                      evenly; every section holds at least one unit and whole\n"
    "                      units only\n"
    "  --exports-symbols   make the symbols global, so that -e symK exports them;\n"
    "                      without it they are local and -e refuses them\n"
    "  --every-type        instead of the sizes above: one relocation entry for each\n"
    "                      row of the family's relocation map (every type with every\n"
    "                      pair of unit widths it is listed for), each type that only\n"
    "                      closes an expression inside one, and one expression using\n"
    "                      every operator; lodmake converts it with warnings only\n"
    "  --big-endian        write the file in big-endian byte order (default little)\n"
    "  --list-presets      print the preset names\n"
    "  --help              print this text\n"
    "\n"
    "Numbers are decimal, or hexadecimal with 0x. Exit status 0 after writing OUT,\n"
    "1 when OUT cannot be written, 2 after a usage error.\n";

// The build function receives an empty builder that already has its machine and byte order, and
// adds everything else.
struct Preset {
  const char* name;
  const char* description;
  void (*build)(ElfBuilder&);
};

// Fills the bytes from a linear congruential sequence in wrapping 32-bit arithmetic, so size and
// seed alone decide them. The top byte of each state is used because the low bits of such a
// sequence repeat after short periods. Seed 0 starts from x = 1, whose next state is 0x41c67ea6,
// so the first byte is 0x41.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// Copies the terminating NUL as well: the 19 characters of "elfgen talve sample" become 20 bytes.
std::vector<std::uint8_t> text_bytes(const char* text) {
  const std::size_t length = std::strlen(text);
  return std::vector<std::uint8_t>(text, text + length + 1);
}

// TALVE: 48-bit code, 32-bit data. Offsets, values and addresses count the
// units of their section.
void build_talve_sample(ElfBuilder& elf) {
  // Sizes are passed in bytes, while addresses and symbol values count units: 16 * 6 bytes make 16
  // units of 48 bits.
  const std::uint32_t text =
      elf.add_progbits(".text", pattern(16 * 6, 1), 48, kAlloc | kExec, 4, 0);
  const std::uint32_t data =
      elf.add_progbits(".data", pattern(8 * 4, 2), 32, kAlloc | kWrite, 4, 0x100);
  const std::uint32_t bss = elf.add_nobits(".bss", 16 * 4, 32, 4);
  // add_nobits() takes no address, so it is set here. The 8 units of .data start at 0x100, which
  // puts .bss right behind them at 0x108.
  elf.section(bss).addr = 0x108;
  elf.add_progbits(".comment", text_bytes("elfgen talve sample"), 8, 0, 1);
  // The string table comes after the symbol table and has no number yet, so the link starts as 0
  // and is filled in two lines below.
  const std::uint32_t symtab = elf.add_symtab(0);
  const std::uint32_t strtab = elf.add_strtab();
  elf.section(symtab).link = strtab;

  const std::uint16_t t = static_cast<std::uint16_t>(text);
  const std::uint16_t d = static_cast<std::uint16_t>(data);
  const std::uint16_t b = static_cast<std::uint16_t>(bss);
  // The only local symbol goes first, as the symbol table's sh_info requires. It therefore has
  // index 1, which the constant buffer below repeats; a symbol added before it would make that
  // constant point to the wrong entry.
  elf.add_symbol({"buffer", 0x108 + 4, 8, kLocalObject, b, std::nullopt});
  const std::uint32_t main_sym = elf.add_symbol({"main", 0, 8, kGlobalFunc, t, std::nullopt});
  const std::uint32_t init_sym = elf.add_symbol({"init", 8, 6, kGlobalFunc, t, std::nullopt});
  const std::uint32_t counter =
      elf.add_symbol({"counter", 0x100 + 2, 1, kGlobalObject, d, std::nullopt});
  const std::uint32_t table =
      elf.add_symbol({"table", 0x100 + 4, 4, kGlobalObject, d, std::nullopt});
  const std::uint32_t buffer = 1;

  // In the 16-unit .text: call init (24-bit, reach 16 - 3 + 8 = 21 and
  // 3 - 8 + 16 = 11), addresses of main, counter, table and buffer.
  elf.add_rela(".rela.text", symtab, text,
               {{3, kTalveAbs24, init_sym, 0},
                {5, kTalveAbs32, main_sym, 0},
                {9, kTalveAbs32, counter, 0},
                {11, kTalveAbs32, table, 0},
                {14, kTalveAbs32, buffer, 0}});
}

// Ostrel: byte units; .data follows .text in the address space.
void build_ostrel_sample(ElfBuilder& elf) {
  // The sections touch each other: .text covers 0 to 0x3f, .data 0x40 to 0x5f, and .bss starts at
  // 0x60, a multiple of its alignment 8. Moving one means adjusting the symbol values below, which
  // include the section address.
  const std::uint32_t text = elf.add_progbits(".text", pattern(64, 3), 8, kAlloc | kExec, 4, 0);
  const std::uint32_t data = elf.add_progbits(".data", pattern(32, 4), 8, kAlloc | kWrite, 4, 0x40);
  const std::uint32_t bss = elf.add_nobits(".bss", 128, 8, 8);
  elf.section(bss).addr = 0x60;
  elf.add_progbits(".comment", text_bytes("elfgen ostrel sample"), 8, 0, 1);
  const std::uint32_t symtab = elf.add_symtab(0);
  const std::uint32_t strtab = elf.add_strtab();
  elf.section(symtab).link = strtab;

  const std::uint16_t t = static_cast<std::uint16_t>(text);
  const std::uint16_t d = static_cast<std::uint16_t>(data);
  const std::uint16_t b = static_cast<std::uint16_t>(bss);
  // Local, so it has to come before the global symbols; its index 1 is repeated in the constant
  // buffer below.
  elf.add_symbol({"buffer", 0x60 + 16, 64, kLocalObject, b, std::nullopt});
  const std::uint32_t main_sym = elf.add_symbol({"main", 0, 16, kGlobalFunc, t, std::nullopt});
  const std::uint32_t init_sym = elf.add_symbol({"init", 16, 24, kGlobalFunc, t, std::nullopt});
  const std::uint32_t counter =
      elf.add_symbol({"counter", 0x40 + 4, 4, kGlobalObject, d, std::nullopt});
  const std::uint32_t table =
      elf.add_symbol({"table", 0x40 + 8, 16, kGlobalObject, d, std::nullopt});
  const std::uint32_t buffer = 1;

  // Type 5 at 10 to init: reaches 64 - 10 + 16 = 70 and 10 - 16 + 64 = 58.
  // Type 6 at 20 to counter: reaches 64 - 20 + 4 = 48 and 20 - 4 + 32 = 48.
  elf.add_rela(".rela.text", symtab, text,
               {{10, kOstrelAbs16, init_sym, 0},
                {20, kOstrelAbs16b, counter, 0},
                {28, kOstrelWord, main_sym, 0},
                {36, kOstrelWord, table, 0},
                {44, kOstrelWord, buffer, 0}});
}

// A new preset also needs its machine chosen in main(), which compares the name with
// "talve-sample" and gives any other preset the Ostrel machine.
const Preset kPresets[] = {
    {"talve-sample", "TALVE (machine 133) module: 48-bit .text, 32-bit .data and .bss",
     build_talve_sample},
    {"ostrel-sample", "Ostrel (machine 106) module: byte-addressed .text, .data and .bss",
     build_ostrel_sample},
};

// main() parses numbers straight into these fields, so an option that is not given keeps the
// default shown here.
struct SizedOptions {
  bool talve = true;
  std::uint64_t sections = 4;
  std::uint64_t symbols = 16;
  std::uint64_t relocs = 64;
  std::uint64_t content_bytes = 1024;
  bool global_symbols = false;
};

// A file of the requested size. Every relocation is absolute without a
// range, so it converts cleanly wherever its symbol lies.
// Sections that symbols and relocations may use: ordinals 0 to 253 leave
// 254 and 255 for the two export sections.
constexpr std::uint32_t kLinkedSections = 254;

void build_sized(ElfBuilder& elf, const SizedOptions& o) {
  // Without sections there are no symbols or relocations either (the
  // option parser refuses them), only the two tables.
  const std::uint32_t n = static_cast<std::uint32_t>(o.sections);
  // Parallel arrays indexed by section ordinal k. The number in numbers[k] is the ELF section
  // number, which is what symbols and relocation sections must refer to.
  std::vector<std::uint32_t> unit_bytes(n), units(n), numbers(n);
  std::vector<std::string> names(n);
  // The split is rounded down twice, to an even share and then to whole units. With the defaults
  // each of 4 sections gets 256 bytes: TALVE code holds 256 / 6 = 42 units, or 252 bytes, and data
  // 256 / 4 = 64 units, or 256 bytes, 1016 bytes in total.
  const std::uint64_t share = n == 0 ? 0 : o.content_bytes / n;
  for (std::uint32_t k = 0; k < n; ++k) {
    const bool code = k % 2 == 0;
    const int bits = o.talve ? (code ? 48 : 32) : 8;
    unit_bytes[k] = static_cast<std::uint32_t>(bits / 8);
    std::uint64_t count = share / unit_bytes[k];
    // At least one unit, also because units[k] is a divisor for symbol values and relocation
    // offsets below. Small requests can therefore produce more bytes than asked for.
    if (count == 0) count = 1;
    units[k] = static_cast<std::uint32_t>(count);
    const std::uint32_t flags = code ? (kAlloc | kExec) : (kAlloc | kWrite);
    names[k] = (code ? ".text." : ".data.") + std::to_string(k);
    numbers[k] = elf.add_progbits(
        names[k], pattern(static_cast<std::size_t>(count) * unit_bytes[k], k), bits, flags, 4, 0);
  }

  const std::uint32_t symtab = elf.add_symtab(0);
  const std::uint32_t strtab = elf.add_strtab();
  elf.section(symtab).link = strtab;

  // A module's relocation records name sections by one-byte ordinals, so
  // symbols and relocations stay within the first sections; the others only
  // hold contents.
  const std::uint32_t linked = std::min<std::uint32_t>(n, kLinkedSections);
  // Both loops below divide by linked, so a file without sections ends here, with its two tables
  // already in place.
  if (linked == 0) return;
  // The remainder picks the section and the quotient the position in it: with 4 sections, symbol 9
  // goes to section 1 at unit 2. The quotient wraps at the section's size, so symbols may share a
  // value. All symbols have the same binding, so their order needs no care for sh_info.
  for (std::uint64_t i = 0; i < o.symbols; ++i) {
    const std::uint32_t k = static_cast<std::uint32_t>(i % linked);
    const bool code = k % 2 == 0;
    const std::uint8_t info = o.global_symbols ? (code ? kGlobalFunc : kGlobalObject)
                                               : (code ? kLocalFunc : kLocalObject);
    const std::uint32_t value = static_cast<std::uint32_t>((i / linked) % units[k]);
    elf.add_symbol({"sym" + std::to_string(i), value, 1, info,
                    static_cast<std::uint16_t>(numbers[k]), std::nullopt});
  }

  if (o.relocs == 0) return;
  // Entries are collected per section first, because add_rela() takes the complete list for one
  // target.
  std::vector<std::vector<Rela>> per_section(linked);
  // One more than the rounded-down share, so no list has to grow: 10 entries over 4 sections
  // reserve 3 each, and the fullest list holds 3.
  const std::uint64_t per = o.relocs / linked + 1;
  for (auto& list : per_section) list.reserve(static_cast<std::size_t>(per));
  for (std::uint64_t j = 0; j < o.relocs; ++j) {
    const std::uint32_t k = static_cast<std::uint32_t>(j % linked);
    Rela r;
    // Offsets wrap like symbol values, so entries can share a place: in a section of 42 units with
    // 4 sections linked, entries 0 and 168 both land on unit 0.
    r.offset = static_cast<std::uint32_t>((j / linked) % units[k]);
    // Even ordinals are code and odd ones data, as in the section loop above. The type has to
    // match, since the two TALVE types are meant for different unit widths.
    r.type = o.talve ? (k % 2 == 0 ? kTalveAbs32 : kTalveWord32) : kOstrelWord;
    // A stride prime to most counts scatters the symbols over the table.
    r.symbol = o.symbols == 0 ? 0 : static_cast<std::uint32_t>(1 + (j * 7919) % o.symbols);
    // Symbol indices start at 1, after the null symbol. With 16 symbols, entry 0 refers to index
    // 1, entry 1 to 1 + 7919 % 16 = 16 and entry 2 to 15.
    per_section[k].push_back(r);
  }
  for (std::uint32_t k = 0; k < linked; ++k) {
    // With fewer entries than sections some lists stay empty, and those sections get no .rela
    // section.
    if (per_section[k].empty()) continue;
    elf.add_rela(".rela" + names[k], symtab, numbers[k], per_section[k]);
    // add_rela() has already encoded the list, so it can go. Swapping with an empty vector gives
    // the memory back, which clear() would not, and keeps large runs from holding both forms of
    // every section's entries.
    std::vector<Rela>().swap(per_section[k]);
  }
}

// One entry per map row of the family, each type that only closes an
// expression inside one, and an expression that uses every operator. Each
// unit width the map names gets a section of four units with a symbol at
// its start; entries sit at unit 2 of their section and refer to the
// symbol of the target's width, so that every reach is small.
void build_every_type(ElfBuilder& elf, std::span<const MapRow> map,
                      std::span<const RelocTypeRow> types, std::uint32_t closing_type) {
  // Distinct unit widths in the order the map first names them. The position in this list is the
  // common index of numbers, symbols and entries below, and index 0 also hosts the expressions. A
  // row that accepts any unit is given 8-bit units.
  std::vector<int> widths;
  for (const MapRow& row : map) {
    if (row.elf_type == 0) continue;  // no type: the row of kind 0
    for (const std::int32_t bits : {row.section_bits, row.target_bits}) {
      const int width = bits == kAnyUnits ? 8 : bits;
      if (std::find(widths.begin(), widths.end(), width) == widths.end()) widths.push_back(width);
    }
  }
  std::vector<std::uint32_t> numbers;
  for (std::size_t k = 0; k < widths.size(); ++k) {
    // Four units in bytes: 24 for width 48, 4 for width 8.
    const auto bytes = static_cast<std::size_t>(4 * widths[k] / 8);
    numbers.push_back(elf.add_progbits(".u" + std::to_string(widths[k]),
                                       pattern(bytes, static_cast<std::uint32_t>(k)), widths[k],
                                       kAlloc | kExec, 4, 0));
  }
  const std::uint32_t symtab = elf.add_symtab(0);
  const std::uint32_t strtab = elf.add_strtab();
  elf.section(symtab).link = strtab;
  std::vector<std::uint32_t> symbols;
  for (std::size_t k = 0; k < widths.size(); ++k) {
    symbols.push_back(elf.add_symbol({"at" + std::to_string(widths[k]), 0, 1, kGlobalFunc,
                                      static_cast<std::uint16_t>(numbers[k]), std::nullopt}));
  }
  // Finds the index of a width, with the same replacement of kAnyUnits as in the collecting loop.
  // It must be asked only for widths collected there; another one would give widths.size(), which
  // is past the end of symbols and entries.
  const auto slot = [&](std::int32_t bits) {
    const int width = bits == kAnyUnits ? 8 : bits;
    return static_cast<std::size_t>(std::find(widths.begin(), widths.end(), width) -
                                    widths.begin());
  };

  constexpr std::uint32_t kPlace = 2;
  std::vector<std::vector<Rela>> entries(widths.size());
  // Looks the type up in the type table, because a map row alone does not tell whether its type
  // can stand by itself or only closes an expression.
  const auto direct = [&](std::int32_t elf_type) {
    return std::any_of(types.begin(), types.end(), [&](const RelocTypeRow& type) {
      return type.elf_type == elf_type && type.handling == RelocHandling::Direct;
    });
  };
  for (const MapRow& row : map) {
    if (!direct(row.elf_type)) continue;  // the row of kind 0; closing-only types below
    // The entry goes to the section with the row's section width and names the symbol of its
    // target width, so each pair of widths in the map gets its own entry.
    entries[slot(row.section_bits)].push_back(
        {kPlace, static_cast<std::uint32_t>(row.elf_type), symbols[slot(row.target_bits)], 0});
  }
  for (const RelocTypeRow& type : types) {
    if (type.handling != RelocHandling::ClosesExpression) continue;
    // These four entries must stay together and in this order: the symbol and the constant 4 come
    // before the operator that adds them, and the closing type ends the expression, here the
    // symbol plus 4. A constant is carried in the addend, so its symbol index is 0.
    entries[0].insert(entries[0].end(),
                      {{kPlace, R_EXPR_PUSH_SYMBOL, symbols[0], 0},
                       {kPlace, R_EXPR_PUSH_CONSTANT, 0, 4},
                       {kPlace, R_EXPR_ADD, 0, 0},
                       {kPlace, static_cast<std::uint32_t>(type.elf_type), 0, 0}});
  }
  // The symbol less 1, plus 3, closed by a type of the first section's width.
  entries[0].insert(entries[0].end(), {{kPlace, R_EXPR_PUSH_SYMBOL, symbols[0], 0},
                                       {kPlace, R_EXPR_PUSH_CONSTANT, 0, 1},
                                       {kPlace, R_EXPR_SUBTRACT, 0, 0},
                                       {kPlace, R_EXPR_PUSH_CONSTANT, 0, 3},
                                       {kPlace, R_EXPR_ADD, 0, 0},
                                       {kPlace, closing_type, 0, 0}});
  for (std::size_t k = 0; k < widths.size(); ++k) {
    // A width that the map names only for targets has a section and a symbol but no entries of its
    // own.
    if (!entries[k].empty()) {
      elf.add_rela(".rela.u" + std::to_string(widths[k]), symtab, numbers[k], entries[k]);
    }
  }
}

// Accepts text only when all of it is one number within the limit, and leaves out untouched
// otherwise. The minus sign is refused up front because strtoull would take it and wrap the value
// around.
bool parse_number(const char* text, std::uint64_t limit, std::uint64_t& out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would make a
  // good number look bad.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  // The end pointer catches text without digits and text with a tail: "12k" stops at the k and is
  // refused, while "0x10" is read to its end and gives 16.
  if (errno != 0 || end == text || *end != '\0' || value > limit) return false;
  out = value;
  return true;
}

// One line: what is wrong, and where the options are described.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "elfgen: %s (elfgen --help lists the options)\n", message.c_str());
  // The exit status for a usage error, which main() returns directly.
  return 2;
}

}  // namespace

// All option checks come before anything is built, so a usage error creates no file and leaves an
// existing OUT as it was.
int main(int argc, char** argv) {
  std::optional<std::string> preset;
  std::optional<std::string> family;
  std::optional<std::string> out;
  SizedOptions sized;
  bool big_endian = false;
  bool sized_option = false;
  bool every_type = false;

  // Ties an option name to the field it fills and the largest value it takes. The targets point
  // into sized, which must therefore be declared before the table.
  struct NumberOption {
    const char* name;
    std::uint64_t* target;
    std::uint64_t limit;
  };
  const NumberOption numbers[] = {
      {"--sections", &sized.sections, kMaxSections},
      {"--symbols", &sized.symbols, kMaxSymbols},
      {"--relocs", &sized.relocs, kMaxRelocs},
      {"--content-bytes", &sized.content_bytes, kMaxContentBytes},
  };

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const NumberOption* number = nullptr;
    for (const NumberOption& option : numbers)
      if (arg == option.name) number = &option;

    // Takes effect as soon as it is reached: later arguments are not looked at, but an error in an
    // earlier one has already ended the program.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--list-presets") {
      for (const Preset& p : kPresets) std::printf("%-16s %s\n", p.name, p.description);
      return 0;
    } else if (number != nullptr) {
      if (i + 1 >= argc) return usage_error(arg + " needs a number");
      // The increment steps over the number so that the loop does not read it as an output name,
      // and leaves argv[i] at the rejected text for the message.
      if (!parse_number(argv[++i], number->limit, *number->target))
        return usage_error(arg + ": not a number up to " + std::to_string(number->limit) + ": " +
                           argv[i]);
      // Remembers that a size option was given at all. Comparing values with the defaults would
      // miss "--sections 4", which must still be refused together with --preset.
      sized_option = true;
    } else if (arg == "--preset" || arg == "--family") {
      // The next argument is taken as the name whatever it looks like, and a repeated option
      // replaces the earlier name; unknown names are refused after the loop.
      if (i + 1 >= argc) return usage_error(arg + " needs a name");
      (arg == "--preset" ? preset : family) = argv[++i];
    } else if (arg == "--every-type") {
      every_type = true;
    } else if (arg == "--exports-symbols") {
      sized.global_symbols = true;
      // Counts as a size option, because only build_sized() reads it.
      sized_option = true;
    } else if (arg == "--big-endian") {
      big_endian = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // A lone "-" ends up here too, so it cannot be used to mean standard output.
      return usage_error("unknown option " + arg);
    } else if (out) {
      return usage_error("more than one output file");
    } else {
      out = arg;
    }
  }

  if (!out) return usage_error("no output file");
  // The two are equal when both or neither were given, and both cases are errors.
  if (preset.has_value() == family.has_value())
    return usage_error("give exactly one of --preset and --family");
  if (preset && sized_option) return usage_error("size options go with --family, not --preset");
  if (every_type && (preset || sized_option))
    return usage_error("--every-type goes with --family alone");

  std::uint16_t machine = 0;
  const Preset* chosen = nullptr;
  if (preset) {
    for (const Preset& p : kPresets)
      if (*preset == p.name) chosen = &p;
    if (chosen == nullptr) return usage_error("unknown preset " + *preset);
    machine = std::strcmp(chosen->name, "talve-sample") == 0 ? elfgen::kMachineTalve
                                                             : elfgen::kMachineOstrel;
  } else {
    if (*family == "talve") {
      sized.talve = true;
      machine = elfgen::kMachineTalve;
    } else if (*family == "ostrel") {
      sized.talve = false;
      machine = elfgen::kMachineOstrel;
    } else {
      return usage_error("unknown family " + *family);
    }
    // The defaults count here: "--sections 0" alone is refused because 16 symbols and 64
    // relocations are still requested. It needs "--symbols 0 --relocs 0" beside it.
    if (sized.sections == 0 && (sized.symbols != 0 || sized.relocs != 0))
      return usage_error("symbols and relocations need at least one section");
  }

  // Covers building and writing, since ElfBuilder reports a file that is too large, and the
  // library a lack of memory, by exceptions. Both end with status 1.
  try {
    ElfBuilder elf(machine, big_endian);
    if (chosen != nullptr) {
      chosen->build(elf);
    } else if (every_type && sized.talve) {
      // The last argument closes the expression placed in the section of the width the map names
      // first. If the order of the map changes so that another width comes first, this type must
      // change with it.
      build_every_type(elf, talve_lists::map, talve_lists::types, R_TALVE_ABS32_W48);
    } else if (every_type) {
      build_every_type(elf, ostrel_lists::map, ostrel_lists::types, R_OSTREL_ABS32_A);
    } else {
      build_sized(elf, sized);
    }
    if (!elf.write(*out)) {
      std::fprintf(stderr, "elfgen: cannot write %s: %s\n", out->c_str(), std::strerror(errno));
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "elfgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
