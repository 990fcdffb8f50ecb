// The file calls a save makes: creating files and folders, writing,
// closing, identifying a folder, setting a file's times, reading a saved
// file back and writing the records of a save. They go to the
// POSIX file system, or, once SaveFilesUseMemory is called, to a folder tree
// held in memory that keeps names, sizes and bytes (the fuzz targets save
// through the same code as the program without touching the disk). Same
// arguments, results and errno as the POSIX calls of the same name.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

int SaveOpenAt(int folder, const char* name, int flags, mode_t mode = 0);
int SaveMkdirAt(int folder, const char* name, mode_t mode);
[[nodiscard]] ssize_t SaveWrite(int file, const void* bytes, size_t count);
int SaveClose(int file);
int SaveFstat(int file, struct stat* st);
int SaveUtimensAt(int folder, const char* name, const struct timespec times[2], int flags);

// Reading a saved file back (to hash it): path relative to the current
// folder, or in the tree in memory to its top folder. Opened without
// following a last link and, where allowed, without moving the access time.
int SaveOpenRead(const char* path);
[[nodiscard]] ssize_t SaveRead(int file, void* bytes, size_t count);

// The record files written beside a save (DFXML, hashdeep lists) and what
// goes to stdout: fopen(path, "w") and stdout, or with the tree in memory
// streams that keep nothing but count against its byte limit (past it a
// write fails with ENOSPC). SaveOpenStream's stream is closed with fclose;
// SaveOutput's is never closed.
FILE* SaveOpenStream(const char* path);
FILE* SaveOutput();

// Switches to the tree in memory, emptied, with at most maxEntries files and
// folders and maxBytes written in all (past them a create or a write fails
// with ENOSPC), so one save can be bounded in the work it does. AT_FDCWD is
// its top folder.
void SaveFilesUseMemory(uint32_t maxEntries, uint64_t maxBytes);
// Back to the POSIX file system (the tree in memory is kept).
void SaveFilesUseDisk();
// Empties the tree in memory (the limits count from 0 again).
void SaveFilesResetMemory();
// Files and folders made and bytes written in the tree in memory.
uint32_t SaveFilesMemoryEntries();
uint64_t SaveFilesMemoryBytes();
