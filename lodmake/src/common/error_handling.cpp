/*
 * Keeps the table of diagnostics, prints them to stderr and ends the run when one is fatal.
 * Reports look up their entry by number in a mutable copy of the default table, so severities
 * changed through the options take effect on the next report. Both reporting paths go through
 * error_emit, and the run ends in end_run, which runs the cleanup, then the hook, then exits. The
 * mutable table must be filled before the first report, which a static initializer does before
 * main.
 */
#include "error_handling.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kel/except.h"

namespace {

// Indexed directly by an entry's severity, so the order must follow the values of Severity.
constexpr const char* kSeverityNames[] = {"Suppressed", "Remark", "Warning", "Error"};

// The number is one less than the digits of the identifier: "lm0052" has number 51.
#define ROW(n, sev, id, msg) \
  { n, sev, id, msg }

// Default severities, restored by error_reset().
// clang-format off
constexpr DiagnosticEntry kDefaultCatalogue[] = {
    ROW(0, Error, "lm0001", "Unsupported architecture (machine id 0x%08x, %d): only Ostrel and TALVE architectures supported"),
    ROW(1, Error, "lm0002", "Write failed: Only wrote %d bytes to %s\n"),
    ROW(2, Error, "lm0003", "Failed to close %s successfully"),
    ROW(3, Error, "lm0004", "Could not write to %s"),
    ROW(4, Error, "lm0005", "Out of memory"),
    ROW(5, Error, "lm0006", "Could not open file: %s"),
    ROW(6, Error, "lm0007", "Unrecognized relocation type %04x in section %s"),
    ROW(7, Error, "lm0008", "The 'lite' file format is not available for this architecture."),
    ROW(8, Error, "lm0009", "ELF input error: %s"),
    ROW(9, Error, "lm0010", "ELF input error: %s: %s"),
    ROW(10, Error, "lm0011", "ELF input error: %s(%s): %s"),
    ROW(11, Error, "lm0012", "Failed to read section %s from file %s"),
    ROW(12, Error, "lm0013", "%s: not a global symbol"),
    ROW(13, Error, "lm0014", "%s: not a valid symbol"),
    ROW(14, Error, "lm0015", "%s: invalid symbol exports"),
    ROW(15, Error, "lm0016", "%s: symbol is wrong type"),
    ROW(16, Error, "lm0017", "Absolute symbols are not supported"),
    ROW(17, Error, "lm0018", "Common symbols are not supported"),
    ROW(18, Error, "lm0019", "Incorrect type for relocation section"),
    ROW(19, Error, "lm0020", "Relocation Entry is the wrong size"),
    ROW(20, Error, "lm0021", "Relocation expression stack not empty"),
    ROW(21, Error, "lm0022", "Relocation expression stack full"),
    ROW(22, Error, "lm0023", "Insufficient operands for relocation expression"),
    ROW(23, Error, "lm0024", "Unsupported relocation expression"),
    ROW(24, Error, "lm0025", "Relocation expression only partly evaluated"),
    ROW(25, Error, "lm0026", "Empty relocation section"),
    ROW(26, Error, "lm0027", "Empty symbol table"),
    ROW(27, Error, "lm0028", "Symbol table section has wrong type"),
    ROW(28, Error, "lm0029", "Relocated section has wrong type"),
    ROW(29, Error, "lm0030", "Not all relocations converted"),
    ROW(30, Error, "lm0031", "Relocation miscount"),
    ROW(31, Error, "lm0032", "Section data not retrieved"),
    ROW(32, Error, "lm0033", "Section header not retrieved"),
    ROW(33, Error, "lm0034", "Symbol table entries are the wrong size"),
    ROW(34, Error, "lm0035", "Bad symbol index"),
    ROW(35, Error, "lm0036", "Relocation across sections"),
    ROW(36, Error, "lm0037", "Content length wrong"),
    ROW(37, Error, "lm0038", "Name does not match up"),
    ROW(38, Error, "lm0039", "Relocation %d not mapped in section %s, referencing %s"),
    ROW(39, Error, "lm0040", "Relocation %d has no action"),
    ROW(40, Error, "lm0041", "Section %s has more strict alignment"),
    ROW(41, Error, "lm0042", "Missing alignment argument"),
    ROW(42, Error, "lm0043", "Alignment argument is not a power of two: %d"),
    ROW(43, Error, "lm0044", "Malformed alignment argument: %s"),
    ROW(44, Error, "lm0045", "Section N not found"),
    ROW(45, Error, "lm0046", "Unexpected section type"),
    ROW(46, Error, "lm0047", "Relocated section has no content"),
    ROW(47, Error, "lm0048", "Missing symbol name"),
    ROW(48, Error, "lm0049", "Mismatched alignments for section %s: %d and %d"),
    ROW(49, Error, "lm0050", "Not a DYNAMIC ELF file: %s"),
    ROW(50, Error, "lm0051", "Bad error number: %s"),
    ROW(51, Warning, "lm0052", "Relative relocation in file: %s"),
    ROW(52, Error, "lm0053", "Unsigned relocation to earlier section: %s"),
    ROW(53, Error, "lm0054", "Relocation out of range: %s"),
    ROW(54, Warning, "lm0055", "Truncated relocation in file: %s"),
    ROW(55, Error, "lm0056", "Relocation has an unrecognized immediate %d"),
    ROW(56, Error, "lm0057", "Section %s has ordinal %u, beyond the 255 that relocation records can name"),
    ROW(0, Suppressed, nullptr, nullptr),
};
// clang-format on

#undef ROW

// Counts the closing row too, so that error_reset copies the terminator on which the searches
// stop.
constexpr std::size_t kCatalogueRows = sizeof kDefaultCatalogue / sizeof kDefaultCatalogue[0];

bool remarks_enabled = false;

[[noreturn]] void default_end_run(int status) {
  std::exit(status);
}

EndRunHook end_run_hook = nullptr;
void (*run_cleanup)() = nullptr;

// The closing row is known by its null texts, not by its number, which is 0 like that of the first
// real entry.
bool is_terminator(const DiagnosticEntry& e) {
  return e.identifier == nullptr || e.message == nullptr;
}

// Searches by number instead of indexing, so the rows need not be in numeric order. A number
// without an entry is a programming error and raises an assertion failure.
DiagnosticEntry& entry_for(int number) {
  for (DiagnosticEntry* e = diagnostic_catalogue; !is_terminator(*e); ++e) {
    if (e->number == number) return *e;
  }
  kel::except_raise(kel::assertion_failure, __FILE__, __LINE__);
}

}  // namespace

// All zero until catalogue_init runs, which reads as an empty table because the first row already
// looks like the terminator. It must stay defined above catalogue_init.
DiagnosticEntry diagnostic_catalogue[kCatalogueRows] = {};

namespace {
// Fills the mutable catalogue before main() runs.
struct CatalogueInit {
  CatalogueInit() { error_reset(); }
} catalogue_init;
}  // namespace

// Undoes every severity change and turns remarks off, but leaves the hook and the cleanup in
// place.
void error_reset() {
  for (std::size_t i = 0; i < kCatalogueRows; ++i) diagnostic_catalogue[i] = kDefaultCatalogue[i];
  remarks_enabled = false;
}

void set_end_run_hook(EndRunHook hook) {
  end_run_hook = hook;
}

void set_run_cleanup(void (*cleanup)()) {
  run_cleanup = cleanup;
}

void end_run(int status) {
  if (run_cleanup) {
    // Cleared before the call, so a cleanup that itself ends in a fatal report comes back here
    // without being run a second time.
    auto cleanup = run_cleanup;
    run_cleanup = nullptr;
    cleanup();
  }
  // The hook may leave by its own means; if it returns, the process exits below with the same
  // status.
  if (end_run_hook) end_run_hook(status);
  default_end_run(status);
}

// The message is used as the format, so the arguments must match its placeholders in number and
// type. An entry that is Suppressed, or a Remark while remarks are off, returns before anything is
// printed. One whose current severity is Error does not return.
void error_emit(int number, va_list args) {
  const DiagnosticEntry& entry = entry_for(number);
  if (entry.severity == Suppressed) return;
  if (entry.severity == Remark && !remarks_enabled) return;
  std::fprintf(stderr, "lodmake: %s: %s: ", entry.identifier, kSeverityNames[entry.severity]);
  std::vfprintf(stderr, entry.message, args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  if (entry.severity == Error) end_run(1);
}

void error_fatal(int number, ...) {
  va_list args;
  va_start(args, number);
  error_emit(number, args);
  va_end(args);
  // Reached when the entry was silenced or lowered below Error: a fatal report ends the run with
  // status 1 even if nothing was printed.
  end_run(1);
}

void error_report(int number, ...) {
  va_list args;
  va_start(args, number);
  error_emit(number, args);
  va_end(args);
}

// Passes no arguments on, so the number must belong to an entry whose message has no placeholders.
void error_check(bool condition, int number) {
  if (!condition) error_fatal(number);
}

DiagnosticEntry* error_find(const char* text) {
  if (text == nullptr || *text == '\0') error_fatal(lm0051, "(no number given)");
  // "0052" names an entry by its digits, "lm0052" by its whole identifier.
  const std::size_t skip = (*text >= '0' && *text <= '9') ? 2 : 0;
  for (DiagnosticEntry* e = diagnostic_catalogue; !is_terminator(*e); ++e) {
    if (std::strcmp(e->identifier + skip, text) == 0) return e;
  }
  error_fatal(lm0051, text);
}

// Lowering an entry from Error lets error_report continue after it, but has no effect on how
// error_fatal ends. An unknown name does not return from error_find.
void error_set_severity(const char* text, Severity severity) {
  error_find(text)->severity = severity;
}

void error_set_remarks(bool enabled) {
  remarks_enabled = enabled;
}

void error_list() {
  int position = 0;
  for (const DiagnosticEntry* e = diagnostic_catalogue; !is_terminator(*e); ++e, ++position) {
    // Messages are printed as arguments, so their placeholders appear unexpanded. Suppressed
    // entries are listed as well.
    std::fprintf(stderr, "%d: %d %s: %s %s\n", position, e->number, kSeverityNames[e->severity],
                 e->identifier, e->message);
  }
  std::fprintf(stderr, "Remarks are %s\n", remarks_enabled ? "enabled" : "disabled");
}
