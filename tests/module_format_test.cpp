// The module record composers and readers of the module format: each
// record's bytes at their offsets, big-endian, reserved bytes cleared, and
// the readers giving back what the composers stored.
#include "format/module_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each field gets a value no other field has, so a swap of two fields or of the bytes within a
// word changes the result.
TEST(ModuleRecords, RelocRecordBytesPutKindBaseAndPlaceAfterAZeroByte) {
  Bytes out(12, 0xEE);  // the composer must clear the reserved byte itself
  store_reloc_record(out.data(), RelocRecord{0x01020304, 0xA0B0C0D0, 9, 1, 3});
  EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0, 0, 9, 1, 3}));
  // Read as one big-endian word, the last four bytes hold the kind in bits 16 to 23, the base
  // section in bits 8 to 15 and the place section in the low byte: 0x00090103 here.
  EXPECT_EQ(load_be32(out.data() + 8), 9u * 65536 + 1 * 256 + 3);
}

TEST(ModuleRecords, SectionEntryIsSevenBigEndianWordsEndingInZero) {
  // SectionEntry has six fields but the record has seven words, so the 0xEE fill shows that the
  // composer itself writes the zeros of bytes 24 to 27.
  Bytes out(28, 0xEE);
  store_section_entry(out.data(), SectionEntry{0x38, 0x1234, 0x00ABCDEF, 16, kUnitWidth32, 1});
  EXPECT_EQ(out, (Bytes{0, 0,  0, 0x38, 0, 0, 0x12, 0x34, 0, 0xAB, 0xCD, 0xEF, 0, 0,
                        0, 16, 0, 0,    0, 5, 0,    0,    0, 1,    0,    0,    0, 0}));
}

TEST(ModuleRecords, HeaderMagicAndWordsLandAtTheirOffsets) {
  // Zeroed beforehand because the header is composed piece by piece: the calls below fill bytes 0
  // to 27, and the check of the second half shows that none of them writes past its own word.
  Bytes header(kHeaderSize, 0);
  store_module_magic(header.data());
  store_header_word(header.data(), kHeaderVersion, kModuleVersion);
  store_header_word(header.data(), kHeaderArch, kArchTalve);
  store_header_word(header.data(), kHeaderSectionTableOffset, 0x40);
  store_header_word(header.data(), kHeaderSectionCount, 0x0102);
  store_header_word(header.data(), kHeaderRelocTableOffset, 0x11223344);
  store_header_word(header.data(), kHeaderRelocCount, 7);
  const Bytes expected_start{'b', 'F',  'L', 'T', 0, 0, 0,    6,    0,    0,    0, 2, 0, 0,
                             0,   0x40, 0,   0,   1, 2, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 7};
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 28), expected_start);
  EXPECT_EQ(Bytes(header.begin() + 28, header.end()), Bytes(28, 0));

  const ModuleHeader h = load_module_header(header.data());
  EXPECT_EQ(h.version, 6u);
  EXPECT_EQ(h.arch, 2u);
  EXPECT_EQ(h.section_table_offset, 0x40u);
  EXPECT_EQ(h.section_count, 0x0102u);
  EXPECT_EQ(h.reloc_table_offset, 0x11223344u);
  EXPECT_EQ(h.reloc_count, 7u);
}

// A round trip alone would pass if composer and reader shared a wrong offset; the byte-by-byte
// tests above pin the layout itself.
TEST(ModuleRecords, ReadersInvertTheComposers) {
  // Values with the top bit set would expose sign extension or a lost high byte.
  const SectionEntry entries[] = {
      {0, 0, 0, 0, 0, 0},
      {56, 92, 10, 4, 1, 1},
      {0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x100, 6, 2},
  };
  for (const SectionEntry& e : entries) {
    Bytes at(28);
    store_section_entry(at.data(), e);
    const SectionEntry back = load_section_entry(at.data());
    EXPECT_EQ(back.name_offset, e.name_offset);
    EXPECT_EQ(back.content_offset, e.content_offset);
    EXPECT_EQ(back.size, e.size);
    EXPECT_EQ(back.alignment, e.alignment);
    EXPECT_EQ(back.unit_width, e.unit_width);
    EXPECT_EQ(back.flags, e.flags);
  }
  // 255, 254 and 253 fill the three one-byte fields near their limit, yet differ so that a swap
  // shows.
  const RelocRecord records[] = {
      {0, 0, 0, 0, 0},
      {0xFFFFFFFF, 0xFFFFFFFE, 255, 254, 253},
      {0x00000010, 0x80000001, 27, 0, 4},
  };
  for (const RelocRecord& r : records) {
    Bytes at(12);
    store_reloc_record(at.data(), r);
    const RelocRecord back = load_reloc_record(at.data());
    EXPECT_EQ(back.offset, r.offset);
    EXPECT_EQ(back.value, r.value);
    EXPECT_EQ(back.kind, r.kind);
    EXPECT_EQ(back.base_section, r.base_section);
    EXPECT_EQ(back.place_section, r.place_section);
  }
}

}  // namespace
