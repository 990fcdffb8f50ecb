// A file entry's data for its record, through the reader every saving and
// record goes through (netware/file_runs.h): every byte once to the
// hashes, and where each run lies on which image. The runs are standard
// containers: they throw std::bad_alloc when memory runs out, which the
// command running the read catches.
#pragma once

#include "forensic/file_record.h"
#include "forensic/hashes.h"

class CNetWareVolume;

// What a record (of report or of extract) says of a file whose data the
// hashes could not all take.
inline constexpr char kHashesNotComputed[] = "The Hashes Could Not Be Made";

// Fills record.Recovered, Runs, the hashes and, for a file not read whole,
// ReadWhole 0 and Error (worded as a save words it, with "Read" for
// "Saved"). 0 when the hashes could not be computed: the record then has
// none, ReadWhole 0 and kHashesNotComputed in Error.
uint8_t ReadFileData(CNetWareVolume& volume, const tagNWDIRENTRY& entry, tagFileRecord& record);
// Only the runs, reading no data.
void FileDataRuns(CNetWareVolume& volume, const tagNWDIRENTRY& entry, tagFileRecord& record);
// Adds a run to record.Runs, joined to the last one when it continues it
// on the same image; on a RAID set, as the runs on its members.
void AddRecordRun(tagFileRecord& record, uint64_t fileOffset, uint64_t length, uint32_t disk,
                  uint64_t imageOffset);
