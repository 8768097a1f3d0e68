// The export table: resolving the requested symbols and building the
// synthetic sections ".expstr" and ".expsym".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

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
// with its record. The names lie one after another in one block, the
// requests in an array in the order given, and an open-addressing index of
// hashes leads from a name to its request.
class ExportRequests {
 public:
  ExportRequests() = default;
  ExportRequests(const ExportRequests&) = delete;
  ExportRequests& operator=(const ExportRequests&) = delete;

  // Adds a request for `name`; one already made is kept as it is. False
  // when memory ran out.
  bool add(const char* name);
  std::uint32_t size() const { return static_cast<std::uint32_t>(requests_.size()); }
  bool empty() const { return requests_.empty(); }
  // The record of the request for `name`; null when there is none.
  ExportRecord* find(const char* name) const { return find(std::string_view(name)); }
  ExportRecord* find(std::string_view name) const;

  // Calls fn(name, record) for each request, in the order first given.
  template <typename Fn>
  void for_each(Fn fn) const {
    for (Request& request : requests_) fn(names_.data() + request.name_at, request.record);
  }

 private:
  struct Request {
    std::uint32_t name_at;  // the name's first character in names_
    std::uint32_t length;   // characters of the name, the NUL not counted
    std::uint32_t hash;
    ExportRecord record;
  };
  static std::uint32_t hash_of(std::string_view name);
  // The slot of the index that holds `name`'s request or, when there is
  // none, the empty slot where it would go.
  std::size_t slot_of(std::string_view name, std::uint32_t hash) const;
  // Doubles the index and enters every request again.
  void grow_index();

  std::vector<char> names_;  // each name followed by its NUL
  // The records are filled in while the requests stand: what resolves and
  // lays out the exports changes them through a const table.
  mutable std::vector<Request> requests_;
  // One more than the request's position, 0 for an empty slot; the size
  // is a power of two at least twice the number of requests.
  std::vector<std::uint32_t> index_;
};

// Finds each requested symbol in the input's symbol table (reading names
// through the open reader) and prints its "Exporting" line to `lines`.
void resolve_exports(Run& run, const ElfReader& reader, InputImage& image, ExportRequests& requests,
                     std::FILE* lines);
// Sizes and fills the two export sections for the family's operations.
void build_export_sections(Run& run, InputImage& image, const TargetOps& ops,
                           ExportRequests& requests);

}  // namespace lodmake
