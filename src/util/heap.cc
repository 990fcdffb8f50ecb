#include "util/heap.h"

#include <cstdlib>

namespace {
int32_t allowed = -1;

bool Refused() {
  if (allowed < 0) return false;
  if (allowed == 0) return true;
  --allowed;
  return false;
}
}  // namespace

void* HeapAlloc(size_t size) {
  if (Refused()) return nullptr;
  return std::malloc(size ? size : 1);
}

void* HeapAllocZeroed(size_t size) {
  if (Refused()) return nullptr;
  return std::calloc(1, size ? size : 1);
}

void HeapFailAfter(int32_t successes) {
  allowed = successes < 0 ? -1 : successes;
}
