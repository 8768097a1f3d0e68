// The export table: resolving the requested symbols and building the
// synthetic sections ".expstr" and ".expsym".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace lodmake {

struct Run;
struct ElfReader;
struct InputImage;
struct InputSection;
struct TargetOps;

// What an export request resolves to: the symbol's section and value, and
// where the export lies in ".expstr" and ".expsym".
struct ExportRecord {
  InputSection* symbol_section = nullptr;
  std::uint32_t ordinal = 0;
  std::uint32_t packed_size = 0;
  std::uint32_t name_position = 0;
  std::uint32_t symbol_value = 0;
};

// The export requests (-e): each name once, in the order first given. The
// names lie one after another in one block, the requests in an array in the
// order given, and an open-addressing index of hashes leads from a name to
// its request.
class ExportRequests {
 public:
  ExportRequests() = default;
  ExportRequests(const ExportRequests&) = delete;
  ExportRequests& operator=(const ExportRequests&) = delete;

  // Makes room for `count` requests at once, so that adding them neither
  // moves nor re-indexes the ones made before. A hint only: more can still
  // be added. False when memory ran out.
  bool reserve(std::size_t count);
  // Adds a request for `name`; one already made is kept as it is. False
  // when memory ran out.
  bool add(const char* name);
  std::uint32_t size() const { return static_cast<std::uint32_t>(requests_.size()); }
  bool empty() const { return requests_.empty(); }
  // The position of the request for `name` in the order given; none when
  // there is no such request.
  std::optional<std::uint32_t> position_of(std::string_view name) const;
  // The name of the request at `position`, with its length; a NUL follows
  // its bytes, so data() is the name as C text.
  std::string_view name_view(std::uint32_t position) const {
    const Request& r = requests_[position];
    return {names_.data() + r.name_at, r.length};
  }

  // Calls fn(name) for each request, in the order first given.
  template <typename Fn>
  void for_each(Fn fn) const {
    for (const Request& request : requests_) fn(names_.data() + request.name_at);
  }

 private:
  struct Request {
    std::uint32_t name_at;  // the name's first character in names_
    std::uint32_t length;   // characters of the name, the NUL not counted
    std::uint32_t hash;
  };
  static std::uint32_t hash_of(std::string_view name);
  // The slot of the index that holds `name`'s request or, when there is
  // none, the empty slot where it would go.
  std::size_t slot_of(std::string_view name, std::uint32_t hash) const;
  // Makes the index `size` slots (a power of two, more than twice the
  // requests) and enters every request again.
  void rebuild_index(std::size_t size);

  std::vector<char> names_;  // each name followed by its NUL
  std::vector<Request> requests_;
  // One more than the request's position, 0 for an empty slot; the size
  // is a power of two at least twice the number of requests.
  std::vector<std::uint32_t> index_;
};

// The resolved exports: each request's record, in the order of the
// requests. resolve_exports fills in the symbols, build_export_sections the
// places in the export sections; the relocation driver reads them. The
// requests it was made from stay with it for its whole life.
class ExportTable {
 public:
  // One empty record for each of `requests`.
  explicit ExportTable(const ExportRequests& requests)
      : requests_(&requests), records_(requests.size()) {}
  ExportTable(const ExportTable&) = delete;
  ExportTable& operator=(const ExportTable&) = delete;
  ExportTable(ExportTable&&) = default;
  ExportTable& operator=(ExportTable&&) = default;
  ~ExportTable() = default;

  std::uint32_t size() const { return static_cast<std::uint32_t>(records_.size()); }
  bool empty() const { return records_.empty(); }
  // The record of the request for `name`; null when there is none.
  const ExportRecord* find(std::string_view name) const;
  ExportRecord* find(std::string_view name);

  // Calls fn(name, record) for each request, in the order first given, the
  // name as a view that knows its length (its bytes end in a NUL, so
  // name.data() is the name as C text). The table keeps its size
  // meanwhile, so that it is read once.
  template <typename Fn>
  void for_each(Fn fn) const {
    const ExportRecord* const records = records_.data();
    const std::uint32_t count = size();
    for (std::uint32_t i = 0; i < count; ++i) fn(requests_->name_view(i), records[i]);
  }
  template <typename Fn>
  void for_each(Fn fn) {
    ExportRecord* const records = records_.data();
    const std::uint32_t count = size();
    for (std::uint32_t i = 0; i < count; ++i) fn(requests_->name_view(i), records[i]);
  }

 private:
  const ExportRequests* requests_;
  std::vector<ExportRecord> records_;
};

// Finds each requested symbol in the input's symbol table (reading names
// through the open reader), prints its "Exporting" line to `lines` and
// gives the table of their records (their places in the export sections
// still empty).
ExportTable resolve_exports(Run& run, const ElfReader& reader, InputImage& image,
                            const ExportRequests& requests, std::FILE* lines);
// Sizes and fills the two export sections for the family's operations, and
// gives each record its place in them.
void build_export_sections(Run& run, InputImage& image, const TargetOps& ops, ExportTable& exports);

}  // namespace lodmake
