#include "platform/save_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

// In the tree in memory a saved file reads back as written, by its path
// from the top folder, and the record streams count against the same byte
// limit as the files.
TEST(SaveFilesInMemory, ReadBackAndRecordStreamsShareTheLimit) {
  SaveFilesUseMemory(10, 40);
  ASSERT_EQ(SaveMkdirAt(AT_FDCWD, "DIR", 0777), 0);
  const int folder = SaveOpenAt(AT_FDCWD, "DIR", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  const int file = SaveOpenAt(folder, "A.TXT", O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(file, 0);
  ASSERT_EQ(SaveWrite(file, "hello ", 6), 6);
  ASSERT_EQ(SaveWrite(file, "world", 5), 5);
  ASSERT_EQ(SaveClose(file), 0);
  ASSERT_EQ(SaveClose(folder), 0);

  for (const char* path : {"DIR/A.TXT", "./DIR//A.TXT"}) {
    const int in = SaveOpenRead(path);
    ASSERT_GE(in, 0) << path;
    char buffer[8];
    std::string back;
    ssize_t n;
    while ((n = SaveRead(in, buffer, sizeof buffer)) > 0) back.append(buffer, n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(back, "hello world");
    EXPECT_EQ(SaveClose(in), 0);
  }
  EXPECT_LT(SaveOpenRead("DIR/B.TXT"), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_LT(SaveOpenRead("DIR"), 0);
  EXPECT_EQ(errno, EISDIR);

  // 11 bytes are written; a record of 20 fits, the stdout stream then
  // reaches the limit of 40 and fails past it.
  FILE* record = SaveOpenStream("/nowhere/records.xml");
  ASSERT_NE(record, nullptr);
  EXPECT_GE(std::fputs("01234567890123456789", record), 0);
  EXPECT_EQ(std::fclose(record), 0);
  EXPECT_EQ(SaveFilesMemoryBytes(), 31u);
  FILE* out = SaveOutput();
  ASSERT_NE(out, stdout);
  std::fputs("0123456789abcdef", out);
  EXPECT_NE(std::fflush(out), 0);
  EXPECT_EQ(SaveFilesMemoryBytes(), 40u);
  // A new save starts from nothing, with a stream that writes again.
  SaveFilesResetMemory();
  EXPECT_GE(std::fputs("x", out), 0);
  EXPECT_EQ(std::fflush(out), 0);
  EXPECT_EQ(SaveFilesMemoryBytes(), 1u);
  SaveFilesUseDisk();
  EXPECT_EQ(SaveOutput(), stdout);
}
