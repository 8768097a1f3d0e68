// The export table in-process: resolution against a hand-built symbol table
// read through a stand-in string lookup, and the building of ".expstr" and
// ".expsym" with both back-ends' operations.

#include "common/exports/exports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/elf/elf_reader.h"
#include "common/elf/elf_records.h"
#include "common/input/input_image.h"
#include "common/module/target_ops.h"
#include "common/requests/requests.h"
#include "common/run/error_handling.h"
#include "common/writer/module_writer.h"
#include "ostrel/ostrel.h"
#include "run_capture.h"
#include "talve/talve.h"

namespace {

using namespace lodmake;
using testing_support::fresh_run;
using testing_support::Outcome;
using testing_support::throw_on_end_run;

// Standard output is captured along with standard error, because the "Exporting:" lines under test
// arrive in Outcome::out while the reports arrive in Outcome::err.
Outcome capture(const std::function<void()>& action) {
  return testing_support::capture_run(action, /*capture_stdout=*/true);
}

// The record that the table holds for the export request for `name`.
const ExportRecord& export_record(const ExportTable& exports, const char* name) {
  const ExportRecord* record = exports.find(name);
  // EXPECT_NE notes the failure without leaving the function, so something must still be returned.
  // The blank record is static so that the returned reference outlives the call, and the test goes
  // on to fail on its field checks instead of dereferencing null.
  EXPECT_NE(record, nullptr) << name;
  static const ExportRecord kNone{};
  return record != nullptr ? *record : kNone;
}

// --- Resolution -------------------------------------------------------------

// The string table that the stand-in elf_strptr serves, the section number
// it answers for, and how often it was asked.
std::string fake_strings;
// A lookup that names any other section gets null, which lets a test tell whether the right table
// number was passed.
std::size_t fake_table = 0;
int strptr_calls = 0;

// The result points into fake_strings itself, so it lasts until set_symbols next rebuilds that
// string. An offset at or past the end gives null rather than a pointer outside the buffer.
char* fake_strptr(Elf*, std::size_t section, std::size_t offset) {
  ++strptr_calls;
  if (section != fake_table || offset >= fake_strings.size()) return nullptr;
  return fake_strings.data() + offset;
}

// The stand-in library holds no section it could hand out whole, so the
// names are asked for one by one.
Elf_Scn* fake_getscn(Elf*, std::size_t) {
  return nullptr;
}

// One symbol in short form, which set_symbols turns into a table entry. The name is borrowed, so
// the string behind it has to live until set_symbols has copied it.
struct Sym {
  const char* name;  // null: st_name 0 (the empty name)
  unsigned binding;
  unsigned type;
  std::uint16_t shndx;
  std::uint32_t value;
};

// Resolution against an image of four linked sections. A test sets the symbols, adds requests,
// calls resolve() and then looks at the captured output and, if the run went on, at the records.
class ResolveExportsTest : public ::testing::Test {
 protected:
  // The number of the string table given to the reader. It differs from the symbol table's number,
  // 3, so mixing up the two would make the name lookups fail.
  static constexpr std::uint32_t kNameTable = 4;
  static constexpr int kSectionCount = 4;

  // A fresh run and requests; the reader reads names from the fake string
  // table.
  void new_run() {
    // Requests, lowered severities and records from an earlier round must not reach the next one,
    // so all the holders are replaced. The symbols and the sections stay as they are.
    run_ = fresh_run();
    requests_ = std::make_unique<Requests>();
    exports_.reset();
    reader_ = ElfReader{};
    // Resetting the reader has just cleared its function table and name table, so both have to be
    // set again before it can read a name.
    reader_.api = &api_;
    reader_.name_table = kNameTable;
  }

  void SetUp() override {
    api_ = ElfApi{};
    api_.elf_strptr = &fake_strptr;
    api_.elf_getscn = &fake_getscn;
    new_run();
    // The lookup state lives at namespace scope and outlasts a fixture, so the served table number
    // and the call count start over for each test.
    fake_table = kNameTable;
    strptr_calls = 0;

    // The vector gets its full size before any address is taken. The next links, by_number and
    // image_.sections all point into it, and resizing it later would leave them dangling.
    sections_.assign(kSectionCount, InputSection{});
    image_.path = "in.so";
    image_.by_number.clear();
    for (int i = 0; i < kSectionCount; ++i) {
      // Section numbers start at 1 while the vector starts at 0: st_shndx 2 means by_number[1],
      // which is &sections_[1]. The expectations below rely on this shift.
      sections_[i].index = static_cast<std::uint32_t>(i + 1);
      sections_[i].next = i + 1 < kSectionCount ? &sections_[i + 1] : nullptr;
      image_.by_number.push_back(&sections_[i]);
    }
    image_.sections = &sections_[0];
    image_.loaded_count = kSectionCount;
  }

  // Makes section 3 the symbol table holding a null symbol and then `syms`.
  void set_symbols(const std::vector<Sym>& syms) {
    // The string table opens with a single NUL, so offset 0 reads as the empty name. For "f" and
    // "main" the names then start at offsets 1 and 3, since "f" and its NUL take up 1 and 2.
    fake_strings.assign(1, '\0');
    symbol_bytes_.assign(kSymbolSize, 0);
    for (const Sym& s : syms) {
      SymbolEntry e{};
      if (s.name) {
        // The offset is the table's size before the append, which is where the name is about to
        // start. A null name skips this and keeps st_name at 0.
        e.st_name = static_cast<std::uint32_t>(fake_strings.size());
        fake_strings.append(s.name);
        fake_strings.push_back('\0');
      }
      e.st_value = s.value;
      e.st_info = static_cast<std::uint8_t>(ELF32_ST_INFO(s.binding, s.type));
      e.st_shndx = s.shndx;
      const auto* raw = reinterpret_cast<const std::uint8_t*>(&e);
      symbol_bytes_.insert(symbol_bytes_.end(), raw, raw + kSymbolSize);
    }
    // The header is filled in last, because appending symbols can move the byte buffer and data
    // must point at its final place. Calling set_symbols again rebuilds both buffers and this
    // header.
    InputSection& symtab = sections_[2];
    symtab.sh_type = SHT_SYMTAB;
    symtab.sh_entsize = kSymbolSize;
    symtab.sh_size = static_cast<std::uint32_t>(symbol_bytes_.size());
    symtab.data = symbol_bytes_.data();
    image_.symtab = &symtab;
  }

  // Requests go to the current run and are kept in the order given. A call to new_run() discards
  // them, so a test that loops has to request again after it.
  void request(std::initializer_list<const char*> names) {
    for (const char* n : names) add_export_request(*run_, *requests_, n);
  }

  const ExportRecord& record_of(const char* name) const { return export_record(*exports_, name); }

  // Resolves the requests; the table is kept when the run goes on.
  Outcome resolve() {
    return capture([&] {
      // The assignment is reached when resolve_exports returns. If the run ends inside it,
      // exports_ stays null, so record_of() is for runs that went on.
      exports_ = std::make_unique<ExportTable>(
          resolve_exports(*run_, reader_, image_, requests_->exports, stdout));
    });
  }

  std::unique_ptr<lodmake::Run> run_;
  std::unique_ptr<Requests> requests_;
  std::unique_ptr<ExportTable> exports_;
  ElfReader reader_{};
  InputImage image_{};
  std::vector<InputSection> sections_;
  // Backs the data pointer of the symbol table section, so it has to stay unchanged while a
  // resolution reads the symbols.
  std::vector<std::uint8_t> symbol_bytes_;
  ElfApi api_{};
};

TEST_F(ResolveExportsTest, ResolvesInRequestOrderAndPrefersTheLowerIndex) {
  // "main" occurs twice: symbol 2 has section 2 and value 0x20, symbol 4 has section 1 and value
  // 0x99, so the record shows which one was taken. "Obj" is local and has no type; had it matched
  // the request for "obj", a report would appear in o.err.
  set_symbols({
      {"f", STB_GLOBAL, STT_FUNC, 1, 0x10},
      {"main", STB_GLOBAL, STT_FUNC, 2, 0x20},
      {"obj", STB_GLOBAL, STT_OBJECT, 2, 0x30},
      {"main", STB_GLOBAL, STT_FUNC, 1, 0x99},  // same name, higher index
      {"Obj", STB_LOCAL, STT_NOTYPE, 1, 0x40},
  });
  request({"main", "obj", "f"});
  const Outcome o = resolve();
  EXPECT_FALSE(o.ended) << o.err;
  EXPECT_EQ(o.err, "");
  // The symbol table starts with "f", but the requests start with "main", and the lines follow the
  // requests.
  EXPECT_EQ(o.out, "Exporting: main\nExporting: obj\nExporting: f\n");

  EXPECT_EQ(record_of("main").symbol_section, &sections_[1]);
  EXPECT_EQ(record_of("main").symbol_value, 0x20u);
  EXPECT_EQ(record_of("obj").symbol_section, &sections_[1]);
  EXPECT_EQ(record_of("obj").symbol_value, 0x30u);
  EXPECT_EQ(record_of("f").symbol_section, &sections_[0]);
  EXPECT_EQ(record_of("f").symbol_value, 0x10u);
  // Layout fields are left to the building of the sections.
  EXPECT_EQ(record_of("f").ordinal, 0u);
  EXPECT_EQ(record_of("f").packed_size, 0u);
}

// Lines of names shown as they are and of names with escapes come out in
// the order of the requests, each whole.
TEST_F(ResolveExportsTest, LinesWithEscapesKeepTheirPlace) {
  // The escape byte and the byte 0xff are printed as four visible characters each, "\x1b" and
  // "\xff", while the plain text after the escape byte, "[2J", is left alone.
  const char* names[] = {"a", "b\x1b[2J", "c", "\xff", "d"};
  std::vector<Sym> syms;
  for (const char* n : names) syms.push_back({n, STB_GLOBAL, STT_FUNC, 1, 0});
  set_symbols(syms);
  for (const char* n : names) add_export_request(*run_, *requests_, n);
  const Outcome o = resolve();
  EXPECT_FALSE(o.ended) << o.err;
  EXPECT_EQ(o.out,
            "Exporting: a\nExporting: b\\x1b[2J\nExporting: c\nExporting: \\xff\n"
            "Exporting: d\n");
}

// More lines than their buffer holds, and a name longer than the buffer,
// come out whole and in order.
TEST_F(ResolveExportsTest, LinesBeyondTheirBufferKeepTheirOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 10000; ++i) names.push_back("name" + std::to_string(i));
  // The long name goes in before any c_str() is taken, because inserting moves the strings behind
  // it and would invalidate pointers to them. With it there are 10001 names, with 5000 short ones
  // on either side.
  names.insert(names.begin() + 5000, std::string(70000, 'L'));
  std::vector<Sym> syms;
  syms.reserve(names.size());
  for (const std::string& n : names) syms.push_back({n.c_str(), STB_GLOBAL, STT_FUNC, 1, 0});
  set_symbols(syms);
  std::string expected;
  for (const std::string& n : names) {
    add_export_request(*run_, *requests_, n.c_str());
    expected += "Exporting: " + n + "\n";
  }
  const Outcome o = resolve();
  EXPECT_FALSE(o.ended) << o.err;
  // The texts are compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of
  // two very long strings.
  EXPECT_TRUE(o.out == expected) << o.out.size() << " bytes against " << expected.size();
}

// Fifty requests share one reading of the names. Searching the table anew for each request would
// cost 2 + 3 + ... + 51 = 1325 lookups, because request k finds its name at symbol k + 1 after the
// null symbol.
TEST_F(ResolveExportsTest, ReadsEachSymbolNameOnce) {
  std::vector<Sym> syms;
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) names.push_back("sym" + std::to_string(i));
  for (const std::string& n : names) syms.push_back({n.c_str(), STB_GLOBAL, STT_FUNC, 1, 0});
  set_symbols(syms);
  for (const std::string& n : names) add_export_request(*run_, *requests_, n.c_str());
  const Outcome o = resolve();
  EXPECT_FALSE(o.ended) << o.err;
  EXPECT_EQ(strptr_calls, 51);  // the null symbol and the fifty named ones
}

// One symbol offered to a request for "x", and the exact error text that has to come out.
struct FailureCase {
  Sym symbol;
  const char* report;
};

TEST_F(ResolveExportsTest, RefusedSymbolEndsTheRunWithoutExportingIt) {
  // The cases go through the conditions in turn: a matching name (lm0014), global binding
  // (lm0013), function or object type (lm0016), and a section that exists (lm0045). With four
  // sections, the number kSectionCount + 1 is the first one past the end.
  const FailureCase cases[] = {
      {{"other", STB_GLOBAL, STT_FUNC, 1, 0}, "lodmake: lm0014: Error: x: not a valid symbol\n"},
      // The same name in other letter case is offered after the report.
      {{"X", STB_GLOBAL, STT_FUNC, 1, 0},
       "lodmake: lm0014: Error: x: not a valid symbol\nlodmake: note: did you mean X?\n"},
      {{"x", STB_WEAK, STT_FUNC, 1, 0}, "lodmake: lm0013: Error: x: not a global symbol\n"},
      {{"x", STB_LOCAL, STT_OBJECT, 1, 0}, "lodmake: lm0013: Error: x: not a global symbol\n"},
      {{"x", STB_GLOBAL, STT_NOTYPE, 1, 0}, "lodmake: lm0016: Error: x: symbol is wrong type\n"},
      {{"x", STB_GLOBAL, STT_SECTION, 1, 0}, "lodmake: lm0016: Error: x: symbol is wrong type\n"},
      {{"x", STB_GLOBAL, STT_FILE, 1, 0}, "lodmake: lm0016: Error: x: symbol is wrong type\n"},
      {{"x", STB_GLOBAL, STT_FUNC, 0, 0}, "lodmake: lm0045: Error: Section N not found\n"},
      {{"x", STB_GLOBAL, STT_FUNC, SHN_ABS, 0}, "lodmake: lm0045: Error: Section N not found\n"},
      {{"x", STB_GLOBAL, STT_OBJECT, SHN_COMMON, 0},
       "lodmake: lm0045: Error: Section N not found\n"},
      {{"x", STB_GLOBAL, STT_FUNC, kSectionCount + 1, 0},
       "lodmake: lm0045: Error: Section N not found\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.report);
    // The previous case ended its run, so this one needs a fresh run, and the request has to be
    // added after the old requests are gone.
    new_run();
    set_symbols({c.symbol});
    request({"x"});
    const Outcome o = resolve();
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.report);
    // Even a symbol that fails on its section alone, with name, binding and type in order, leaves
    // no "Exporting:" line behind.
    EXPECT_EQ(o.out, "");
  }
}

// A file with more sections than the reserved range leaves room for: a
// reserved st_shndx (absolute, common, processor-specific, the escape) still
// names no section, whichever section has that number.
TEST_F(ResolveExportsTest, ReservedSectionNumbersNameNoSectionInAnyFile) {
  for (const std::uint16_t shndx : {std::uint16_t{SHN_LORESERVE}, std::uint16_t{SHN_ABS},
                                    std::uint16_t{SHN_COMMON}, std::uint16_t{SHN_HIRESERVE}}) {
    SCOPED_TRACE(shndx);
    new_run();
    set_symbols({{"x", STB_GLOBAL, STT_OBJECT, shndx, 0}});
    // With 70000 entries, by_number has a section at the position of any 16-bit number. A plain
    // bounds check would therefore accept 0xff00 or 0xfff1 and return section 1, so the refusal
    // has to come from the reserved range itself.
    image_.by_number.resize(70000, &sections_[0]);
    request({"x"});
    const Outcome o = resolve();
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.err, "lodmake: lm0045: Error: Section N not found\n");
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(ResolveExportsTest, LoweredFailuresAreCountedAndEndWithInvalidExports) {
  // "odd" breaks two rules at once, binding and type. It shows that a lowered binding report does
  // not cut the type check short.
  set_symbols({
      {"good", STB_GLOBAL, STT_FUNC, 1, 0x10},
      {"weak", STB_WEAK, STT_FUNC, 2, 0x20},
      {"odd", STB_LOCAL, STT_NOTYPE, 3, 0x30},
  });
  // As errors, these reports would end the run at the first bad request. Lowered to warnings, they
  // let resolution reach the last request, and the closing lm0015 ends the run instead.
  error_set_severity(*run_, "lm0014", Warning);
  error_set_severity(*run_, "lm0013", Warning);
  error_set_severity(*run_, "lm0016", Warning);
  request({"a", "weak", "good", "b", "odd"});
  const Outcome o = resolve();
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.status, 1);
  // Five warnings come from four bad requests, in request order. "good" adds none, and the
  // failures of the others are summed up in one final error.
  EXPECT_EQ(o.err,
            "lodmake: lm0014: Warning: a: not a valid symbol\n"
            "lodmake: lm0013: Warning: weak: not a global symbol\n"
            "lodmake: lm0014: Warning: b: not a valid symbol\n"
            "lodmake: lm0013: Warning: odd: not a global symbol\n"
            "lodmake: lm0016: Warning: odd: symbol is wrong type\n"
            "lodmake: lm0015: Error: in.so: invalid symbol exports\n");
  // Symbols that got past the lookup are still exported; the run ended, so
  // no table of records comes out of it.
  EXPECT_EQ(o.out, "Exporting: weak\nExporting: good\nExporting: odd\n");
  EXPECT_EQ(exports_, nullptr);
}

// Suppressing a report hides its text but not the failure. The symbol of the wrong type still gets
// its "Exporting:" line, and the run still ends with lm0015.
TEST_F(ResolveExportsTest, SuppressedFailureIsStillCounted) {
  set_symbols({{"main", STB_GLOBAL, STT_NOTYPE, 1, 0}});
  error_set_severity(*run_, "lm0016", Suppressed);
  request({"main"});
  const Outcome o = resolve();
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.err, "lodmake: lm0015: Error: in.so: invalid symbol exports\n");
  EXPECT_EQ(o.out, "Exporting: main\n");
}

TEST_F(ResolveExportsTest, NamesComeFromTheReadersNameTable) {
  set_symbols({{"main", STB_GLOBAL, STT_FUNC, 1, 0}});
  request({"main"});
  reader_.name_table = kNameTable + 1;  // not the table the names live in
  const Outcome o = resolve();
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.err, "lodmake: lm0014: Error: main: not a valid symbol\n");
  EXPECT_EQ(o.out, "");
}

// set_symbols is not called, so the image has no symbol table. Each request is reported and
// counted as a failed lookup, without a single name being read.
TEST_F(ResolveExportsTest, WithoutSymbolTableEveryRequestIsInvalid) {
  error_set_severity(*run_, "lm0014", Warning);
  request({"main", "f"});
  const Outcome o = resolve();
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.err,
            "lodmake: lm0014: Warning: main: not a valid symbol\n"
            "lodmake: lm0014: Warning: f: not a valid symbol\n"
            "lodmake: lm0015: Error: in.so: invalid symbol exports\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(strptr_calls, 0);
}

// --- Building the export sections --------------------------------------------

class BuildExportSectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = fresh_run();
    requests_ = std::make_unique<Requests>();
    // The name field is a non-const pointer, hence the cast. It points at a string literal, so
    // nothing may write through it.
    expstr_.name = const_cast<char*>(".expstr");
    expstr_.flags = kSectionSynthetic;
    expsym_.name = const_cast<char*>(".expsym");
    expsym_.flags = kSectionSynthetic;
    image_.expstr = &expstr_;
    image_.expsym = &expsym_;
    image_.sections = &expstr_;
    // The two synthetic sections form the image's whole section list, so code that walks the list
    // from image_.sections meets .expstr and then .expsym.
    expstr_.next = &expsym_;
  }
  // A fresh run; the contents of the last build went with the old one.
  void new_run() {
    run_ = fresh_run();
    requests_ = std::make_unique<Requests>();
    // The sizes of the last build stay in the headers, and contents() goes by the data pointer.
    // Without the reset it would read the old run's memory.
    expstr_.data = expsym_.data = nullptr;
  }

  void build(const TargetOps& ops, std::initializer_list<const char*> names) {
    for (const char* n : names) add_export_request(*run_, *requests_, n);
    // The table is made straight from the requests, without resolving them, since the layout
    // depends on the names and the back-end alone. All requests have to be added before this
    // point.
    exports_ = std::make_unique<ExportTable>(requests_->exports);
    build_export_sections(*run_, image_, ops, *exports_);
  }

  const ExportRecord& record_of(const char* name) const { return export_record(*exports_, name); }

  static std::vector<std::uint8_t> contents(const InputSection& s) {
    if (!s.data) return {};
    return std::vector<std::uint8_t>(s.data, s.data + s.sh_size);
  }

  InputImage image_{};
  InputSection expstr_{};
  InputSection expsym_{};
  std::unique_ptr<lodmake::Run> run_;
  std::unique_ptr<Requests> requests_;
  std::unique_ptr<ExportTable> exports_;
};

// A packed name is its characters plus a terminator: 2 bytes for "f" and 5 for "main". Each
// position is the sum of the lengths before it, so "main" starts at 2.
TEST_F(BuildExportSectionsTest, OstrelStoresPlainNames) {
  build(ostrel_ops, {"f", "main"});
  EXPECT_EQ(record_of("f").ordinal, 0u);
  EXPECT_EQ(record_of("f").packed_size, 2u);
  EXPECT_EQ(record_of("f").name_position, 0u);
  EXPECT_EQ(record_of("main").ordinal, 1u);
  EXPECT_EQ(record_of("main").packed_size, 5u);
  EXPECT_EQ(record_of("main").name_position, 2u);

  EXPECT_EQ(contents(expstr_), (std::vector<std::uint8_t>{'f', 0, 'm', 'a', 'i', 'n', 0}));
  EXPECT_EQ(expstr_.sh_addralign, 4u);
  EXPECT_EQ(expstr_.sh_flags, SHF_ALLOC);
  EXPECT_EQ(expstr_.unit_bits, 8);
  // .expsym takes 8 bytes per export here, 16 for two, and is zeroed at this stage.
  EXPECT_EQ(contents(expsym_), std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(expsym_.sh_addralign, 4u);
  EXPECT_EQ(expsym_.sh_flags, SHF_ALLOC);
  EXPECT_EQ(expsym_.unit_bits, 8);
  // Nothing else of the synthetic headers is touched.
  EXPECT_EQ(expstr_.sh_type, 0u);
  EXPECT_EQ(expsym_.index, 0u);
}

TEST_F(BuildExportSectionsTest, TalveStoresFiveBytesPerCharacter) {
  build(talve_ops, {"ab", "\xE9"});
  EXPECT_EQ(record_of("ab").packed_size, 15u);
  EXPECT_EQ(record_of("ab").name_position, 0u);
  EXPECT_EQ(record_of("\xE9").ordinal, 1u);
  EXPECT_EQ(record_of("\xE9").packed_size, 10u);
  EXPECT_EQ(record_of("\xE9").name_position, 3u);  // counted in characters

  // A character becomes its sign-extended 32-bit value, high byte first, and then a zero byte. 'a'
  // gives 0 0 0 97 0, while 0xE9 is negative as a signed char and gives 255 255 255 233 0.
  // Terminators are packed the same way, as five zeros.
  EXPECT_EQ(contents(expstr_),
            (std::vector<std::uint8_t>{0, 0, 0,   97,  0,   0,   0, 0, 98, 0, 0, 0, 0,
                                       0, 0, 255, 255, 255, 233, 0, 0, 0,  0, 0, 0}));
  EXPECT_EQ(expstr_.sh_addralign, 4u);
  EXPECT_EQ(expstr_.sh_flags, SHF_ALLOC);
  EXPECT_EQ(expstr_.unit_bits, 32);
  // Two exports at 10 bytes each, against 8 for Ostrel.
  EXPECT_EQ(contents(expsym_), std::vector<std::uint8_t>(20, 0));
  EXPECT_EQ(expsym_.unit_bits, 32);
}

// What one back-end should produce for the shared list of names. The end_packed_size field is the
// packed size of the name "end", the last one in the list.
struct SizeCase {
  const TargetOps* ops;
  const char* family;
  std::uint32_t expstr_size;
  std::uint32_t expsym_size;
  std::uint32_t end_packed_size;
};

TEST_F(BuildExportSectionsTest, SectionSizesFollowTheBackEnd) {
  // Three distinct names of 1, 5 and 3 characters; the repeated one takes
  // no ordinal.
  const SizeCase cases[] = {
      {&ostrel_ops, "Ostrel", 2 + 6 + 4, 24, 4},
      {&talve_ops, "TALVE", 5 * (2 + 6 + 4), 30, 20},
  };
  // The terminated names take 2, 6 and 4 characters, 12 in all: 12 bytes for Ostrel and 60 for
  // TALVE. Three records make 3 * 8 = 24 and 3 * 10 = 30 bytes. The position of "end" is 8 for
  // both, because positions count characters, not bytes.
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.family);
    new_run();
    build(*c.ops, {"f", "start", "f", "end"});
    EXPECT_EQ(expstr_.sh_size, c.expstr_size);
    EXPECT_EQ(expsym_.sh_size, c.expsym_size);
    EXPECT_EQ(expsym_.sh_addralign, 4u);
    ASSERT_NE(expsym_.data, nullptr);
    EXPECT_EQ(contents(expsym_), std::vector<std::uint8_t>(c.expsym_size, 0));
    EXPECT_EQ(record_of("end").ordinal, 2u);
    EXPECT_EQ(record_of("end").name_position, 2u + 6u);
    EXPECT_EQ(record_of("end").packed_size, c.end_packed_size);
  }
}

TEST_F(BuildExportSectionsTest, OverrideMayRaiseTheExportSectionsAfterwards) {
  // This records the override in the requests and changes no section yet. Building then sets the
  // alignment to 4, so the override has to be applied after the build or it would be overwritten.
  add_alignment_override(*run_, *requests_, ".expsym=16");
  build(talve_ops, {"main"});
  // "main" with its terminator is 5 characters of 5 bytes, and one export takes 10 bytes.
  EXPECT_EQ(expstr_.sh_size, 25u);
  EXPECT_EQ(expsym_.sh_size, 10u);
  apply_alignment_overrides(*run_, requests_->alignments, image_);
  EXPECT_EQ(expsym_.sh_addralign, 16u);
  EXPECT_EQ(expstr_.sh_addralign, 4u);
}

}  // namespace
