// The export table: resolving the requested symbols and building the
// synthetic sections ".expstr" and ".expsym".
#pragma once

#include <cstdint>
#include <cstdio>

#include "kel/kel_list.h"

namespace lodmake {

struct Run;
struct ElfReader;
struct InputImage;
struct InputSection;
struct TargetOps;

// The value stored per -e name.
struct ExportRecord {
  InputSection* symbol_section;
  std::uint32_t ordinal;
  std::uint32_t packed_size;
  std::uint32_t name_position;
  std::uint32_t symbol_value;
  // While the symbols are matched: whether one bears the name, and the
  // lowest index that does.
  bool matched = false;
  std::uint32_t symbol_index = 0;
};

// The export requests (-e), each name once, in the order first given, each
// with its record. Only this class reads the registry behind it.
class ExportRequests {
 public:
  ExportRequests() = default;
  ~ExportRequests();
  ExportRequests(const ExportRequests&) = delete;
  ExportRequests& operator=(const ExportRequests&) = delete;

  // Adds a request for `name`; one already made is kept as it is. False
  // when memory ran out.
  bool add(const char* name);
  std::uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The record of the request for `name`; null when there is none.
  ExportRecord* find(const char* name) const;

  // Calls fn(name, record) for each request, in the order first given.
  template <typename Fn>
  void for_each(Fn fn) const {
    kel::registry_for_each(registry_, [&](kel::RegistryEntry& entry) {
      fn(static_cast<const char*>(entry.name), *static_cast<ExportRecord*>(entry.value));
    });
  }

 private:
  kel::NamedRegistry* registry_ = nullptr;
  std::uint32_t count_ = 0;
};

// Finds each requested symbol in the input's symbol table (reading names
// through the open reader) and prints its "Exporting" line to `lines`.
void resolve_exports(Run& run, const ElfReader& reader, InputImage& image, ExportRequests& requests,
                     std::FILE* lines);
// Sizes and fills the two export sections for the family's operations.
void build_export_sections(Run& run, InputImage& image, const TargetOps& ops,
                           ExportRequests& requests);

}  // namespace lodmake
