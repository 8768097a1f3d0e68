// What a run takes from the system on Linux: anonymous mappings for the
// untouched blocks, huge-page advice, and the kept input descriptor.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/output/output_file.h"
#include "common/run/alloc.h"
#include "common/run/error_handling.h"
#include "common/run/run.h"

namespace lodmake {

RunMemory::~RunMemory() {
  for (void* block : blocks_) std::free(block);
  for (const Mapped& m : mapped_) munmap(m.block, m.size);
}

namespace {

constexpr std::size_t kHugePage = std::size_t{1} << 21;

}  // namespace

void* RunMemory::allocate_untouched(std::size_t size) {
  if (refuse_next() || (largest_block != 0 && size > largest_block)) return nullptr;
  const std::size_t length = size ? size : 1;
  // A large block starts on a huge-page boundary, so that advice for huge
  // pages covers it from its first byte: the mapping is made a huge page
  // longer and what lies outside the aligned block is given back.
  const bool align = length >= 2 * kHugePage && length <= SIZE_MAX - 2 * kHugePage;
  const std::size_t mapped = align ? length + kHugePage : length;
  void* block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  if (align) {
    auto* raw = static_cast<char*>(block);
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::size_t head = ((start + kHugePage - 1) & ~(kHugePage - 1)) - start;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t kept = (length + page - 1) & ~(page - 1);
    if (head != 0) munmap(raw, head);
    if (mapped - head > kept) munmap(raw + head + kept, mapped - head - kept);
    block = raw + head;
  }
  mapped_.push_back({block, length});
  return block;
}

bool InputFile::keep(int fd) {
  fd_.reset();
  size_ = 0;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  fd_.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!fd_) return false;
  size_ = static_cast<std::uint64_t>(st.st_size);
  fingerprint(kept_);
  return true;
}

bool InputFile::fingerprint(Fingerprint& out) const {
  struct stat st;
  if (!fd_ || fstat(fd_.get(), &st) != 0) return false;
  out = {static_cast<std::uint64_t>(st.st_dev),
         static_cast<std::uint64_t>(st.st_ino),
         static_cast<std::uint64_t>(st.st_size),
         st.st_mtim.tv_sec,
         st.st_mtim.tv_nsec,
         st.st_ctim.tv_sec,
         st.st_ctim.tv_nsec};
  return true;
}

long long InputFile::read_at(void* buffer, std::size_t size, std::uint64_t offset) const {
  return pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
}

void advise_bulk(void* block, std::size_t size) {
#ifdef MADV_HUGEPAGE
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (block == nullptr || end <= first) return;
  // Advice that the kernel refuses leaves ordinary pages: nothing to report.
  auto* interior = static_cast<char*>(block) + (first - start);
  (void)madvise(interior, end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

namespace {

// What the bus-error handler writes, made while the guard is set up, and
// the action it replaced.
std::string bus_error_text;
struct sigaction action_before_guard {};

extern "C" void end_on_bus_error(int /*sig*/) {
  OutputFile::remove_pending();
  const char* text = bus_error_text.data();
  std::size_t left = bus_error_text.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) break;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
  _exit(1);
}

}  // namespace

MappedInputGuard::MappedInputGuard(const Run& run, const char* input_path) {
  bus_error_text = error_text<Diag::InputChanged>(run, input_path);
  if (!bus_error_text.empty()) {
    bus_error_text += "lodmake: note: the input file was cut short while its tables were read\n";
  }
  struct sigaction action {};
  action.sa_handler = end_on_bus_error;
  sigfillset(&action.sa_mask);
  sigaction(SIGBUS, &action, &action_before_guard);
}

void MappedInputGuard::blame_output(const Run& run, const char* output_path) {
  std::string text = error_text<Diag::CannotWrite>(run, output_path);
  if (!text.empty()) {
    text += std::string("lodmake: note: ") + output_path +
            ", a file this process has mapped, was cut short by the module written into it\n";
  }
  // A bus error sent by another process meanwhile finds one text or the
  // other, never half of one.
  sigset_t bus;
  sigset_t saved;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  pthread_sigmask(SIG_BLOCK, &bus, &saved);
  bus_error_text.swap(text);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

MappedInputGuard::~MappedInputGuard() {
  sigaction(SIGBUS, &action_before_guard, nullptr);
}

}  // namespace lodmake
