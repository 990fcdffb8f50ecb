// The records extract writes with --dfxml FILE and --hashes FILE: a DFXML
// fileobject and a hashdeep line for every file saved, from the save's
// outcome for it and the bytes that landed in the saved file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>

#include "cli/session.h"
#include "forensic/dfxml_writer.h"
#include "netware/save_names.h"

class CExtractRecords {
 public:
  CExtractRecords() = default;
  ~CExtractRecords() { CleanUp(); }
  CExtractRecords(const CExtractRecords&) = delete;
  CExtractRecords& operator=(const CExtractRecords&) = delete;

  // Opens the files options name (before the save changes into OUTDIR),
  // writes the records' heads and those of the folders below start, and
  // notes the files the save may meet. 1, or 0 with a message given.
  uint8_t Create(const tagBatchOptions& options, CBatchSession& session,
                 const tagBatchEntry& start);
  // The record of one file the save tried (SaveLog.OnFile); the working
  // folder is the folder the save started in.
  void OnFile(const tagSaveOutcome& outcome);
  // Ends the records; 1 when everything was written.
  uint8_t Finish();
  void CleanUp();

 private:
  CBatchSession* Session = nullptr;
  FILE* DfxmlFile = nullptr;
  FILE* HashesFile = nullptr;
  std::string DfxmlPath, HashesPath;
  CDfxmlWriter Dfxml;
  uint8_t Failed = 0;
  // The files below start by entry id, in the order the save meets them.
  std::unordered_map<uint32_t, std::deque<tagBatchEntry>> Pending;
};
