#include "netware/partition.h"

#include <cstdlib>

void CNetWarePartition::CleanUp() {
  std::free(RedirectionTable);
  RedirectionTable = nullptr;
  NoOfRedirectedBlocks = 0;
}
