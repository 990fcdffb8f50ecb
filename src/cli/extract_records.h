// The records extract writes with --dfxml FILE and --hashes FILE: a DFXML
// fileobject and a hashdeep line for every file saved, from the save's
// outcome for it and the bytes written to the saved file, hashed as they
// are written. The records follow the save as it goes: nothing is kept
// per file but the file being saved, and per folder only the part of the
// path that the folder adds. The same following of the save's folders
// gives the save's problems the paths ls and report show (VOL:DIR/NAME).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/session.h"
#include "forensic/dfxml_writer.h"
#include "forensic/file_record.h"
#include "forensic/hashes.h"
#include "netware/save_names.h"

class CExtractRecords {
 public:
  CExtractRecords() = default;
  ~CExtractRecords() { CleanUp(); }
  CExtractRecords(const CExtractRecords&) = delete;
  CExtractRecords& operator=(const CExtractRecords&) = delete;

  // Opens the files options name (before the save changes into OUTDIR),
  // writes the records' heads and hooks the records into the volume's
  // save log (its folders and the names of its entries; with records, the
  // bytes and places of each file as they are written). 1, or 0 with a
  // message given.
  uint8_t Create(const tagBatchOptions& options, CBatchSession& session,
                 const tagBatchEntry& start);
  // The record of one file the save tried (SaveLog.OnFile).
  void OnFile(const tagSaveOutcome& outcome);
  // Ends the records and unhooks them; 1 when everything was written.
  uint8_t Finish();
  void CleanUp();

 private:
  void OnFolder(uint8_t what, const tagNWDIRENTRY* record, const std::string& saved);
  void OnData(const uint8_t* bytes, size_t count);
  // The path ls shows for record, a child of the folder the save stands in.
  std::string PathOf(const tagNWDIRENTRY& record) const;
  // 1 when the entry about to be recorded is an orphan: a made-up
  // directory holds it.
  uint8_t OrphanOf() const;
  void Unhook();

  CBatchSession* Session = nullptr;
  FILE* DfxmlFile = nullptr;
  FILE* HashesFile = nullptr;
  std::string DfxmlPath, HashesPath;
  CDfxmlWriter Dfxml;
  uint8_t Failed = 0;
  // Where the save stands: the path ls shows of its folder (Base above the
  // folders entered), each level's end in it, and whether it is a made-up
  // directory.
  tagBatchEntry Start;
  std::string Base;
  std::string FolderPath;
  std::vector<size_t> FolderEnds;
  std::vector<uint8_t> FolderMadeUp;
  // The file being saved: its hashes and places (Current.Runs) so far.
  CFileHashes Hashes;
  uint8_t Hashing = 0;
  uint8_t HashFailed = 0;
  uint64_t Hashed = 0;
  tagFileRecord Current;
};
