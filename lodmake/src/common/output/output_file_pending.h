// The temporary files waiting for their move, as both platforms keep them:
// the part of a record the shared code reads, the list of them that the
// cleanup walks, and how a fresh name is drawn. Each platform's header
// (output_pending_posix.h, output_pending_windows.h) completes the record and
// declares the few operations that differ; output_file.cpp writes the
// outline of discarding, moving and removing once over them.
//
// What stays with each platform is the cleanup's entry and the hold around
// a change: the Linux signal handler may run between any two instructions
// of the owner, so it neither locks nor allocates and the owner blocks the
// signals instead; the Windows console handler runs on a thread of its own
// and takes the list's lock, for good.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <span>

namespace lodmake::output_pending {

// A temporary file's name: the prefix, then six random characters.
inline constexpr char kTempPrefix[] = ".lodmake-";
inline constexpr std::size_t kPrefixLength = sizeof kTempPrefix - 1;
inline constexpr std::size_t kSuffixLength = 6;
inline constexpr std::size_t kNameSize = 24;
static_assert(kPrefixLength + kSuffixLength < kNameSize);

// What every platform's record starts with. The cleanup on a signal or
// console event reads these fields, so they are plain data.
template <typename Self>
struct Record {
  char name[kNameSize] = {};  // the temporary file's own name; emptied once it is gone
  Self* next = nullptr;
};

// The head of a list as the platform keeps it: an atomic pointer where a
// signal handler reads the list between any two instructions of its owner
// (a change is published by one store, and a record it leaves is still
// whole), a plain pointer where a lock guards every reader.
template <typename R>
R* load(const std::atomic<R*>& head) {
  return head.load();
}
template <typename R>
R* load(R* const& head) {
  return head;
}
template <typename R>
void store(std::atomic<R*>& head, R* value) {
  head.store(value);
}
template <typename R>
void store(R*& head, R* value) {
  head = value;
}

// The pending records of the process, newest first. Its users hold it still
// (the cleanup signals blocked, or the lock held) while they change it.
template <typename R, typename Head>
class List {
 public:
  R* first() const { return load(head_); }

  void link(R* record) {
    record->next = first();
    store(head_, record);
  }

  void unlink(R* record) {
    if (first() == record) {
      store(head_, record->next);
    } else {
      for (R* q = first(); q != nullptr; q = q->next) {
        if (q->next == record) {
          q->next = record->next;
          break;
        }
      }
    }
    record->next = nullptr;
  }

 private:
  Head head_{nullptr};
};

// Six characters for a temporary name (output_file.cpp): the platform's
// random bytes, or a clock-driven sequence where it has none to give.
void random_suffix(std::span<char, kSuffixLength> out);

// What one try at creating a temporary file under a drawn name gave.
enum class Attempt {
  made,
  name_taken,  // another file has the name: draw again
  refused,     // for another reason: give up
};

// Draws names into `name` until `create(name)` makes the file or refuses
// it for another reason than a name in use, 100 draws at most. True when a
// file was made; otherwise `name` is emptied and the platform's last error
// is the one of the last try.
template <typename Create>
bool create_temp(char (&name)[kNameSize], Create create) {
  std::memcpy(name, kTempPrefix, kPrefixLength);
  for (int attempt = 0; attempt < 100; ++attempt) {
    random_suffix(std::span<char, kSuffixLength>(name + kPrefixLength, kSuffixLength));
    name[kPrefixLength + kSuffixLength] = '\0';
    const Attempt result = create(static_cast<const char*>(name));
    if (result == Attempt::made) return true;
    if (result == Attempt::refused) break;
  }
  name[0] = '\0';
  return false;
}

// A temporary file waiting for its move: a Record, completed by each
// platform.
struct Pending;

// Each platform's, called with the list held still (the platform's Hold:
// the cleanup signals blocked, or the list's lock taken).
//
// Removes the record's file if it is still there and forgets its name.
void remove_file(Pending& pending);
// Puts the file in its target's place; false, errno set, when refused.
bool move_file(Pending& pending);
// Takes the record off the list.
void unlink_pending(Pending* pending);

// remove_file for every record on the list (output_file.cpp).
void remove_each();

}  // namespace lodmake::output_pending
