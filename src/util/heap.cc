/*
 * Puts each heap request through one counter that can be set to refuse after a given number of
 * successes.
 */
#include "util/heap.h"

#include <cstdlib>

namespace {
int32_t allowed = -1;
uint32_t asked = 0;
}  // namespace

uint8_t AllocationAllowed() {
  ++asked;
  // Negative means no limit; from 2, two requests pass and later ones are refused.
  if (allowed < 0) return 1;
  if (allowed == 0) return 0;
  --allowed;
  return 1;
}

void* HeapAlloc(size_t size) {
  if (!AllocationAllowed()) return nullptr;
  // A size of 0 becomes 1, so null always means failure.
  return std::malloc(size ? size : 1);
}

void* HeapAllocZeroed(size_t size) {
  if (!AllocationAllowed()) return nullptr;
  return std::calloc(1, size ? size : 1);
}

void* HeapAllocZeroed(size_t count, size_t size) {
  if (!AllocationAllowed()) return nullptr;
  if (count == 0 || size == 0) return std::calloc(1, 1);
  return std::calloc(count, size);
}

void* HeapRealloc(void* block, size_t size) {
  if (!AllocationAllowed()) return nullptr;
  return std::realloc(block, size ? size : 1);
}

void HeapFailAfter(int32_t successes) {
  allowed = successes < 0 ? -1 : successes;
  asked = 0;
}

uint32_t HeapAllocationCount() {
  return asked;
}
