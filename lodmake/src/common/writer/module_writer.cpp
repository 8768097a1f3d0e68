#include "common/writer/module_writer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/exports/exports.h"
#include "common/input/input_image.h"
#include "common/input/input_loader.h"
#include "common/module/target_ops.h"
#include "common/output/output_file.h"
#include "common/output/output_notes.h"
#include "common/relocations/reloc_driver.h"
#include "common/requests/requests.h"
#include "common/run/alloc.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"
#include "format/module_format.h"
#include "format/module_layout.h"
#include "kel/except.h"

namespace lodmake {

namespace {

// Running total of the planned size; 64 bits wide so that absurd section
// sizes are caught instead of wrapping around.
struct SizePlan {
  int trace_level;
  std::uint64_t total = 0;

  void add(TraceLine line, std::uint64_t amount, const char* label) {
    const std::uint64_t before = total;
    total += amount;
    if (trace_level >= 2) {
      std::fprintf(stderr, "line %d: increase by %" PRIu64 " from %" PRIu64 " to %" PRIu64 ": %s\n",
                   line, amount, before, total, label);
    }
  }
};

}  // namespace

ModuleImage& create_module(Run& run, const InputImage& image, const char* output_path,
                           int trace_level) {
  auto* module = static_cast<ModuleImage*>(alloc_zeroed(run, sizeof(ModuleImage)));
  module->ops = select_target(image.machine);
  module->output_path = dup_text(run, output_path);
  module->trace_level = trace_level;
  return *module;
}

void plan_module(Run& run, InputImage& image, ModuleImage& module, std::uint32_t export_count) {
  // An upper bound of the module's size, not its exact layout: every
  // stored section is allowed its whole alignment and every relocation
  // entry two records. The trace (-t -t) shows this sum line by line.
  SizePlan plan{module.trace_level};
  plan.add(kPlanHeader, kHeaderSize, "File header");
  plan.add(kPlanAlignTable, 4, "Align section table");
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (s->emitted()) {
      if (s->name != nullptr) plan.add(kPlanName, std::strlen(s->name) + 1, "Section name");
      plan.add(kPlanEntry, kSectionEntrySize, "Section header");
      plan.add(kPlanContents, s->has_contents() ? s->sh_size : 0, "Section content");
      plan.add(kPlanAlignContents, s->has_contents() ? contents_alignment(s->sh_addralign) : 0,
               "Aligning this section");
    } else if (s->sh_type == SHT_RELA) {
      check_rela_entry_size(run, *s);
      plan.add(kPlanRelocs, std::uint64_t{s->sh_size / s->sh_entsize} * 2 * kRelocRecordSize,
               "Relocs x 2");
    }
  }
  if (export_count != 0) {
    plan.add(kPlanExports, std::uint64_t{export_count} * 2 * kRelocRecordSize, "Expsyms");
  }
  // Every offset of the module is a 32-bit word.
  if (plan.total > UINT32_MAX) error_fatal<Diag::ContentLengthWrong>(run);
  module.capacity = static_cast<std::uint32_t>(plan.total);

  // The exact places of the names, the section table and the contents;
  // the bound above holds them all, so each fits in 32 bits.
  ModuleLayout layout;
  for (const InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted()) continue;
    ModuleLayout::Section section;
    section.name_size =
        s->name != nullptr ? static_cast<std::uint32_t>(std::strlen(s->name) + 1) : 0;
    section.content_size = s->has_contents() ? s->sh_size : 0;
    section.alignment = s->sh_addralign;
    layout.add(section);
  }
  layout.finalize();
  std::uint32_t ordinal = 0;
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted()) continue;
    const ModuleLayout::Placed& placed = layout.placed(ordinal);
    s->out_index = ordinal++;
    s->name_offset = static_cast<std::uint32_t>(placed.name_offset);
    s->content_offset = static_cast<std::uint32_t>(placed.content_offset);
  }
  module.section_table = static_cast<std::uint32_t>(layout.section_table());

  // What lives in memory: the header, the names and the section table.
  module.buffer_size = static_cast<std::uint32_t>(layout.section_table_end());
  module.buffer = static_cast<std::uint8_t*>(alloc_zeroed(run, module.buffer_size));
  module.used = kHeaderSize;

  const std::uint32_t arch = arch_for_machine(image.machine);
  if (arch == 0) error_fatal<Diag::UnsupportedArchitecture>(run, image.machine, image.machine);
  store_module_magic(module.buffer);
  store_header_word(module.buffer, kHeaderVersion, kModuleVersion);
  store_header_word(module.buffer, kHeaderArch, arch);
}

// The steps below fill the planned places in order, checking each advance
// against the size plan.
void emit_section_names(Run& run, InputImage& image, ModuleImage& module) {
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted() || s->name == nullptr) continue;
    const std::size_t length = std::strlen(s->name) + 1;
    module.used = s->name_offset + static_cast<std::uint32_t>(length);
    check_capacity(run, module, kCheckName, "Section name");
    std::memcpy(module.buffer + s->name_offset, s->name, length);
  }
}

void emit_sections(Run& run, InputImage& image, ModuleImage& module) {
  module.used = module.section_table;
  check_capacity(run, module, kCheckAlignTable, "Align section table");
  store_header_word(module.buffer, kHeaderSectionTableOffset, module.section_table);

  // The table first takes its room; its entries are composed once the
  // contents have been checked against the plan.
  std::uint32_t count = 0;
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted()) continue;
    ++count;
    module.used += kSectionEntrySize;
    check_capacity(run, module, kCheckEntry, "Section header");
  }
  store_header_word(module.buffer, kHeaderSectionCount, count);

  // The contents' bytes are written with the file.
  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted() || !s->has_contents()) continue;
    if (s->name != nullptr) {
      const char* stored = reinterpret_cast<const char*>(module.buffer + s->name_offset);
      error_check<Diag::NameMismatch>(run, std::strcmp(stored, s->name) == 0);
    }
    module.used = s->content_offset;
    check_capacity(run, module, kCheckAlignContents, "Align for section start");
    module.used += s->sh_size;
    check_capacity(run, module, kCheckContents, "Section contents");
  }

  for (InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted()) continue;
    SectionEntry entry{};
    entry.name_offset = s->name_offset;
    entry.content_offset = s->content_offset;
    entry.size = s->sh_size;
    entry.alignment = s->sh_addralign;
    entry.unit_width = unit_width_code(s->unit_bits);
    entry.flags = s->sh_type == SHT_NOBITS ? kSectionFlagNoBits
                                           : ((s->sh_flags & SHF_EXECINSTR) ? kSectionFlagExec : 0);
    store_section_entry(module.buffer + module.section_table + s->out_index * kSectionEntrySize,
                        entry);
  }
}

namespace {

// Puts the areas of the module into the file in order of offset. The fill
// between them is left as holes in a regular file (they read as zeros) and
// written as zeros to a stream. The first area that does not reach the file
// ends the writing, as a single write of the whole module would have ended.
class AreaWriter {
 public:
  // `contents_there`: the areas of copy() are in the file already, copied
  // ahead in full; they count as written where they come in order.
  AreaWriter(OutputFile& out, const InputFile& input, bool contents_there)
      : out_(out), input_(input), contents_there_(contents_there) {}

  void put(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    flush();
    if (failed_ || bytes.empty()) return;
    const std::size_t done = out_.write_at(offset, bytes);
    settle(offset, bytes.size(), done);
  }

  // `length` bytes of the input file from `in_offset`. Copies that follow
  // each other in both files are made as one.
  void copy(std::uint64_t offset, std::uint64_t in_offset, std::uint64_t length) {
    if (failed_ || length == 0) return;
    if (pending_.length != 0 && pending_.offset + pending_.length == offset &&
        pending_.in_offset + pending_.length == in_offset) {
      pending_.length += length;
      return;
    }
    flush();
    pending_ = {offset, in_offset, length};
  }

  // An area that is in the file already, written ahead; it counts as
  // written where it comes in order.
  void there(std::uint64_t offset, std::uint64_t length) {
    flush();
    if (failed_ || length == 0) return;
    settle(offset, length, length);
  }

  // Gives the file its full length: the fill after the last area.
  bool finish(std::uint64_t length) {
    flush();
    if (failed_) return false;
    if (out_.set_length(length)) return true;
    // A file that cannot be lengthened past a limit still gets the fill
    // that fits, as a write would have put it there. (A stream is padded
    // by writing zeros, which already stopped where it stopped.)
    if (!out_.sequential()) fill(end_, length);
    failed_ = true;
    return false;
  }

 private:
  void flush() {
    const Copy copy = std::exchange(pending_, Copy{});
    if (failed_ || copy.length == 0) return;
    const std::uint64_t done =
        contents_there_ ? copy.length
                        : out_.copy_from(input_.fd(), copy.in_offset, copy.offset, copy.length);
    settle(copy.offset, copy.length, done);
  }

  void settle(std::uint64_t offset, std::uint64_t length, std::uint64_t done) {
    if (done == length) {
      end_ = offset + length;
      return;
    }
    // Nothing of the area arrived: the fill before it was never part of
    // the file either. Writing it now stops where the file stops taking
    // bytes, so that the count of bytes reached is what one write of the
    // whole module would have reached.
    // A stream writes the fill as zeros on its way and has counted it.
    if (done == 0 && !out_.sequential()) fill(end_, offset);
    failed_ = true;
  }

  void fill(std::uint64_t from, std::uint64_t to) {
    static constexpr std::uint8_t kZeros[65536] = {};
    while (from < to) {
      const auto chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(to - from, sizeof kZeros));
      const std::size_t n = out_.write_at(from, std::span(kZeros, chunk));
      if (n < chunk) return;
      from += n;
    }
  }

  struct Copy {
    std::uint64_t offset = 0, in_offset = 0, length = 0;
  };

  OutputFile& out_;
  const InputFile& input_;
  const bool contents_there_;
  Copy pending_;
  std::uint64_t end_ = 0;  // end of the last area written
  bool failed_ = false;
};

// Section contents worth copying beside the conversion: below this the
// second thread costs more than it saves.
constexpr std::uint64_t kContentsAheadMinimum = std::uint64_t{1} << 20;
// Each copy of the thread moves at most this much, so that a run that ends
// meanwhile does not wait long for it.
constexpr std::uint64_t kContentsAheadChunk = std::uint64_t{8} << 20;

// A copy of section contents from the input file into the module.
struct ContentsCopy {
  std::uint64_t offset = 0, in_offset = 0, length = 0;
};

// The relocation records put into the new output file by the main thread
// while the conversion goes on, beside the contents copy: the pieces follow
// each other from the table's start, and the first that does not reach the
// file ends them.
class RecordsAhead final : public RecordSink {
 public:
  explicit RecordsAhead(const OutputFile& out) : out_(out) {}

  bool take(std::uint32_t at, std::span<const std::uint8_t> records) override {
    if (failed_) return false;
    if (start_ == end_) start_ = end_ = at;
    if (out_.write_beside(at, records) != records.size()) {
      failed_ = true;
      return false;
    }
    end_ = at + records.size();
    return true;
  }

  // The records that reached the file whole: from start() to end().
  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }
  // Whether a piece did not reach the file.
  bool failed() const { return failed_; }

 private:
  const OutputFile& out_;
  std::uint64_t start_ = 0, end_ = 0;
  bool failed_ = false;
};

}  // namespace

// The new output file, opened before the relocations are converted, and
// the section contents from the input file copied into it meanwhile by
// `run.contents_copy`. The thread alone uses `out` until it is joined,
// except for the records that `records` writes beside it.
struct ContentsAhead {
  explicit ContentsAhead(std::jthread& thread) : copy(thread) {}
  ContentsAhead(const ContentsAhead&) = delete;
  ContentsAhead& operator=(const ContentsAhead&) = delete;
  // Left early (the run ended by an exception): the thread stops before
  // its file goes.
  ~ContentsAhead() {
    if (copy.joinable()) {
      copy.request_stop();
      copy.join();
    }
  }

  std::jthread& copy;
  std::optional<OutputFile> out;
  bool complete = false;  // every byte arrived (set by the thread)
  std::optional<RecordsAhead> records;
};

namespace {

// The copies of the contents that lie in the input file, those that follow
// each other in both files made one.
std::vector<ContentsCopy> contents_copies(const InputImage& image, std::uint64_t& total) {
  std::vector<ContentsCopy> copies;
  total = 0;
  for (const InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted() || !s->has_contents() || !s->in_input()) continue;
    total += s->sh_size;
    if (!copies.empty() && copies.back().offset + copies.back().length == s->content_offset &&
        copies.back().in_offset + copies.back().length == s->sh_offset) {
      copies.back().length += s->sh_size;
    } else {
      copies.push_back({s->content_offset, s->sh_offset, s->sh_size});
    }
  }
  return copies;
}

void copy_contents_ahead(const std::stop_token& stop, ContentsAhead& ahead, int in_fd,
                         const std::vector<ContentsCopy>& copies) {
  for (const ContentsCopy& copy : copies) {
    for (std::uint64_t done = 0; done < copy.length;) {
      if (stop.stop_requested()) return;
      const std::uint64_t chunk = std::min(copy.length - done, kContentsAheadChunk);
      if (ahead.out->copy_from(in_fd, copy.in_offset + done, copy.offset + done, chunk) != chunk) {
        return;
      }
      done += chunk;
    }
  }
  ahead.complete = !ahead.out->input_failed();
}

// Opens the new output file and starts copying the contents into it, when
// that can go on beside the conversion: the output is a new file replacing
// the target (nothing else is touched before the module is complete), and
// the contents are large enough.
void start_contents_ahead(const InputFile& file, const InputImage& image, const ModuleImage& module,
                          ContentsAhead& ahead) {
  if (!file.open()) return;
  std::uint64_t total = 0;
  std::vector<ContentsCopy> copies = contents_copies(image, total);
  if (total < kContentsAheadMinimum) return;
  ahead.out = OutputFile::open_replacement(module.output_path);
  if (!ahead.out) return;
  try {
    ahead.copy = std::jthread(
        [&ahead, in_fd = file.fd(), copies = std::move(copies)](const std::stop_token& stop) {
          // Memory that runs out here leaves the copy incomplete: the main
          // thread then writes the module in file order. No exception
          // leaves the thread.
          try {
            copy_contents_ahead(stop, ahead, in_fd, copies);
          } catch (const std::bad_alloc&) {
            ahead.complete = false;
          }
        });
  } catch (const std::system_error&) {
    // No thread to be had (the process limit, say): the contents are
    // copied after the conversion, as for any other output.
    ahead.out->discard();
    ahead.out.reset();
  }
}

}  // namespace

namespace {

// The system's reason and the name at fault, when the system gave one.
void note_output_failure(const char* path, int error, OutputStep step) {
  if (error == 0) return;
  const std::string text = describe_output_failure(path, error, step);
  if (!text.empty()) note("%s", text.c_str());
}

// Ends the run for an output that cannot be opened, with the reason.
[[noreturn]] void refuse_output(Run& run, const char* path, const OutputFile::OpenError& why) {
  using Reason = OutputFile::OpenError::Reason;
  switch (why.reason) {
    case Reason::cannot_examine:
      error_fatal_explained<Diag::OutputNotExamined>(
          run, [&] { note_output_failure(path, why.error, OutputStep::open); }, path,
          std::strerror(why.error));
    case Reason::not_trusted:
      error_fatal<Diag::OutputNotTrusted>(run, path, why.name.c_str());
    case Reason::no_reader:
      error_fatal<Diag::FifoWithoutReader>(run, path);
    case Reason::changed:
      error_fatal<Diag::OutputChanged>(run, path);
    case Reason::no_temporary:
      error_fatal_explained<Diag::TemporaryFileFailed>(
          run, [&] { note_output_failure(path, why.error, OutputStep::create_beside); }, path,
          std::strerror(why.error));
    default:
      // The system's reason, when it gave one (a missing directory, too
      // many open files, a directory by that name).
      error_fatal_explained<Diag::CannotWrite>(
          run, [&] { note_output_failure(path, why.error, OutputStep::open); }, path);
  }
}

}  // namespace

namespace {

// The records that went into a file written ahead, read back into memory
// before that file goes: the table is then whole in memory again, to be
// written in file order.
void take_back_records(Run& run, const OutputFile& ahead, const RecordsAhead& records,
                       ModuleImage& module) {
  if (records.end() == records.start()) return;
  KEL_ASSERT(records.end() == module.records_at);
  const auto sent = static_cast<std::size_t>(records.end() - records.start());
  const std::size_t held = module.used - module.records_at;
  auto* whole = static_cast<std::uint8_t*>(alloc_untouched(run, sent + held));
  if (ahead.read_back(records.start(), std::span(whole, sent)) != sent) {
    error_fatal_explained<Diag::CannotWrite>(
        run, [&] { note("the relocation records written ahead could not be read back"); },
        module.output_path);
  }
  if (held != 0) std::memcpy(whole + sent, module.records, held);
  module.records = whole;
  module.records_at = static_cast<std::uint32_t>(records.start());
  module.records_end = module.used;
}

void write_module_file(Run& run, const InputFile& file, InputImage& image, ModuleImage& module,
                       ContentsAhead& ahead) {
  // What the program printed comes before the module where both share a
  // descriptor.
  std::fflush(stdout);
  // A file that got every byte of the contents ahead is written on; one
  // that did not (a full disk, an input cut short) goes, and the module is
  // written from the start as if it had never been, so that it ends the
  // same way and leaves the same file.
  // The same holds for the relocation records written ahead: they are read
  // back before their file goes.
  std::optional<OutputFile> out;
  if (ahead.copy.joinable()) ahead.copy.join();
  const bool records_arrived = !ahead.records || !ahead.records->failed();
  std::uint64_t records_there_from = 0, records_there_to = 0;
  if (ahead.out && ahead.complete && records_arrived) {
    out = std::move(ahead.out);
    if (ahead.records) {
      records_there_from = ahead.records->start();
      records_there_to = ahead.records->end();
    }
  } else if (ahead.out) {
    if (ahead.records) take_back_records(run, *ahead.out, *ahead.records, module);
    ahead.out->discard();
  }
  const bool contents_there = out.has_value();
  if (!out) {
    OutputFile::OpenError why;
    out = OutputFile::open(module.output_path, why);
    if (!out) refuse_output(run, module.output_path, why);
  }
  // Two runs rewriting the same file in place would mix their modules: the
  // later one waits until the earlier one has closed the file.
  if (!out->lock_in_place(
          [&] { note("waiting for another program to finish writing %s", module.output_path); })) {
    const int error = errno;
    out->discard();
    error_fatal_explained<Diag::CannotWrite>(
        run, [&] { note_output_failure(module.output_path, error, OutputStep::open); },
        module.output_path);
  }
  // An output that is the input itself (written in place or through a
  // descriptor) would overwrite contents still to be read: they are read
  // into memory first, and must be those the rest was made from.
  const bool into_input = file.open() && out->writes_into(file.fd());
  if (into_input) {
    copy_contents_from_input(run, file, image);
    if (!file.unchanged()) {
      out->discard();
      error_fatal<Diag::InputChanged>(run, image.path);
    }
  }

  // A file that this process has mapped (one of its own libraries) is not
  // written into, in place or through a descriptor: the process would run
  // what the module overwrote.
  if (!into_input && out->mapped_here()) {
    out->discard();
    error_fatal_explained<Diag::CannotWrite>(
        run,
        [&] {
          note(
              "%s is mapped by this process (one of its own libraries) and would be overwritten "
              "in place",
              module.output_path);
        },
        module.output_path);
  }

  // From here on the conversion reads the input's mapping only through the
  // system's writes, which fail rather than fault on a file cut short: a
  // bus error comes from the existing file written into, mapped here where
  // the check above could not see it (no /proc, say).
  if (out->into_existing_file()) MappedInputGuard::blame_output(run, module.output_path);

  // A file rewritten in place is emptied first: the fill is not written,
  // and must not show the old file's bytes.
  if (out->mode() == OutputFile::Mode::in_place) out->set_length(0);

  AreaWriter writer(*out, file, contents_there);
  writer.put(0, std::span<const std::uint8_t>(module.buffer, module.buffer_size));
  for (const InputSection* s = image.sections; s != nullptr; s = s->next) {
    if (!s->emitted() || !s->has_contents()) continue;
    if (s->in_input()) {
      writer.copy(s->content_offset, s->sh_offset, s->sh_size);
    } else {
      writer.put(s->content_offset, s->bytes());
    }
  }
  writer.there(records_there_from, records_there_to - records_there_from);
  if (module.records != nullptr) {
    writer.put(module.records_at,
               std::span<const std::uint8_t>(module.records, module.used - module.records_at));
  }
  bool length_set = writer.finish(module.used);
  int length_error = length_set ? 0 : errno;

  // The contents taken from the input must be those the rest of the module
  // was made from: an input that changed (or ended early) meanwhile leaves
  // no module.
  if (out->input_failed() || (!into_input && file.open() && !file.unchanged())) {
    if (out->mode() == OutputFile::Mode::in_place) out->set_length(0);
    out->discard();
    error_fatal<Diag::InputChanged>(run, image.path);
  }

  const std::uint64_t reached = out->contiguous_written();
  // What did not reach the file is cut off (a file written in place may
  // also have been longer). "lm0002" counts the bytes that reached the
  // file from its start, as one write of the whole module would have:
  // scripts that check partial files compare that count.
  if (reached < module.used) {
    // A short module never becomes the output, whatever the report's
    // severity: a new file goes and the old output stays. A file written in
    // place or a stream keeps what reached it.
    const bool replacing = out->mode() == OutputFile::Mode::replace;
    // The reason of the write that fell short, before the length set below
    // clears the failure.
    const int write_error = out->write_error();
    if (replacing) {
      out->discard();
    } else {
      length_set = out->set_length(reached);
      if (!length_set) length_error = errno;
    }
    error_report_explained<Diag::WriteFailed>(
        run,
        [&] {
          note_output_failure(module.output_path, write_error, OutputStep::write);
          if (replacing) {
            note("no module was written: %s is as it was before the run", module.output_path);
          } else {
            note("%s holds only the first %llu bytes of the module", module.output_path,
                 static_cast<unsigned long long>(reached));
          }
        },
        static_cast<long long>(reached), module.output_path);
    if (replacing) return;
  }
  const bool closed = out->close();
  if (!closed || !length_set) {
    // The system's reason of the failed close, or of the length that could
    // not be set.
    const int close_error = !closed ? errno : length_error;
    error_report_explained<Diag::CloseFailed>(
        run, [&] { note_output_failure(module.output_path, close_error, OutputStep::close); },
        module.output_path);
  }

  if (!out->commit()) {
    const int error = errno;
    error_fatal_explained<Diag::CannotWrite>(
        run, [&] { note_output_failure(module.output_path, error, OutputStep::open); },
        module.output_path);
  }
}

}  // namespace

void write_module_file(Run& run, const InputFile& file, InputImage& image, ModuleImage& module) {
  ContentsAhead none(run.contents_copy);
  write_module_file(run, file, image, module, none);
}

void write_module(Run& run, Input& input, const Options& options, const Requests& requests,
                  ExportTable& exports) {
  InputImage& image = *input.image;
  ModuleImage& module = create_module(run, image, options.output_path, options.trace_level);
  if (!exports.empty()) {
    // An input of no known family is refused once the size plan is made;
    // until then its export sections take the plain layout.
    const TargetOps& ops = module.ops != nullptr ? *module.ops : plain_export_ops;
    build_export_sections(run, image, ops, exports);
  }
  apply_alignment_overrides(run, requests.alignments, image);
  plan_module(run, image, module, exports.size());
  emit_section_names(run, image, module);
  emit_sections(run, image, module);
  // The contents go into the file while the relocations are converted.
  // So do the relocation records, a window of them at a time, when the
  // file is there to take them.
  ContentsAhead ahead(run.contents_copy);
  start_contents_ahead(input.file, image, module, ahead);
  if (ahead.copy.joinable()) {
    ahead.records.emplace(*ahead.out);
    module.record_sink = &*ahead.records;
  }
  convert_relocations(run, image, module, exports);
  module.record_sink = nullptr;
  write_module_file(run, input.file, image, module, ahead);
}

}  // namespace lodmake
