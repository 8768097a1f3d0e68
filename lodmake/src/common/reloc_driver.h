// The walk over the relocation sections and the two operations through which
// every record enters the relocation table.
#pragma once

#include <cstdint>

struct InputImage;
struct InputSection;
struct ModuleImage;

void convert_relocations(InputImage& image, ModuleImage& module);

// A new all-zero 12-byte record at the end of the buffer.
std::uint8_t* reserve_reloc_record(ModuleImage& module);

// Completes a reserved record in file form.
void encode_reloc_record(std::uint8_t* record, std::uint32_t offset, std::uint32_t value,
                         const InputSection& relocated, const InputSection* target,
                         std::uint8_t kind);
