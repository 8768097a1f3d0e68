// What the command line asks of a conversion: the settings (Options) and the
// requests collected by name, alignment overrides (-a) and export requests
// (-e).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "common/exports/exports.h"
#include "common/requests/alignment_notes.h"
#include "kel/kel_list.h"

namespace lodmake {

struct Run;
struct InputImage;

// Settings made while the command line is scanned.
struct Options {
  const char* input_path = nullptr;
  const char* output_path = nullptr;
  bool info_printed = false;  // -h or -v printed their text
  // The module goes to the file or pipe of standard output: the Exporting
  // lines go to standard error instead.
  bool exports_on_stderr = false;
  int trace_level = 0;  // one per -t
};

// The alignment overrides (-a): a section name and the alignment it is
// given. Only this class reads the registry behind it.
class AlignmentOverrides {
 public:
  AlignmentOverrides() = default;
  ~AlignmentOverrides();
  AlignmentOverrides(const AlignmentOverrides&) = delete;
  AlignmentOverrides& operator=(const AlignmentOverrides&) = delete;

  // What add found.
  enum class Added { fresh, same, different, out_of_memory };
  // Records `alignment` for `name`. A name given before keeps its first
  // value: `same` or `different` says how the new one compares, and
  // `previous` receives the first value.
  Added add(const char* name, std::uint32_t alignment, std::uint32_t& previous);
  // The alignment given for `name`, if any.
  std::optional<std::uint32_t> find(const char* name) const;
  // Calls fn(name, alignment) for each override, in the order first given.
  template <typename Fn>
  void for_each(Fn fn) const {
    kel::registry_for_each(registry_, [&](kel::RegistryEntry& entry) {
      std::uint32_t alignment = 0;
      if (entry.value != nullptr) std::memcpy(&alignment, entry.value, sizeof alignment);
      fn(static_cast<const char*>(entry.name), alignment);
    });
  }

 private:
  kel::NamedRegistry* registry_ = nullptr;
};

struct Requests {
  AlignmentOverrides alignments;
  ExportRequests exports;
};

// Reads the value text of an override (AlignmentValue says how).
AlignmentValue read_alignment_value(const char* text);

// Parse one -a or -e argument into `requests`; a malformed one ends the run
// with its report.
void add_alignment_override(Run& run, Requests& requests, const char* param);
void add_export_request(Run& run, Requests& requests, const char* param);
// Gives each emitted section named by an override its alignment.
void apply_alignment_overrides(Run& run, const AlignmentOverrides& overrides, InputImage& image);

}  // namespace lodmake
