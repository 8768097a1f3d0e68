// Intrusive sentinel lists, the named-value registry and text lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kel/kel_table.h"

namespace kel {

struct ListNode {
  ListNode* succ;
  ListNode* pred;
};

// The header overlays two sentinel nodes: the head sentinel is the header
// itself (its `succ` is `head`), the tail sentinel starts at `tail`.
struct ListHeader {
  ListNode* head;
  ListNode* tail;  // always null
  ListNode* tail_pred;
  std::int32_t length;
};

void list_init(ListHeader* list);
void list_append(ListHeader* list, ListNode* node);
void list_unlink(ListHeader* list, ListNode* node);

struct RegistryEntry {
  ListNode link;
  std::int32_t tag;
  char* name;
  void* value;
};

struct NamedRegistry {
  kel_table* name_index;
  ListHeader entry_list;
};

NamedRegistry* registry_create(int size_hint);
// Returns the entry's tag, or 0 when `name` is absent; stores the value
// pointer in `*value` when found and `value` is given.
std::int32_t registry_lookup(NamedRegistry* registry, const char* name, void** value);
// Adds an entry holding a private copy of `size` bytes of `value`; returns
// the copy, or null when refused.
void* registry_insert(NamedRegistry* registry, const char* name, const void* value,
                      std::int32_t tag, std::size_t size);

// Releases a registry, its entries and their copies. The conversion keeps
// its registries until the process ends; embeddings that run it more than
// once (tests, the fuzzer) release them.
void registry_dispose(NamedRegistry* registry);

// Walks a registry's entries in insertion order.
template <typename Fn>
void registry_for_each(NamedRegistry* registry, Fn fn) {
  if (!registry) return;
  for (ListNode* n = registry->entry_list.head; n->succ; n = n->succ) {
    fn(*reinterpret_cast<RegistryEntry*>(n));
  }
}

struct TextListNode {
  ListNode link;
  char* text;
  char* second_text;
};

TextListNode* text_list_add(ListHeader* list, const char* text, const char* second_text);
void text_list_remove(ListHeader* list, TextListNode* node);

char* dup_text(const char* text);

}  // namespace kel
