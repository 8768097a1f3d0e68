// Alignment overrides and export requests, driven in-process: a report that
// ends the run throws instead of exiting, so each case can check the exact
// report line and the state left behind.

#include "common/requests/requests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "run_capture.h"

using namespace lodmake;

namespace {

class RequestsTest : public ::testing::Test {
 protected:
  void SetUp() override { new_run(); }
  void new_run() {
    run_ = testing_support::fresh_run();
    requests_ = std::make_unique<Requests>();
  }

  // Runs `action`, which must end the run with status 1, and returns what it
  // printed on the standard error stream.
  std::unique_ptr<lodmake::Run> run_;
  std::unique_ptr<Requests> requests_;

  static std::string ended_run_output(const std::function<void()>& action) {
    const testing_support::Outcome o = testing_support::capture_run(action);
    EXPECT_TRUE(o.ended) << "the run did not end; stderr: " << o.err;
    EXPECT_EQ(o.status, 1);
    return o.err;
  }

  // Runs `action`, which must not end the run, and returns its standard
  // error output.
  static std::string quiet_output(const std::function<void()>& action) {
    const testing_support::Outcome o = testing_support::capture_run(action);
    EXPECT_FALSE(o.ended) << "the run ended; stderr: " << o.err;
    return o.err;
  }

  bool stored_alignment(const char* name, std::uint32_t* value) const {
    const std::optional<std::uint32_t> stored = requests_->alignments.find(name);
    if (stored) *value = *stored;
    return stored.has_value();
  }

  std::vector<std::string> override_names() const {
    std::vector<std::string> names;
    requests_->alignments.for_each(
        [&](const char* name, std::uint32_t) { names.emplace_back(name); });
    return names;
  }

  std::vector<std::string> export_names() const {
    std::vector<std::string> names;
    requests_->exports.for_each([&](const char* name) { names.emplace_back(name); });
    return names;
  }
};

// --- Parsing and recording alignment overrides -----------------------------

struct AcceptedCase {
  std::vector<const char*> params;
  const char* name;
  std::uint32_t expected;
  const char* note = "";  // standard error: the note of text left unread
};

TEST_F(RequestsTest, AcceptedOverridesStoreTheirValue) {
  const AcceptedCase cases[] = {
      {{".text=8", ".text=0x8"}, ".text", 8},  // same value, two spellings
      {{".text=010"}, ".text", 8},             // leading 0: octal
      {{".text=0X10"}, ".text", 16},           // upper-case hex prefix
      {{".text=4k"},
       ".text",
       4,
       "lodmake: note: -a .text=4k: the text after the number, 'k', is ignored; the alignment "
       "used is 4\n"},  // trailing text ignored
      {{"x=4=5"},
       "x",
       4,
       "lodmake: note: -a x=4=5: the text after the number, '=5', is ignored; the alignment used "
       "is 4\n"},  // name ends at the first "="
      {{".data=2147483648"}, ".data", 0x80000000u},
      {{".bss=1"}, ".bss", 1},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.params.front());
    new_run();
    const std::string err = quiet_output([&] {
      for (const char* p : c.params) add_alignment_override(*run_, *requests_, p);
    });
    EXPECT_EQ(err, c.note);
    std::uint32_t value = 0;
    ASSERT_TRUE(stored_alignment(c.name, &value));
    EXPECT_EQ(value, c.expected);
  }
}

TEST_F(RequestsTest, OverrideNamesAreCaseSensitive) {
  add_alignment_override(*run_, *requests_, "A=2");
  add_alignment_override(*run_, *requests_, "a=4");
  add_alignment_override(*run_, *requests_, "A=2");
  EXPECT_EQ(override_names(), (std::vector<std::string>{"A", "a"}));
  std::uint32_t value = 0;
  ASSERT_TRUE(stored_alignment("a", &value));
  EXPECT_EQ(value, 4u);
  EXPECT_FALSE(stored_alignment("x", &value));
}

struct RejectedCase {
  std::vector<const char*> params;  // the last one is refused
  const char* expected_report;
};

TEST_F(RequestsTest, RejectedOverridesEndTheRunWithTheirReport) {
  const RejectedCase cases[] = {
      {{nullptr}, "lodmake: lm0042: Error: Missing alignment argument\n"},
      {{"=4"}, "lodmake: lm0044: Error: Malformed alignment argument: =4\n"},
      {{".text"}, "lodmake: lm0044: Error: Malformed alignment argument: .text\n"},
      {{".text="}, "lodmake: lm0044: Error: Malformed alignment argument: .text=\n"},
      {{".text=+4"}, "lodmake: lm0044: Error: Malformed alignment argument: .text=+4\n"},
      {{".text= 4"}, "lodmake: lm0044: Error: Malformed alignment argument: .text= 4\n"},
      {{".text=x8"}, "lodmake: lm0044: Error: Malformed alignment argument: .text=x8\n"},
      {{""}, "lodmake: lm0044: Error: Malformed alignment argument: \n"},
      {{".text=08"},
       "lodmake: lm0043: Error: Alignment argument is not a power of two: 0\n"
       "lodmake: note: -a .text=08: a leading 0 makes the number octal, so the text from '8' on "
       "is ignored\n"},
      {{".text=0x"},
       "lodmake: lm0043: Error: Alignment argument is not a power of two: 0\n"
       "lodmake: note: -a .text=0x: the text after the number, 'x', is ignored\n"},
      {{".text=0"}, "lodmake: lm0043: Error: Alignment argument is not a power of two: 0\n"},
      {{".text=12"}, "lodmake: lm0043: Error: Alignment argument is not a power of two: 12\n"},
      {{".text=99999999999"},
       "lodmake: lm0043: Error: Alignment argument is not a power of two: -1\n"
       "lodmake: note: -a .text=99999999999: the value 99999999999 is above 4294967295, the "
       "largest alignment, and reads as 4294967295\n"},
      {{".text=0x100000000"},
       "lodmake: lm0043: Error: Alignment argument is not a power of two: -1\n"
       "lodmake: note: -a .text=0x100000000: the value 0x100000000 is above 4294967295, the "
       "largest alignment, and reads as 4294967295\n"},
      {{".text=99999999999999999999999"},
       "lodmake: lm0043: Error: Alignment argument is not a power of two: -1\n"
       "lodmake: note: -a .text=99999999999999999999999: the value 99999999999999999999999 is "
       "above 4294967295, the largest alignment, and reads as 4294967295\n"},
      {{".text=0x100000000k"},
       "lodmake: lm0043: Error: Alignment argument is not a power of two: -1\n"
       "lodmake: note: -a .text=0x100000000k: the value 0x100000000 is above 4294967295, the "
       "largest alignment, and reads as 4294967295; the text after the number, 'k', is "
       "ignored\n"},
      {{".text=6x"},
       "lodmake: lm0043: Error: Alignment argument is not a power of two: 6\n"
       "lodmake: note: -a .text=6x: the text after the number, 'x', is ignored\n"},
      {{".text=8", ".text=16"},
       "lodmake: lm0049: Error: Mismatched alignments for section .text: 16 and 8\n"},
      {{".text=0x80000000", ".text=4"},
       "lodmake: lm0049: Error: Mismatched alignments for section .text: 4 and -2147483648\n"},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(c.params.back() ? c.params.back() : "(absent)");
    new_run();
    const std::size_t last = c.params.size() - 1;
    for (std::size_t i = 0; i < last; ++i) add_alignment_override(*run_, *requests_, c.params[i]);
    const std::string err =
        ended_run_output([&] { add_alignment_override(*run_, *requests_, c.params[last]); });
    EXPECT_EQ(err, c.expected_report);
  }
}

TEST_F(RequestsTest, MismatchKeepsTheFirstValue) {
  add_alignment_override(*run_, *requests_, ".text=8");
  ended_run_output([&] { add_alignment_override(*run_, *requests_, ".text=16"); });
  std::uint32_t value = 0;
  ASSERT_TRUE(stored_alignment(".text", &value));
  EXPECT_EQ(value, 8u);
  EXPECT_EQ(override_names(), (std::vector<std::string>{".text"}));
}

TEST_F(RequestsTest, RefusedOverrideRecordsNothing) {
  ended_run_output([&] { add_alignment_override(*run_, *requests_, ".text=12"); });
  std::uint32_t value = 0;
  EXPECT_FALSE(stored_alignment(".text", &value));
}

// --- Export requests --------------------------------------------------------

TEST_F(RequestsTest, ExportRequestsKeepFirstAppearanceOrderAndCountDistinctNames) {
  for (const char* name : {"main", "f", "main", "Main", "f"})
    add_export_request(*run_, *requests_, name);
  EXPECT_EQ(requests_->exports.size(), 3u);
  EXPECT_EQ(export_names(), (std::vector<std::string>{"main", "f", "Main"}));

  // A table made from them holds one empty record per request, in their
  // order, each found by its name: the resolution and the layout fill them.
  const ExportTable table(requests_->exports);
  EXPECT_EQ(table.size(), 3u);
  std::vector<std::string> table_names;
  table.for_each([&](std::string_view name, const ExportRecord& record) {
    table_names.emplace_back(name);
    EXPECT_EQ(table.find(name), &record) << name;
    EXPECT_EQ(record.symbol_section, nullptr) << name;
    EXPECT_EQ(record.ordinal, 0u) << name;
    EXPECT_EQ(record.packed_size, 0u) << name;
    EXPECT_EQ(record.name_position, 0u) << name;
    EXPECT_EQ(record.symbol_value, 0u) << name;
  });
  EXPECT_EQ(table_names, export_names());
}

// Each request is found at its place in the order given, also once the
// index has grown several times; a name that was not asked for, or that
// only shares a start or a hash slot with one, is not found.
TEST_F(RequestsTest, ExportRequestsAreFoundAtTheirPosition) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("sym" + std::to_string(i));
  for (const std::string& name : names) add_export_request(*run_, *requests_, name.c_str());
  const ExportRequests& exports = requests_->exports;
  ASSERT_EQ(exports.size(), names.size());
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(exports.position_of(names[i]), std::optional<std::uint32_t>(i)) << names[i];
    EXPECT_STREQ(exports.name_view(i).data(), names[i].c_str());
  }
  for (const char* absent : {"sym", "sym300", "sym1 ", "Sym1", "ym1", ""}) {
    EXPECT_EQ(exports.position_of(absent), std::nullopt) << absent;
  }
  EXPECT_EQ(ExportRequests().position_of("sym0"), std::nullopt);
}

// Names are hashed a word at a time with a shorter tail: names of every
// length up to three words that differ in one byte only, at any place,
// are each found at their own position, and one more such name that was
// not asked for is not found.
TEST_F(RequestsTest, NamesThatDifferInOneByteAreTold) {
  std::vector<std::string> names;
  for (std::size_t length = 1; length <= 24; ++length) {
    for (std::size_t place = 0; place < length; ++place) {
      std::string name(length, 'a');
      name[place] = 'b';
      names.push_back(name);
    }
    names.emplace_back(length, 'a');
  }
  requests_->exports.reserve(names.size() / 2);  // a hint below the count
  for (const std::string& name : names) add_export_request(*run_, *requests_, name.c_str());
  const ExportRequests& exports = requests_->exports;
  ASSERT_EQ(exports.size(), names.size());
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(exports.position_of(names[i]), std::optional<std::uint32_t>(i)) << names[i];
    EXPECT_EQ(exports.name_view(i), names[i]);
    std::string other = names[i];
    other[0] = 'c';
    EXPECT_EQ(exports.position_of(other), std::nullopt) << other;
  }
}

TEST_F(RequestsTest, MissingExportNameEndsTheRun) {
  for (const char* param : {static_cast<const char*>(nullptr), ""}) {
    const std::string err = ended_run_output([&] { add_export_request(*run_, *requests_, param); });
    EXPECT_EQ(err, "lodmake: lm0048: Error: Missing symbol name\n");
    EXPECT_TRUE(requests_->exports.empty());
  }
}

TEST_F(RequestsTest, NewRunStartsWithoutRequests) {
  add_export_request(*run_, *requests_, "main");
  add_alignment_override(*run_, *requests_, ".text=8");
  new_run();
  EXPECT_TRUE(requests_->exports.empty());
  EXPECT_TRUE(override_names().empty());
  // A new run starts from scratch: the earlier value no longer conflicts.
  add_alignment_override(*run_, *requests_, ".text=16");
  add_export_request(*run_, *requests_, "main");
  EXPECT_EQ(requests_->exports.size(), 1u);
}

// --- Applying overrides to the input sections -------------------------------

struct SectionRow {
  const char* name;
  std::uint32_t sh_type;
  std::uint32_t sh_flags;
  std::uint32_t sh_addralign;
  bool synthetic;
};

class ApplyOverridesTest : public RequestsTest {
 protected:
  void build(const std::vector<SectionRow>& rows) {
    storage_.assign(rows.size(), InputSection{});
    names_.clear();
    names_.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      InputSection& s = storage_[i];
      if (rows[i].name) {
        names_.emplace_back(rows[i].name);
        s.name = names_.back().data();
      }
      s.sh_type = rows[i].sh_type;
      s.sh_flags = rows[i].sh_flags;
      s.sh_addralign = rows[i].sh_addralign;
      s.flags = rows[i].synthetic ? kSectionSynthetic : 0;
      s.index = rows[i].synthetic ? 0 : static_cast<std::uint32_t>(i + 1);
      s.next = i + 1 < rows.size() ? &storage_[i + 1] : nullptr;
    }
    image_.sections = storage_.empty() ? nullptr : &storage_[0];
    image_.last = storage_.empty() ? nullptr : &storage_.back();
  }

  std::vector<std::uint32_t> alignments() const {
    std::vector<std::uint32_t> out;
    for (const InputSection& s : storage_) out.push_back(s.sh_addralign);
    return out;
  }

  InputImage image_{};
  std::vector<InputSection> storage_;
  std::vector<std::string> names_;
};

TEST_F(ApplyOverridesTest, RaisesEmittedSectionsOnly) {
  build({
      {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 4, false},  // 0: emitted program data
      {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, false},      // 1: no alignment of its own
      {".data", SHT_PROGBITS, SHF_ALLOC, 1, false},    // 2: second section of the same name
      {".comment", SHT_PROGBITS, 0, 1, false},         // 3: program data without SHF_ALLOC
      {".bss", SHT_NOBITS, 0, 4, false},               // 4: no-bits, emitted whatever its flags
      {".symtab", SHT_SYMTAB, 0, 4, false},            // 5: never emitted
      {".expsym", SHT_NULL, 0, 4, true},               // 6: synthetic
      {nullptr, SHT_PROGBITS, SHF_ALLOC, 2, false},    // 7: nameless
      {".rodata", SHT_PROGBITS, SHF_ALLOC, 8, false},  // 8: override equal to its own
  });
  for (const char* p : {".text=16", ".data=8", ".comment=64", ".bss=32", ".symtab=16", ".expsym=8",
                        ".rodata=8", ".unknown=128"}) {
    add_alignment_override(*run_, *requests_, p);
  }
  const std::string err =
      quiet_output([&] { apply_alignment_overrides(*run_, requests_->alignments, image_); });
  // Each override that changes nothing has a note, in the order given: a
  // section the module leaves out, or none of that name.
  EXPECT_EQ(err,
            "lodmake: note: section .comment is not written into the module, so -a .comment=64 "
            "changes nothing\n"
            "lodmake: note: section .symtab is not written into the module, so -a .symtab=16 "
            "changes nothing\n"
            "lodmake: note: no section .unknown is in the input, so -a .unknown=128 changes "
            "nothing\n");
  EXPECT_EQ(alignments(), (std::vector<std::uint32_t>{16, 8, 8, 1, 32, 4, 8, 2, 8}));
}

TEST_F(ApplyOverridesTest, LowerOverrideThanTheSectionsOwnEndsTheRun) {
  build({
      {".data", SHT_PROGBITS, SHF_ALLOC, 2, false},
      {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 8, false},
  });
  add_alignment_override(*run_, *requests_, ".data=4");
  add_alignment_override(*run_, *requests_, ".text=4");
  const std::string err =
      ended_run_output([&] { apply_alignment_overrides(*run_, requests_->alignments, image_); });
  EXPECT_EQ(err,
            "lodmake: lm0041: Error: Section .text has more strict alignment\n"
            "lodmake: note: the override gives .text alignment 4, but the input gives it 8; an "
            "override may raise a section's alignment, not lower it\n");
}

TEST_F(ApplyOverridesTest, SectionAlignmentComparedUnsigned) {
  // An alignment with the top bit set is larger than any override below it,
  // not a negative number.
  build({{".text", SHT_PROGBITS, SHF_ALLOC, 0x80000000u, false}});
  add_alignment_override(*run_, *requests_, ".text=4");
  const std::string err =
      ended_run_output([&] { apply_alignment_overrides(*run_, requests_->alignments, image_); });
  EXPECT_EQ(err,
            "lodmake: lm0041: Error: Section .text has more strict alignment\n"
            "lodmake: note: the override gives .text alignment 4, but the input gives it "
            "2147483648; an override may raise a section's alignment, not lower it\n");
}

TEST_F(ApplyOverridesTest, NoRegistryChangesNothing) {
  build({{".text", SHT_PROGBITS, SHF_ALLOC, 4, false}});
  apply_alignment_overrides(*run_, requests_->alignments, image_);
  EXPECT_EQ(alignments(), (std::vector<std::uint32_t>{4}));
}

TEST_F(ApplyOverridesTest, RegistryIsLeftUnchanged) {
  build({{".text", SHT_PROGBITS, SHF_ALLOC, 4, false}});
  add_alignment_override(*run_, *requests_, ".text=16");
  apply_alignment_overrides(*run_, requests_->alignments, image_);
  apply_alignment_overrides(*run_, requests_->alignments, image_);  // a second pass finds it equal
  std::uint32_t value = 0;
  ASSERT_TRUE(stored_alignment(".text", &value));
  EXPECT_EQ(value, 16u);
  EXPECT_EQ(alignments(), (std::vector<std::uint32_t>{16}));
}

}  // namespace
