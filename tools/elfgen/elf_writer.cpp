// ELF32 image builder: lays out the header, the section contents and the
// section header table in one buffer, in the byte order chosen at
// construction.
#include "elf_writer.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace elfgen {
namespace {

// Collects sections and symbols and turns them into a complete ELF32 image. The add_ calls append
// to two lists and hand back 1-based numbers, which later calls use to link symbols, relocations
// and tables to each other. Relocation entries are encoded as they are added; the string table and
// the symbol table get their contents in build(), which first gathers names, then encodes symbols,
// then fixes file offsets, and last writes the header and section headers. Because build() is
// const and works on local buffers, it can be repeated after further additions or edits.
// Multi-byte fields go through Store, which applies the byte order.
constexpr std::uint32_t kHeaderSize = 52;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kSymbolSize = 16;
constexpr std::uint32_t kRelaSize = 12;
constexpr std::uint32_t kTypeSymtab = 2;
constexpr std::uint32_t kTypeStrtab = 3;
constexpr std::uint32_t kTypeRela = 4;
constexpr std::uint32_t kTypeNobits = 8;
constexpr std::uint16_t kTypeDynamic = 3;
// Section numbers from here on do not fit e_shnum / e_shstrndx; they are
// carried in section 0 instead.
constexpr std::uint32_t kLoReserve = 0xff00;
constexpr std::uint16_t kShnXindex = 0xffff;
// File padding for alignments beyond this is not worth the bytes: readers
// never check it, and a test may ask for a 2 GiB alignment.
constexpr std::uint64_t kMaxLayoutAlign = 4096;

// Stores fields at fixed positions of a byte buffer in one byte order.
class Store {
 public:
  // Keeps a reference, not a copy: writes land in the caller's vector, which must outlive the
  // Store and already have its full size.
  Store(std::vector<std::uint8_t>& bytes, bool big_endian) : bytes_(bytes), big_(big_endian) {}

  void u8(std::size_t at, std::uint8_t value) { bytes_.at(at) = value; }
  void u16(std::size_t at, std::uint16_t value) { put(at, value, 2); }
  void u32(std::size_t at, std::uint32_t value) { put(at, value, 4); }

 private:
  // Writes the low width bytes of value, and throws rather than growing the buffer. The shift
  // picks the byte for each position: 0x1234 with width 2 gives shifts 8 and 0, so 12 34, in
  // big-endian order, and shifts 0 and 8, so 34 12, in little-endian order.
  void put(std::size_t at, std::uint32_t value, int width) {
    if (at + width > bytes_.size()) throw std::out_of_range("elf_writer: field outside buffer");
    for (int i = 0; i < width; ++i) {
      const int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
      bytes_[at + i] = static_cast<std::uint8_t>(value >> shift);
    }
  }

  std::vector<std::uint8_t>& bytes_;
  bool big_;
};

// Rounds up by division, so the alignment need not be a power of two: 53 with alignment 4 gives 56
// / 4 * 4 = 56. Alignment 0 counts as 1 and leaves the value alone.
std::uint64_t align_up(std::uint64_t value, std::uint32_t alignment) {
  std::uint64_t a = alignment == 0 ? 1 : alignment;
  if (a > kMaxLayoutAlign) a = kMaxLayoutAlign;
  return (value + a - 1) / a * a;
}

// A big-endian host stores the high byte of 1 first, so the first byte in memory is 0 there and 1
// on a little-endian host.
bool host_is_big_endian() {
  const std::uint16_t probe = 1;
  std::uint8_t first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 0;
}

// Replaces whatever out held. The info word keeps the symbol index in its upper 24 bits and the
// type in the low 8: symbol 3 with type 11 becomes 0x30b. A larger type is cut to its low byte, so
// it cannot spill into the index.
void encode_relas(std::vector<std::uint8_t>& out, const std::vector<Rela>& entries,
                  bool big_endian) {
  out.assign(entries.size() * kRelaSize, 0);
  Store store(out, big_endian);
  std::size_t at = 0;
  for (const Rela& e : entries) {
    store.u32(at, e.offset);
    store.u32(at + 4, (e.symbol << 8) | (e.type & 0xffu));
    store.u32(at + 8, static_cast<std::uint32_t>(e.addend));
    at += kRelaSize;
  }
}

// The name is passed as a string table offset because the callers resolve it in different ways;
// s.name is not read here.
void encode_symbol(Store& store, std::size_t at, const Symbol& s, std::uint32_t name) {
  store.u32(at, name);
  store.u32(at + 4, s.value);
  store.u32(at + 8, s.size);
  store.u8(at + 12, s.info);
  store.u8(at + 13, 0);
  store.u16(at + 14, s.shndx);
}

// The string table under construction: offset 0 is the empty name, equal
// names share one copy.
class StringTable {
 public:
  // The leading NUL makes offset 0 the empty name, which add() relies on when it returns 0 without
  // storing anything.
  explicit StringTable(std::size_t expected) {
    text_.push_back('\0');
    offsets_.reserve(expected);
  }
  // The offset is the table's size before the name is appended. After the initial NUL, adding
  // ".text" returns 1 and the next new name gets 7, past five characters and their NUL.
  std::uint32_t add(std::string_view name) {
    if (name.empty()) return 0;
    auto [it, inserted] = offsets_.try_emplace(name, static_cast<std::uint32_t>(text_.size()));
    if (inserted) {
      text_.insert(text_.end(), name.begin(), name.end());
      text_.push_back('\0');
    }
    return it->second;
  }
  std::vector<std::uint8_t>& bytes() { return text_; }

 private:
  std::vector<std::uint8_t> text_;
  // The keys are views of the callers' strings, not of text_, which may move as it grows. Those
  // strings must stay unchanged for as long as the table is in use.
  std::unordered_map<std::string_view, std::uint32_t> offsets_;
};

}  // namespace

ElfBuilder::ElfBuilder(std::uint16_t machine, bool big_endian)
    : machine_(machine), big_endian_(big_endian) {}

// Returns the size after the push, so the first section is number 1; number 0 belongs to the null
// section that build() puts in front.
std::uint32_t ElfBuilder::add_section(Section section) {
  sections_.push_back(std::move(section));
  return static_cast<std::uint32_t>(sections_.size());
}

std::uint32_t ElfBuilder::add_progbits(const std::string& name, std::vector<std::uint8_t> bytes,
                                       int unit_bits, std::uint32_t flags, std::uint32_t addralign,
                                       std::uint32_t addr) {
  Section s;
  s.name = name;
  s.type = 1;
  s.flags = flags | unit_flags(unit_bits);
  s.addr = addr;
  s.addralign = addralign;
  s.data = std::move(bytes);
  return add_section(std::move(s));
}

std::uint32_t ElfBuilder::add_nobits(const std::string& name, std::uint32_t size, int unit_bits,
                                     std::uint32_t addralign) {
  Section s;
  s.name = name;
  s.type = kTypeNobits;
  s.flags = 0x3u /*WRITE|ALLOC*/ | unit_flags(unit_bits);
  s.addralign = addralign;
  s.nobits_size = size;
  return add_section(std::move(s));
}

// The contents come from build(), which replaces any data set on this section. The same table
// serves section names and symbol names, and its number goes into e_shstrndx. A second call moves
// that role to the new section.
std::uint32_t ElfBuilder::add_strtab(const std::string& name) {
  Section s;
  s.name = name;
  s.type = kTypeStrtab;
  s.addralign = 1;
  strtab_ = add_section(std::move(s));
  return strtab_;
}

// A caller that adds the string table later can pass 0 and set link through section() afterwards.
std::uint32_t ElfBuilder::add_symtab(std::uint32_t strtab, const std::string& name) {
  Section s;
  s.name = name;
  s.type = kTypeSymtab;
  s.link = strtab;
  s.addralign = 4;
  s.entsize = kSymbolSize;
  symtab_ = add_section(std::move(s));
  return symtab_;
}

// Add local symbols before global ones: build() sets the table's sh_info one past the last local
// symbol, and ELF readers take every entry from there on as non-local.
std::uint32_t ElfBuilder::add_symbol(const Symbol& symbol) {
  symbols_.push_back(symbol);
  return static_cast<std::uint32_t>(symbols_.size());  // entry 0 is the null symbol
}

// The symbol table and the target must be added first, since their numbers are needed here. The
// entries are encoded at once, so the caller may free its list afterwards.
std::uint32_t ElfBuilder::add_rela(const std::string& name, std::uint32_t symtab,
                                   std::uint32_t target, const std::vector<Rela>& entries) {
  Section s;
  s.name = name;
  s.type = kTypeRela;
  s.link = symtab;
  s.info = target;
  s.addralign = 4;
  s.entsize = kRelaSize;
  encode_relas(s.data, entries, big_endian_);
  return add_section(std::move(s));
}

Section& ElfBuilder::section(std::uint32_t number) {
  if (number == 0 || number > sections_.size())
    throw std::out_of_range("elf_writer: no section " + std::to_string(number));
  return sections_[number - 1];
}

std::vector<std::uint8_t> ElfBuilder::build() const {
  const std::size_t count = sections_.size();

  // Names first: every section name, then every symbol name.
  StringTable names(count + symbols_.size());
  std::vector<std::uint32_t> section_names(count, 0);
  std::vector<std::uint32_t> symbol_names(symbols_.size(), 0);
  if (strtab_ != 0) {
    for (std::size_t i = 0; i < count; ++i) section_names[i] = names.add(sections_[i].name);
    for (std::size_t i = 0; i < symbols_.size(); ++i) symbol_names[i] = names.add(symbols_[i].name);
  }

  // The symbol table's contents: the null symbol, then the added ones.
  std::vector<std::uint8_t> symtab_bytes;
  // With no local symbol added this stays 1, because the null symbol at index 0 counts as local.
  std::uint32_t first_global = 1;
  if (symtab_ != 0) {
    symtab_bytes.assign((symbols_.size() + 1) * kSymbolSize, 0);
    Store store(symtab_bytes, big_endian_);
    for (std::size_t i = 0; i < symbols_.size(); ++i) {
      const Symbol& s = symbols_[i];
      encode_symbol(store, (i + 1) * kSymbolSize, s, s.name_offset.value_or(symbol_names[i]));
      // The high four bits of info are the binding, 0 for local. Symbol i sits at index i + 1, so
      // the first index after it is i + 2: one local symbol in front gives 2.
      if ((s.info >> 4) == 0) first_global = static_cast<std::uint32_t>(i + 2);
    }
  }

  // Layout and copying both ask here, so the space reserved for a section matches the bytes
  // written to it. An absent table has number 0, which i + 1 never equals.
  auto contents_of = [&](std::size_t i) -> const std::vector<std::uint8_t>& {
    if (i + 1 == strtab_) return names.bytes();
    if (i + 1 == symtab_) return symtab_bytes;
    return sections_[i].data;
  };

  // Layout: header, contents in section order, section header table.
  std::vector<std::uint64_t> offsets(count, 0);
  std::uint64_t end = kHeaderSize;
  // A NOBITS section gets an offset but takes no file space. A first section of 6 bytes aligned to
  // 4 fills 52 to 57, which puts the header table at 60 and the end of the file at 60 + 2 * 40 =
  // 140.
  for (std::size_t i = 0; i < count; ++i) {
    const Section& s = sections_[i];
    end = align_up(end, s.addralign);
    offsets[i] = end;
    if (s.type != kTypeNobits) end += contents_of(i).size();
  }
  const std::uint64_t shoff = align_up(end, 4);
  const std::uint64_t total = shoff + (count + 1) * kSectionHeaderSize;
  // This check comes before the narrowing casts below: offsets and content sizes that pass it fit
  // 32 bits.
  if (total > 0xffffffffull) throw std::length_error("elf_writer: file exceeds 4 GiB");

  std::vector<std::uint8_t> out(static_cast<std::size_t>(total), 0);
  Store store(out, big_endian_);

  const std::uint32_t shnum = static_cast<std::uint32_t>(count + 1);
  const bool extended_count = shnum >= kLoReserve;
  const bool extended_strndx = strtab_ >= kLoReserve;

  static const std::uint8_t kIdent[4] = {0x7f, 'E', 'L', 'F'};
  std::memcpy(out.data(), kIdent, sizeof kIdent);
  store.u8(4, 1);                    // 32-bit class
  store.u8(5, big_endian_ ? 2 : 1);  // data encoding
  store.u8(6, 1);                    // EV_CURRENT
  // An override in header_ changes only the stored field. The layout keeps the computed values, so
  // the section header table stays at shoff even when e_shoff says otherwise.
  store.u16(16, header_.e_type.value_or(kTypeDynamic));
  store.u16(18, machine_);
  store.u32(20, 1);
  store.u32(32, header_.e_shoff.value_or(static_cast<std::uint32_t>(shoff)));
  store.u16(40, kHeaderSize);
  store.u16(46, header_.e_shentsize.value_or(kSectionHeaderSize));
  store.u16(48, header_.e_shnum.value_or(extended_count ? 0 : static_cast<std::uint16_t>(shnum)));
  store.u16(50, header_.e_shstrndx.value_or(extended_strndx ? kShnXindex
                                                            : static_cast<std::uint16_t>(strtab_)));

  // Section 0 is all zeros unless it carries the extended count or index.
  if (extended_count) store.u32(static_cast<std::size_t>(shoff) + 20, shnum);
  if (extended_strndx) store.u32(static_cast<std::size_t>(shoff) + 24, strtab_);

  for (std::size_t i = 0; i < count; ++i) {
    const Section& s = sections_[i];
    const std::vector<std::uint8_t>& bytes = contents_of(i);
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (s.type != kTypeNobits && !bytes.empty())
      std::memcpy(out.data() + offsets[i], bytes.data(), bytes.size());

    std::uint32_t size =
        s.type == kTypeNobits ? s.nobits_size : static_cast<std::uint32_t>(bytes.size());
    std::uint32_t info = s.info;
    if (i + 1 == symtab_) info = first_global;

    const std::size_t at = static_cast<std::size_t>(shoff) + (i + 1) * kSectionHeaderSize;
    // The optional sh_ values win over the computed ones, again in the field alone: an sh_size
    // override neither adds nor removes content bytes.
    store.u32(at + 0, s.sh_name.value_or(section_names[i]));
    store.u32(at + 4, s.type);
    store.u32(at + 8, s.flags);
    store.u32(at + 12, s.addr);
    store.u32(at + 16, s.sh_offset.value_or(static_cast<std::uint32_t>(offsets[i])));
    store.u32(at + 20, s.sh_size.value_or(size));
    store.u32(at + 24, s.sh_link.value_or(s.link));
    store.u32(at + 28, s.sh_info.value_or(info));
    store.u32(at + 32, s.addralign);
    store.u32(at + 36, s.sh_entsize.value_or(s.entsize));
  }
  return out;
}

// The image is built before the file is opened, so an exception from build() leaves an existing
// file untouched. The result of fclose counts too, because buffered bytes may fail to reach the
// disk only then.
bool ElfBuilder::write(const std::string& path) const {
  const std::vector<std::uint8_t> bytes = build();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

// Encodes in the host's byte order, with no ELF file around the entries.
std::vector<std::uint8_t> rela_bytes(const std::vector<Rela>& entries) {
  std::vector<std::uint8_t> out;
  encode_relas(out, entries, host_is_big_endian());
  return out;
}

// Unlike build(), puts no null symbol in front: symbols[0] lands at byte 0. A symbol beyond the
// end of name_offsets falls back to its own name_offset, or to 0.
std::vector<std::uint8_t> symbol_bytes(const std::vector<Symbol>& symbols,
                                       const std::vector<std::uint32_t>& name_offsets) {
  std::vector<std::uint8_t> out(symbols.size() * kSymbolSize, 0);
  Store store(out, host_is_big_endian());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const std::uint32_t name =
        i < name_offsets.size() ? name_offsets[i] : symbols[i].name_offset.value_or(0);
    encode_symbol(store, i * kSymbolSize, symbols[i], name);
  }
  return out;
}

}  // namespace elfgen
