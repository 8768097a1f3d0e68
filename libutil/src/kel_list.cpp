// Sentinel lists, the named-value registry, text lists and text copies.

#include "kel/kel_list.h"

#include <cstdlib>
#include <cstring>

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
  auto* entry = static_cast<RegistryEntry*>(std::calloc(1, sizeof(RegistryEntry)));
  if (!entry) oom_handler();
  entry->tag = tag;
  entry->name = dup_text(name);
  if (value) {
    entry->value = std::malloc(size);
    if (!entry->value) {
      std::free(entry->name);
      std::free(entry);
      oom_handler();
    }
    std::memcpy(entry->value, value, size);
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
    auto* entry = reinterpret_cast<RegistryEntry*>(node);
    std::free(entry->value);
    std::free(entry->name);
    std::free(entry);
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
