/*
 * Keeps the class records in a singly linked list threaded through the records themselves, so
 * registering one allocates nothing. New records go to the front, so of two records with one name
 * Find meets the one constructed later.
 */
#include "storage/persist_class_info.h"

#include <cstring>

namespace {

// Constant-initialised: valid before any dynamic initialisation runs.
constinit PersistClassInfo* g_firstPersistClass = nullptr;

size_t NameLength(const char16_t* name) {
  size_t n = 0;
  while (name[n] != 0) ++n;
  return n;
}

}  // namespace

PersistClassInfo::PersistClassInfo(const char16_t* name, uint32_t size, uint16_t s1, uint16_t s2, Factory f)
    : className(name), objectSize(size), schema1(s1), schema2(s2), factory(f), next_(g_firstPersistClass) {
  g_firstPersistClass = this;
}

PersistClassInfo::~PersistClassInfo() {
  // Walks the links and not the records, so that removing the head needs no special case.
  PersistClassInfo** link = &g_firstPersistClass;
  while (*link && *link != this) link = &(*link)->next_;
  if (*link) *link = next_;
}

const PersistClassInfo* PersistClassInfo::First() { return g_firstPersistClass; }

const PersistClassInfo* PersistClassInfo::Find(const char16_t* name, size_t length) {
  for (const PersistClassInfo* info = g_firstPersistClass; info; info = info->next_) {
    // Comparing lengths first keeps a prefix from matching and bounds the memcmp.
    if (NameLength(info->className) == length &&
        (length == 0 || std::memcmp(info->className, name, length * sizeof(char16_t)) == 0))
      return info;
  }
  return nullptr;
}
