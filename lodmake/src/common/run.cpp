/*
 * Holds the resources of a conversion run and the way it ends. RunMemory records the blocks it
 * hands out and releases them together in its destructor, while InputFile keeps its own descriptor
 * of the input. Constructing a Run makes it the active one and routes the support library's exits
 * through end_run, which does the cleanup, calls the end hook and then exits.
 */
#include "run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "input_image.h"
#include "kel/except.h"

namespace lodmake {

Run* active_run = nullptr;

namespace {

// The support library ends the process through here (a missing common tools
// library), so that the run's cleanup happens first.
[[noreturn]] void exit_through_active_run(int status) {
  if (active_run != nullptr) end_run(*active_run, status);
  std::exit(status);
}

}  // namespace

RunMemory::~RunMemory() {
  // Heap blocks and mappings sit in separate lists because they are released differently, and
  // munmap also needs the length.
  for (void* block : blocks_) std::free(block);
  for (const Mapped& m : mapped_) munmap(m.block, m.size);
}

// A negative countdown turns refusal off. With 2, two allocations pass and the third is refused,
// as are later ones, since zero is not decremented.
bool RunMemory::refuse_next() {
  if (failure_countdown < 0) return false;
  if (failure_countdown == 0) return true;
  --failure_countdown;
  return false;
}

void* RunMemory::keep(void* block) {
  if (block != nullptr) blocks_.push_back(block);
  return block;
}

void* RunMemory::allocate_zeroed(std::size_t size) {
  if (refuse_next() || (largest_block != 0 && size > largest_block)) return nullptr;
  // A zero size asks for one byte, so that a null result means failure and not an empty block.
  return keep(std::calloc(size ? size : 1, 1));
}

void* RunMemory::allocate(std::size_t size) {
  if (refuse_next() || (largest_block != 0 && size > largest_block)) return nullptr;
  return keep(std::malloc(size ? size : 1));
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::keep(int fd) {
  // The old descriptor goes first, so a failed call leaves the object closed with size 0.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  // The descriptor is duplicated, so the caller still has its own to close; close-on-exec keeps
  // the copy out of programs started later.
  fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return false;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool InputFile::is(const char* path) const {
  struct stat kept;
  struct stat named;
  // Device and inode identify the file itself, so a hard link or a symbolic link to it also
  // matches.
  return open() && fstat(fd_, &kept) == 0 && ::stat(path, &named) == 0 &&
         kept.st_dev == named.st_dev && kept.st_ino == named.st_ino;
}

void* RunMemory::allocate_untouched(std::size_t size) {
  if (refuse_next() || (largest_block != 0 && size > largest_block)) return nullptr;
  // mmap rejects a length of zero.
  const std::size_t length = size ? size : 1;
  void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  mapped_.push_back({block, length});
  return block;
}

void DestroyInPlace::operator()(InputImage* image) const {
  image->~InputImage();
}

Requests::~Requests() {
  kel::registry_dispose(alignment_overrides);
  kel::registry_dispose(export_requests);
}

Run::Run() {
  reader.fd = -1;
  active_run = this;
  kel::set_exit_handler(exit_through_active_run);
}

Run::~Run() {
  // A run that ended while reading leaves its input open.
  if (reader.api != nullptr && reader.api == bound_elf_api()) elf_reader_reset(reader);
  // A Run created later may have taken over as the active one and must stay registered.
  if (active_run == this) active_run = nullptr;
}

void end_run(Run& run, int status) {
  if (run.cleanup) {
    // The function is moved out and cleared before the call, so a cleanup that itself reaches
    // end_run does not start again.
    auto cleanup = std::move(run.cleanup);
    run.cleanup = nullptr;
    cleanup();
  }
  if (run.end_hook != nullptr) run.end_hook(status);
  std::exit(status);
}

}  // namespace lodmake
