// Sentinel lists, the named-value registry, text lists and text copies.

#include "kel/kel_list.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kel/except.h"

namespace kel {
namespace {

// The header's first two fields form the head sentinel, its second and third
// the tail sentinel.
ListNode* head_sentinel(ListHeader* list) {
  return reinterpret_cast<ListNode*>(&list->head);
}
ListNode* tail_sentinel(ListHeader* list) {
  return reinterpret_cast<ListNode*>(&list->tail);
}

}  // namespace

void list_init(ListHeader* list) {
  list->head = tail_sentinel(list);
  list->tail = nullptr;
  list->tail_pred = head_sentinel(list);
  list->length = 0;
}

void list_append(ListHeader* list, ListNode* node) {
  ListNode* last = list->tail_pred;
  node->succ = tail_sentinel(list);
  node->pred = last;
  last->succ = node;
  list->tail_pred = node;
  ++list->length;
}

void list_unlink(ListHeader* list, ListNode* node) {
  node->pred->succ = node->succ;
  node->succ->pred = node->pred;
  --list->length;
}

char* dup_text(const char* text) {
  if (!text) return nullptr;
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (!copy) oom_handler();
  std::memcpy(copy, text, size);
  return copy;
}

NamedRegistry* registry_create(int size_hint) {
  auto* registry = static_cast<NamedRegistry*>(std::calloc(1, sizeof(NamedRegistry)));
  if (!registry) oom_handler();
  registry->name_index = kel_table_create(size_hint, text_compare, text_hash);
  list_init(&registry->entry_list);
  return registry;
}

std::int32_t registry_lookup(NamedRegistry* registry, const char* name, void** value) {
  KEL_ASSERT(registry != nullptr);
  auto* entry = static_cast<RegistryEntry*>(kel_table_get(registry->name_index, name));
  if (!entry) return 0;
  if (value) *value = entry->value;
  return entry->tag;
}

void* registry_insert(NamedRegistry* registry, const char* name, const void* value,
                      std::int32_t tag, std::size_t size) {
  KEL_ASSERT(registry != nullptr);
  if (tag == 0) return nullptr;
  if ((size != 0) != (value != nullptr)) return nullptr;
  // One block per entry: the entry, its copy of the value (aligned for any
  // type), then its copy of the name; freed as one.
  constexpr std::size_t kValueAt = (sizeof(RegistryEntry) + alignof(std::max_align_t) - 1) /
                                   alignof(std::max_align_t) * alignof(std::max_align_t);
  const std::size_t name_bytes = name ? std::strlen(name) + 1 : 0;
  void* block = std::malloc(kValueAt + size + name_bytes);
  if (!block) oom_handler();
  auto* entry = new (block) RegistryEntry{};
  auto* bytes = static_cast<unsigned char*>(block);
  entry->tag = tag;
  if (value) {
    entry->value = bytes + kValueAt;
    std::memcpy(entry->value, value, size);
  }
  if (name) {
    entry->name = reinterpret_cast<char*>(bytes + kValueAt + size);
    std::memcpy(entry->name, name, name_bytes);
  }
  kel_table_put(registry->name_index, entry->name, entry);
  list_append(&registry->entry_list, &entry->link);
  return entry->value;
}

void registry_dispose(NamedRegistry* registry) {
  if (!registry) return;
  // The whole list goes, so its nodes are freed without unlinking each.
  ListNode* node = registry->entry_list.head;
  while (node->succ != nullptr) {
    ListNode* next = node->succ;
    // The entry's block holds its name and value too.
    std::free(node);
    node = next;
  }
  kel_table_dispose(registry->name_index);
  std::free(registry);
}

TextListNode* text_list_add(ListHeader* list, const char* text, const char* second_text) {
  auto* node = static_cast<TextListNode*>(std::calloc(1, sizeof(TextListNode)));
  if (!node) oom_handler();
  node->text = dup_text(text);
  node->second_text = second_text ? dup_text(second_text) : nullptr;
  list_append(list, &node->link);
  return node;
}

void text_list_remove(ListHeader* list, TextListNode* node) {
  list_unlink(list, &node->link);
  std::free(node->second_text);
  std::free(node->text);
  std::free(node);
}

}  // namespace kel
