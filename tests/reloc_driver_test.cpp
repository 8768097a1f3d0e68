// The walk over the relocation sections, the export records and the two
// operations through which records enter the table.
#include "common/relocations/reloc_driver.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "kel/kel_list.h"
#include "ostrel/ostrel.h"
#include "reloc_fixture.h"
#include "talve/talve.h"

using namespace lodmake;
using reloc_fixture::capture_run;
using reloc_fixture::RelocTest;
using reloc_fixture::report;

namespace {

// A back-end that consumes a scripted number of entries per call and notes
// what it was given.
struct FakeCall {
  std::uint32_t first_entry_offset;  // r_offset of the entry handed over
  // Counts the entry handed over as well as those after it in its section, so a five-entry section
  // gives 5 on the first call and 3 once two entries are consumed.
  std::uint32_t entries_left;
  std::uint32_t relocated;  // section numbers
  std::uint32_t symtab;
};
// Answers for fake_convert, taken from the front, one per call. An empty script means one entry
// per call, so a test that sets none still walks each section to its end.
std::vector<std::uint32_t> fake_script;
std::vector<FakeCall> fake_calls;
std::vector<std::string> fake_exports;

// Hands back the scripted count even when it is zero or larger than entries_left, which leaves the
// checking to the driver. It writes no record, so the module's position and count stay as the
// driver set them.
std::uint32_t fake_convert(Run&, InputImage&, const InputSection& symtab,
                           const InputSection& relocated, const std::uint8_t* entry,
                           std::uint32_t entries_left, ModuleImage&) {
  // The call is noted before the script is read, so a call whose answer the driver refuses is
  // counted too.
  fake_calls.push_back({read_rela(entry).r_offset, entries_left, relocated.index, symtab.index});
  const std::uint32_t consumed = fake_script.empty() ? 1 : fake_script.front();
  if (!fake_script.empty()) fake_script.erase(fake_script.begin());
  return consumed;
}

void fake_name_reloc(Run&, const InputSection& expstr, const InputSection& expsym,
                     const ExportRecord& record, ModuleImage&) {
  fake_exports.push_back(std::string("name ") + expstr.name + " " + expsym.name + " " +
                         std::to_string(record.ordinal));
}

void fake_value_reloc(Run&, const InputSection& section, const InputSection& expsym,
                      const ExportRecord& record, ModuleImage&) {
  fake_exports.push_back(std::string("value ") + section.name + " " + expsym.name + " " +
                         std::to_string(record.ordinal));
}

// No record of an export is known without a report: each is made on its
// own, through the two fakes above, in the order the table gives.
std::int32_t fake_no_quiet_kind(const InputSection&, const InputSection&) {
  return -1;
}
constexpr ExportRecordForm kFakeExportForm{4, fake_no_quiet_kind, fake_name_reloc,
                                           fake_value_reloc};
// Reached from the driver through the operations table. The shared emit_export_records does the
// walk over the exports and calls the two fakes back through the form, so the order seen in
// fake_exports is that function's.
void fake_export_relocs(Run& run, const InputSection& expstr, const InputSection& expsym,
                        const ExportTable& exports, ModuleImage& module) {
  emit_export_records(run, module, expstr, expsym, exports, kFakeExportForm);
}

// Initialised by position, so the entries must keep the order of the members of TargetOps. The
// conversion and export record operations are the fakes; everything else is borrowed from
// ostrel_ops.
const TargetOps fake_ops = {
    fake_convert,
    ostrel_ops.export_entry_size,
    ostrel_ops.export_alignment,
    ostrel_ops.export_name_size,
    ostrel_ops.store_export_name,
    ostrel_ops.export_names_unit_width,
    ostrel_ops.export_table_unit_width,
    fake_name_reloc,
    fake_value_reloc,
    fake_export_relocs,
    ostrel_ops.classify_relocation,
    ostrel_ops.kind_bias,
};

class DriverTest : public RelocTest {
 protected:
  // The script and the notes are globals shared by all tests, so they are emptied here; otherwise
  // a leftover script entry would change how the next test's sections are walked. The base SetUp
  // installs the hook that turns an ended run into something capture_run can report.
  void SetUp() override {
    RelocTest::SetUp();
    fake_script.clear();
    fake_calls.clear();
    fake_exports.clear();
    make_module(fake_ops);
  }

  // Decodes the header from the buffer's bytes instead of reading the fields of module_, so a test
  // using it checks what was really stored in the module.
  ModuleHeader header() const { return load_module_header(buffer_.data()); }

  reloc_fixture::Outcome convert() {
    return capture_run([&] { convert_relocations(run_, image_, module_, exports_); });
  }

  // Entries whose r_offset numbers them, so the fake can tell them apart.
  static std::vector<elfgen::Rela> numbered(std::uint32_t count) {
    std::vector<elfgen::Rela> entries;
    for (std::uint32_t i = 0; i < count; ++i) entries.push_back({100 + i, 18, 0, 0});
    return entries;
  }
};

TEST_F(DriverTest, NoRelocationsGiveAnEmptyTableAtTheAlignedEnd) {
  // 61 is no multiple of 4, so the table must start at 64. The offset goes into the header even
  // though no record follows. The export test below starts at 58 and expects 60, which tells
  // rounding to 4 from rounding to 8.
  module_.used = 61;
  const auto outcome = convert();
  EXPECT_FALSE(outcome.ended);
  EXPECT_EQ(module_.used, 64u);
  EXPECT_EQ(header().reloc_table_offset, 64u);
  EXPECT_EQ(header().reloc_count, 0u);
  EXPECT_TRUE(fake_calls.empty());
}

TEST_F(DriverTest, SectionChecksComeInOrder) {
  // Start with every check failing and repair one thing at a time: each
  // repair uncovers the next check.
  InputSection& relocated = add_section(".text", SHT_NOBITS, 8, 16);
  InputSection& symbols = add_section(".strtab", SHT_STRTAB, 8, 16);
  // No data and an entry size of 8 are two of the faults to repair. The size of 24 is right from
  // the start: it holds two 12-byte entries, the number of calls expected once all checks pass.
  InputSection& rs = add_section(".rela", SHT_RELA, 8, 24, {}, 0);
  rs.sh_link = symbols.index;
  rs.sh_info = relocated.index;
  rs.sh_entsize = 8;
  // The repairs store raw pointers into these two vectors in the sections, so both must outlive
  // the loop and the last conversion, and must not grow after a repair.
  std::vector<std::uint8_t> entries = elfgen::rela_bytes(numbered(2));
  std::vector<std::uint8_t> contents(16, 0);

  struct Step {
    const char* identifier;
    const char* message;
    // A plain function pointer, which only a lambda without captures converts to; that is why
    // everything a repair may touch is passed as an argument.
    void (*repair)(InputSection& rs, InputSection& symbols, InputSection& relocated,
                   std::vector<std::uint8_t>& entries, std::vector<std::uint8_t>& contents);
  };
  const Step steps[] = {
      {"lm0026", "Empty relocation section",
       [](InputSection& r, InputSection&, InputSection&, std::vector<std::uint8_t>& e,
          std::vector<std::uint8_t>&) { r.data = e.data(); }},
      {"lm0020", "Relocation Entry is the wrong size",
       [](InputSection& r, InputSection&, InputSection&, std::vector<std::uint8_t>&,
          std::vector<std::uint8_t>&) { r.sh_entsize = 12; }},
      {"lm0027", "Empty symbol table",
       [](InputSection&, InputSection& s, InputSection&, std::vector<std::uint8_t>&,
          std::vector<std::uint8_t>& c) { s.data = c.data(); }},
      {"lm0028", "Symbol table section has wrong type",
       [](InputSection&, InputSection& s, InputSection&, std::vector<std::uint8_t>&,
          std::vector<std::uint8_t>&) { s.sh_type = SHT_SYMTAB; }},
      {"lm0047", "Relocated section has no content",
       [](InputSection&, InputSection&, InputSection& p, std::vector<std::uint8_t>&,
          std::vector<std::uint8_t>& c) { p.data = c.data(); }},
      {"lm0029", "Relocated section has wrong type",
       [](InputSection&, InputSection&, InputSection& p, std::vector<std::uint8_t>&,
          std::vector<std::uint8_t>&) { p.sh_type = SHT_PROGBITS; }},
  };
  // Each pass expects the report for the fault its own step repairs, and repairs it only
  // afterwards. The table's order is therefore the order of the driver's checks, and a new check
  // needs its step at the matching place. No entry may reach the back-end while a check still
  // fails.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.identifier);
    const auto outcome = convert();
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, report(step.identifier, "Error", step.message));
    EXPECT_TRUE(fake_calls.empty());
    step.repair(rs, symbols, relocated, entries, contents);
    make_module(fake_ops);
  }
  const auto outcome = convert();
  EXPECT_FALSE(outcome.ended) << outcome.err;
  EXPECT_EQ(fake_calls.size(), 2u);
}

TEST_F(DriverTest, MissingLinkedSectionIsNotFound) {
  InputSection& relocated = code(".text", 8, 16);
  InputSection& syms = symtab({});
  InputSection& rs = relas(syms, relocated, numbered(1));
  // The fixture numbers sections from 1, so 0 names none. The 40 below lies past the three
  // sections added here, so both ends of the range are covered, once through the symbol table link
  // and once through the relocated section.
  rs.sh_link = 0;
  auto outcome = convert();
  EXPECT_EQ(outcome.err, report("lm0045", "Error", "Section N not found"));
  rs.sh_link = syms.index;
  rs.sh_info = 40;
  make_module(fake_ops);
  outcome = convert();
  EXPECT_EQ(outcome.err, report("lm0045", "Error", "Section N not found"));
}

TEST_F(DriverTest, EntriesAreHandedOverByTheCountConsumed) {
  InputSection& relocated = code(".text", 8, 16);
  InputSection& syms = symtab({});
  InputSection& first = relas(syms, relocated, numbered(5));
  InputSection& other = code(".other", 8, 16);
  InputSection& second = relas(syms, other, numbered(1));
  (void)first;
  (void)second;
  // The first section uses up 2, 1 and 2 of its five entries, so the calls start at entries 100,
  // 102 and 103 with 5, 3 and 2 left. The last 1 serves the second section, whose count starts
  // afresh. Its relocated section is number 4, because .text, the symbol table and the first
  // relocation section come before it.
  fake_script = {2, 1, 2, 1};
  const auto outcome = convert();
  ASSERT_FALSE(outcome.ended) << outcome.err;
  ASSERT_EQ(fake_calls.size(), 4u);
  const std::uint32_t expected[][3] = {
      {100, 5, 1}, {102, 3, 1}, {103, 2, 1}, {100, 1, 4},  // offset, left, relocated
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fake_calls[i].first_entry_offset, expected[i][0]) << i;
    EXPECT_EQ(fake_calls[i].entries_left, expected[i][1]) << i;
    EXPECT_EQ(fake_calls[i].relocated, expected[i][2]) << i;
    EXPECT_EQ(fake_calls[i].symtab, syms.index) << i;
  }
}

TEST_F(DriverTest, TrailingBytesOfASectionAreIgnored) {
  InputSection& relocated = code(".text", 8, 16);
  InputSection& syms = symtab({});
  InputSection& rs = relas(syms, relocated, numbered(3));
  // 30 bytes hold two whole 12-byte entries and 6 bytes over. The third entry's bytes are still in
  // the buffer, but it must not be handed over.
  rs.sh_size = 30;
  const auto outcome = convert();
  ASSERT_FALSE(outcome.ended) << outcome.err;
  ASSERT_EQ(fake_calls.size(), 2u);
  EXPECT_EQ(fake_calls[0].entries_left, 2u);
}

TEST_F(DriverTest, ConsumingNothingOrTooMuchIsRefused) {
  InputSection& relocated = code(".text", 8, 16);
  InputSection& syms = symtab({});
  relas(syms, relocated, numbered(3));
  struct Case {
    std::vector<std::uint32_t> script;
    const char* identifier;
    const char* message;
  };
  // Zero is refused on the first call and after progress alike, since the walk could not advance.
  // Too much is measured against what is left, not against the whole section: after 1 of 3
  // entries, an answer of 3 exceeds the remaining 2.
  const Case cases[] = {
      {{0}, "lm0030", "Not all relocations converted"},
      {{1, 0}, "lm0030", "Not all relocations converted"},
      {{1, 3}, "lm0031", "Relocation miscount"},
      {{4}, "lm0031", "Relocation miscount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    fake_script = c.script;
    fake_calls.clear();
    make_module(fake_ops);
    const auto outcome = convert();
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.err, report(c.identifier, "Error", c.message));
    // The run must end at the offending call. If the driver went on, the emptied script would
    // answer 1 and the calls would outnumber the script.
    EXPECT_EQ(fake_calls.size(), c.script.size());
  }
}

class DriverExportTest : public DriverTest {
 protected:
  void add_exports() {
    text_ = &code(".text", 8, 64, 0x1000);
    // With their terminators "f" takes 2 bytes and "main" takes 5, which makes 7 and puts the
    // second name at offset 2. The symbol section below has 16 bytes for two entries of 8.
    InputSection& expstr = add_section(".expstr", SHT_PROGBITS, 8, 7, std::vector<std::uint8_t>(7));
    InputSection& expsym =
        add_section(".expsym", SHT_PROGBITS, 8, 16, std::vector<std::uint8_t>(16));
    expstr.flags = kSectionSynthetic;
    expsym.flags = kSectionSynthetic;
    image_.expstr = &expstr;
    image_.expsym = &expsym;
    ASSERT_TRUE(export_requests_.add("f"));
    ASSERT_TRUE(export_requests_.add("main"));
    // The fixture built exports_ while there were no requests, so the table is made again after
    // both are added and before find() looks them up.
    exports_ = ExportTable(export_requests_);
    *exports_.find("f") = ExportRecord{text_, 0, 2, 0, 0x1004};
    *exports_.find("main") = ExportRecord{text_, 1, 5, 2, 0x1010};
  }
  // Set by add_exports. It stays valid while more sections are added, because the fixture keeps
  // them in a deque, which does not move its elements when it grows at the end.
  InputSection* text_ = nullptr;
};

TEST_F(DriverExportTest, ExportsFollowInRegistryOrderNameFirst) {
  add_exports();
  const auto outcome = convert();
  ASSERT_FALSE(outcome.ended) << outcome.err;
  const std::vector<std::string> expected = {"name .expstr .expsym 0", "value .text .expsym 0",
                                             "name .expstr .expsym 1", "value .text .expsym 1"};
  EXPECT_EQ(fake_exports, expected);
}

TEST_F(DriverExportTest, ExportRecordsEndTheTableAndTheCountIsStored) {
  add_exports();
  // The symbol lies at 0x1008 in a section at 0x1000, so its record holds the distance 8. The
  // value records of the exports keep the full addresses 0x1004 and 0x1010.
  InputSection& syms = symtab({symbol(0x1008, static_cast<std::uint16_t>(text_->index))});
  relas(syms, *text_, {{8, 18, 1, 0}});
  make_module(ostrel_ops);
  // Must follow make_module, which sets used back to 56. The table then starts at 60, and one
  // entry plus two records for each of two exports gives the count of 5.
  module_.used = 58;
  const auto outcome = convert();
  ASSERT_FALSE(outcome.ended) << outcome.err;
  const ModuleHeader h = header();
  EXPECT_EQ(h.reloc_table_offset, 60u);
  EXPECT_EQ(h.reloc_count, 5u);
  EXPECT_EQ(buffer_[kHeaderRelocCount + 3], 5);  // stored big-endian
  EXPECT_EQ(module_.used, 60u + 5 * 12);

  // Counts from 60, where this table starts; the fixture's record() assumes 56 and would read
  // across record boundaries here.
  const auto at = [&](std::uint32_t n) { return load_reloc_record(buffer_.data() + 60 + 12 * n); };
  EXPECT_EQ(at(0).offset, 8u);
  EXPECT_EQ(at(0).value, 8u);
  struct Expected {
    std::uint32_t offset, value;
    std::uint8_t base;
  };
  // Entry i of the symbol section starts at 8 * i. Its name record is placed at the start and its
  // value record 4 bytes on, so the offsets run 0, 4, 8, 12. The name records carry the name's
  // offset in .expstr, 0 and then 2.
  const Expected exports[] = {{0, 0, static_cast<std::uint8_t>(image_.expstr->out_index)},
                              {4, 0x1004, static_cast<std::uint8_t>(text_->out_index)},
                              {8, 2, static_cast<std::uint8_t>(image_.expstr->out_index)},
                              {12, 0x1010, static_cast<std::uint8_t>(text_->out_index)}};
  for (std::uint32_t i = 0; i < 4; ++i) {
    const RelocRecord r = at(1 + i);
    EXPECT_EQ(r.offset, exports[i].offset) << i;
    EXPECT_EQ(r.value, exports[i].value) << i;
    EXPECT_EQ(r.kind, 9) << i;
    EXPECT_EQ(r.base_section, exports[i].base) << i;
    EXPECT_EQ(r.place_section, image_.expsym->out_index) << i;
  }
}

TEST_F(DriverTest, ReservationAdvancesAndCountsWithinCapacity) {
  // Room for two records ends at 56 + 2 * 12 = 80, so the third reservation is the first that does
  // not fit and must end the run.
  make_module(fake_ops, 2);
  std::uint8_t* first = reserve_reloc_record(run_, module_);
  std::uint8_t* second = reserve_reloc_record(run_, module_);
  EXPECT_EQ(first, buffer_.data() + 56);
  EXPECT_EQ(second, buffer_.data() + 68);
  EXPECT_EQ(module_.used, 80u);
  EXPECT_EQ(module_.reloc_count, 2u);
  const auto outcome = capture_run([&] { reserve_reloc_record(run_, module_); });
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.err, report("lm0037", "Error", "Content length wrong"));
}

// A run of records needs room in both the plan and the table's block, and
// is never taken where each reservation is traced.
TEST_F(DriverTest, RecordRunsFitThePlanAndTheBlock) {
  struct Case {
    const char* what;
    std::uint32_t capacity_records;  // room in the plan after the header
    std::uint32_t block_records;     // room in the table's block
    int trace_level;
    std::uint32_t wanted;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"as many as wanted", 8, 8, 0, 5, 5},
      {"up to the plan's end", 3, 8, 0, 5, 3},
      {"up to the block's end", 8, 2, 0, 5, 2},
      {"none beyond either", 0, 8, 0, 5, 0},
      {"with -t", 8, 8, 1, 5, 5},
      {"none with -t -t", 8, 8, 2, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_module(fake_ops, 8);
    // Both limits are lowered from a module built for eight records, so neither can reach past the
    // buffer. The expected run is the smallest of the records wanted, the room in the plan and the
    // room in the block.
    module_.capacity = 56 + c.capacity_records * 12;
    module_.records_end = 56 + c.block_records * 12;
    module_.trace_level = c.trace_level;
    EXPECT_EQ(reserve_reloc_run(module_, c.wanted), c.expected);
  }

  // The records of a run are entered together, after the ones reserved
  // singly.
  make_module(fake_ops, 8);
  // One single record moves the slot from 56 to 68, and the run of three moves it by 36 bytes to
  // 104. The count becomes 4, since both ways of entering records share it.
  reserve_reloc_record(run_, module_);
  EXPECT_EQ(reloc_run_slot(module_), buffer_.data() + 68);
  add_reloc_run(module_, 3);
  EXPECT_EQ(module_.used, 104u);
  EXPECT_EQ(module_.reloc_count, 4u);
  EXPECT_EQ(reloc_run_slot(module_), buffer_.data() + 104);
}

// A sink that keeps the pieces of the table it is given, and refuses the
// piece numbered `refuse_from` and every later one.
struct PieceSink final : RecordWindow {
  struct Piece {
    std::uint32_t at;
    std::vector<std::uint8_t> bytes;
  };
  bool take(std::uint32_t at, std::span<const std::uint8_t> records) override {
    ++offered;
    // The offer is counted first, so refuse_from is the number of pieces accepted: with 1, the
    // first offer passes and the second is refused. Refused offers stay in the count, which lets a
    // test see whether the sink was asked again.
    if (offered > refuse_from) return false;
    // The bytes are copied because the window they lie in is filled again with later records.
    pieces.push_back({at, std::vector<std::uint8_t>(records.begin(), records.end())});
    return true;
  }
  std::size_t refuse_from = SIZE_MAX;
  std::size_t offered = 0;
  std::vector<Piece> pieces;
};

// Records 1, 2, ... each filled with its own number.
std::vector<std::uint8_t> numbered_records(std::uint8_t first, std::uint8_t last) {
  std::vector<std::uint8_t> bytes;
  // An int counter ends the loop even when last is 255, where an 8-bit one would wrap to 0.
  for (int n = first; n <= last; ++n) bytes.insert(bytes.end(), kRelocRecordSize, n);
  return bytes;
}

// With a sink the block is a window of the table: each time it is full its
// records go to the sink and it starts over at the next record's offset. A
// sink that refuses a piece takes no more, and the table from that piece on
// stays in memory.
TEST_F(DriverTest, FullWindowsGoToTheSinkInOrder) {
  struct Case {
    const char* what;
    std::size_t refuse_from;
    std::vector<std::uint32_t> taken_at;
    std::size_t offered;      // pieces offered, refused ones included
    std::uint32_t held_from;  // records_at at the end
    std::uint8_t first_held;
  };
  // Three records fill the 36-byte window, so eight records make pieces at 56 and 92 and leave
  // records 7 and 8 held from 128. If the piece at 92 is refused, records 4 to 8 are held from
  // there; if the first is refused, all eight are held from 56.
  const Case cases[] = {
      {"every piece taken", SIZE_MAX, {56, 92}, 2, 128, 7},
      {"the second piece refused", 1, {56}, 2, 92, 4},
      {"the first piece refused", 0, {}, 1, 56, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_module(fake_ops, 8);
    std::vector<std::uint8_t> window(3 * kRelocRecordSize);
    PieceSink sink;
    sink.refuse_from = c.refuse_from;
    // Only the record block is redirected to the small window; capacity still covers all eight
    // records, so the plan's limit does not interfere.
    module_.records = window.data();
    module_.records_at = 56;
    module_.records_end = 56 + 3 * kRelocRecordSize;
    module_.record_window = &sink;
    for (std::uint8_t n = 1; n <= 8; ++n) {
      // Each slot is filled before the next reservation, which may hand the full window to the
      // sink and reuse its memory.
      std::memset(reserve_reloc_record(run_, module_), n, kRelocRecordSize);
    }
    EXPECT_EQ(module_.used, 56 + 8 * kRelocRecordSize);
    EXPECT_EQ(module_.reloc_count, 8u);
    ASSERT_EQ(sink.pieces.size(), c.taken_at.size());
    for (std::size_t i = 0; i < sink.pieces.size(); ++i) {
      EXPECT_EQ(sink.pieces[i].at, c.taken_at[i]) << i;
      const auto first = static_cast<std::uint8_t>(3 * i + 1);
      EXPECT_EQ(sink.pieces[i].bytes, numbered_records(first, first + 2)) << i;
    }
    // Nothing is offered once a piece was refused.
    EXPECT_EQ(sink.offered, c.offered);
    EXPECT_EQ(module_.records_at, c.held_from);
    // Read through module_.records and not through window: after a refusal up to 96 bytes are
    // held, more than the window's 36.
    const std::vector<std::uint8_t> held(module_.records,
                                         module_.records + (module_.used - module_.records_at));
    EXPECT_EQ(held, numbered_records(c.first_held, 8));
  }
}

TEST_F(DriverTest, EncodedRecordBytes) {
  InputSection place{};
  place.out_index = 3;
  InputSection target{};
  target.out_index = 1;
  std::uint8_t bytes[12];
  // The filler shows that the zero at byte 8 is written and not merely left alone.
  std::memset(bytes, 0xEE, sizeof bytes);
  encode_reloc_record(run_, bytes, 0x01020304, 0xA0B0C0D0, place, &target, 9);
  const std::uint8_t expected[] = {1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0, 0, 9, 1, 3};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);

  // Without a target the base section byte is 0, which is also what a target with ordinal 0 gives.
  // The buffer still holds the first record, so the zeros for value and base must overwrite older
  // bytes.
  encode_reloc_record(run_, bytes, 7, 0, place, nullptr, 20);
  const std::uint8_t no_target[] = {0, 0, 0, 7, 0, 0, 0, 0, 0, 20, 0, 3};
  EXPECT_EQ(std::memcmp(bytes, no_target, sizeof bytes), 0);
}

}  // namespace
