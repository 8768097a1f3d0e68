// The module files the tool writes for inputs without relocations: exact
// bytes, the size trace, and what happens around the output file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "elf_writer.h"
#include "format/module_format.h"
#include "test_support.h"

using elfgen::ElfBuilder;
using testing_support::read_file;
using testing_support::report;
using testing_support::run_lodmake;
using testing_support::RunResult;
using testing_support::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the word high byte first, so 92 becomes 0, 0, 0, 92. Expected files built with this do
// not depend on the format library's own stores, so a byte-order mistake there cannot cancel
// itself out.
void put_word(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

Bytes header_bytes(std::uint32_t arch, std::uint32_t table, std::uint32_t count,
                   std::uint32_t relocs_at, std::uint32_t relocs) {
  Bytes b = {98, 70, 76, 84};
  for (std::uint32_t w : {6u, arch, table, count, relocs_at, relocs}) put_word(b, w);
  b.resize(56, 0);
  return b;
}

class ModuleWriterTest : public ::testing::Test {
 protected:
  RunResult convert(const ElfBuilder& b, std::vector<std::string> extra = {}) {
    EXPECT_TRUE(b.write(input));
    extra.push_back(input);
    return run_lodmake(extra);
  }
  // Fits runs without -o, where the tool writes beside the input under the added suffix .dyn.
  Bytes output() { return read_file(input + ".dyn"); }

  // This member must be declared before input: members are initialised in declaration order, and
  // the initialiser of input calls dir.file.
  TempDir dir;
  std::string input = dir.file("in.elf");
};

}  // namespace

TEST_F(ModuleWriterTest, SingleTextSectionByteForByte) {
  ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".text", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 8, 0x6, 4);
  b.add_strtab();
  b.add_symtab(2);
  RunResult r = convert(b, {"-t", "-t"});
  ASSERT_EQ(r.status, 0) << r.err;

  // The name ends at 62, the table takes 64 to 92 and the contents 92 to 102. That puts the
  // relocation table at 104, which is also the end of the file because there are no records.
  Bytes expected = header_bytes(1, 64, 1, 104, 0);
  for (char c : std::string(".text")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.insert(expected.end(), {0, 0, 0});  // NUL and fill
  // In order: name_offset, content_offset, size, alignment, unit_width code, flags and the
  // reserved word.
  for (std::uint32_t w : {56u, 92u, 10u, 4u, 1u, 1u, 0u}) put_word(expected, w);
  for (std::uint8_t i = 0; i < 10; ++i) expected.push_back(i);
  expected.insert(expected.end(), {0, 0});
  EXPECT_EQ(output(), expected);

  // The increase lines add a full 4 bytes for each alignment step, so they reach 108, an upper
  // bound on the 104 bytes written. The checking lines show the actual positions, which must stay
  // within it: 62, 64, 92, 92 and 102.
  EXPECT_EQ(r.err,
            "line 180: increase by 56 from 0 to 56: File header\n"
            "line 184: increase by 4 from 56 to 60: Align section table\n"
            "line 192: increase by 6 from 60 to 66: Section name\n"
            "line 197: increase by 28 from 66 to 94: Section header\n"
            "line 202: increase by 10 from 94 to 104: Section content\n"
            "line 207: increase by 4 from 104 to 108: Aligning this section\n"
            "Checking content at line 262: currently 62, max 108: Section name\n"
            "Checking content at line 288: currently 64, max 108: Align section table\n"
            "Checking content at line 300: currently 92, max 108: Section header\n"
            "Checking content at line 330: currently 92, max 108: Align for section start\n"
            "Checking content at line 334: currently 102, max 108: Section contents\n");
}

TEST_F(ModuleWriterTest, EmptyModuleIsJustTheHeader) {
  ElfBuilder b(elfgen::kMachineTalve);
  // The string table is not allocated, so it gets no entry, and both table offsets fall on the end
  // of the header at 56.
  b.add_strtab();
  ASSERT_EQ(convert(b).status, 0);
  EXPECT_EQ(output(), header_bytes(2, 56, 0, 56, 0));
}

TEST_F(ModuleWriterTest, SectionEntries) {
  ElfBuilder b(elfgen::kMachineTalve);
  // Four names of 6, 6, 7 and 5 bytes end at 80, and the table of four entries ends at 192.
  // Contents then lie at 192 to 197, 200 to 206 and 208 to 212. The alignments 0, 1 and 2 are
  // stored as given although the offsets are multiples of 4.
  b.add_progbits(".data", {1, 2, 3, 4, 5}, 16, 0x3 | elfgen::unit_flags(16), 0);  // write+alloc
  b.add_progbits(".code", {9, 9, 9, 9, 9, 9}, 48, 0x6 | elfgen::unit_flags(48), 1);
  b.add_progbits(".words", {7, 7, 7, 7}, 32, 0x2 | elfgen::unit_flags(32), 2);
  b.add_nobits(".bss", 4096, 8, 16);
  b.add_progbits(".comment", {'x', 0}, 8, 0);  // not allocated: no entry
  b.add_symtab(b.add_strtab());
  ASSERT_EQ(convert(b).status, 0);

  const Bytes m = output();
  const ModuleHeader h = load_module_header(m.data());
  ASSERT_EQ(h.section_count, 4u);
  struct Expect {
    const char* name;
    std::uint32_t size, alignment, unit_width, flags;
    bool stored;
  };
  // Unit widths are codes: 16 bits gives 2 and 48 gives 6, but 32 gives 5. The write flag of .data
  // leaves no trace, so its flags are 0; executable gives 1 and nobits gives 2.
  const Expect expect[] = {
      {".data", 5, 0, 2, 0, true},
      {".code", 6, 1, 6, 1, true},
      {".words", 4, 2, 5, 0, true},
      {".bss", 4096, 16, 1, 2, false},
  };
  std::uint32_t previous_end = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint8_t* at = m.data() + h.section_table_offset + 28 * i;
    const SectionEntry e = load_section_entry(at);
    EXPECT_STREQ(reinterpret_cast<const char*>(m.data() + e.name_offset), expect[i].name);
    EXPECT_EQ(e.size, expect[i].size) << i;
    EXPECT_EQ(e.alignment, expect[i].alignment) << i;
    EXPECT_EQ(e.unit_width, expect[i].unit_width) << i;
    EXPECT_EQ(e.flags, expect[i].flags) << i;
    EXPECT_EQ(load_be32(at + 24), 0u);
    if (expect[i].stored) {
      EXPECT_EQ(e.content_offset % 4, 0u);
      EXPECT_GE(e.content_offset, previous_end);
      previous_end = e.content_offset + e.size;
    } else {
      EXPECT_EQ(e.content_offset, 0u);
    }
  }
  // Rounds up to a multiple of 4: 206 would become 208, and the 212 reached here stays. With no
  // relocations the file ends where their table would begin.
  EXPECT_EQ(h.reloc_table_offset, (previous_end + 3) & ~3u);
  EXPECT_EQ(m.size(), h.reloc_table_offset);
  // The header's reserved words stay zero.
  for (std::size_t i = 28; i < 56; ++i) EXPECT_EQ(m[i], 0) << i;
}

TEST_F(ModuleWriterTest, SingleDataSectionTableStartsAt64) {
  ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".data", {1, 2, 3, 4});
  b.add_symtab(b.add_strtab());
  ASSERT_EQ(convert(b).status, 0);
  const Bytes m = output();
  EXPECT_EQ(load_module_header(m.data()).section_table_offset, 64u);
  // Building the string from a pointer stops at the first zero, so this also proves the NUL at 61.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + 56)), ".data");
  EXPECT_EQ(m[62], 0);
  EXPECT_EQ(m[63], 0);
}

TEST_F(ModuleWriterTest, UnsupportedMachineLeavesNoOutput) {
  ElfBuilder b(40);
  b.add_progbits(".data", {1, 2, 3, 4});
  b.add_strtab();
  RunResult r = convert(b);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, report("lm0001", "Error",
                          "Unsupported architecture (machine id 0x00000028, 40): only Ostrel and "
                          "TALVE architectures supported"));
  EXPECT_FALSE(testing_support::file_exists(input + ".dyn"));
}

TEST_F(ModuleWriterTest, FailedRunKeepsAnExistingOutput) {
  ElfBuilder b(40);
  b.add_strtab();
  const Bytes old = {'o', 'l', 'd'};
  ASSERT_TRUE(testing_support::write_file(input + ".dyn", old));
  EXPECT_EQ(convert(b).status, 1);
  EXPECT_EQ(output(), old);
}

TEST_F(ModuleWriterTest, ShortWrite) {
  ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".data", {1, 2, 3, 4});
  b.add_strtab();
  ASSERT_TRUE(b.write(input));

  // A device keeps what reached it; the note says how much that was.
  const std::string note =
      "lodmake: note: No space left on device: nothing more could be written to /dev/full\n"
      "lodmake: note: /dev/full holds only the first 0 bytes of the module\n";
  // Writes to /dev/full fail with ENOSPC, so not one byte arrives and the reported count is 0.
  RunResult r = run_lodmake({"-o", "/dev/full", input});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            report("lm0002", "Error", "Write failed: Only wrote 0 bytes to /dev/full\n") + note);

  // Here -W turns lm0002 into a warning: the status becomes 0, but the report and the note still
  // appear.
  r = run_lodmake({"-W", "lm0002", "-o", "/dev/full", input});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            report("lm0002", "Warning", "Write failed: Only wrote 0 bytes to /dev/full\n") + note);
}

// Out of descriptors, the temporary file cannot be made: the report says so
// with the reason, and the old output stays.
TEST_F(ModuleWriterTest, NoDescriptorForTheTemporaryFile) {
  ElfBuilder b(elfgen::kMachineOstrel);
  b.add_progbits(".data", {1, 2, 3, 4});
  b.add_strtab();
  ASSERT_TRUE(b.write(input));
  const std::string out = dir.file("out.dyn");
  const Bytes old = {'o', 'l', 'd'};
  ASSERT_TRUE(testing_support::write_file(out, old));
  // The leak check of a sanitizer build needs descriptors of its own at exit.
  testing_support::RunOptions options;
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  // A limit of 5 permits descriptors 0 to 4, and the standard streams take three of them. The
  // shell sets the limit and exec replaces the shell with the tool, so the status is the tool's
  // own. Passing the paths as $0, $1 and $2 keeps them out of the script text.
  const RunResult r = testing_support::run(
      "/bin/sh", {"-c", "ulimit -n 5 && exec \"$0\" -o \"$1\" \"$2\"", LODMAKE_BIN, out, input},
      options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            report("lm0062", "Error",
                   "Could not create a temporary file beside " + out + ": Too many open files"));
  EXPECT_EQ(read_file(out), old);
}

TEST_F(ModuleWriterTest, OutputThatCannotBeCreated) {
  ElfBuilder b(elfgen::kMachineOstrel);
  b.add_strtab();
  ASSERT_TRUE(b.write(input));
  const std::string out = dir.file("no/such/dir/out.dyn");
  RunResult r = run_lodmake({"-o", out, input});
  EXPECT_EQ(r.status, 1);
  // The note names the first directory missing along the path, not the deepest one.
  EXPECT_EQ(r.err, report("lm0004", "Error", "Could not write to " + out) +
                       "lodmake: note: No such file or directory: directory " + dir.file("no") +
                       " does not exist\n");
}
