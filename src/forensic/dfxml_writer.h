// A Digital Forensics XML document, written as it goes through libxml2's
// writer: the creator and its run, one diskimageobject per image, one
// volume per volume read holding one fileobject per entry, the resource
// use at the end. Nothing is kept per entry, so a volume of a million
// entries costs no more memory than one of ten.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "forensic/file_record.h"

struct _xmlTextWriter;

// The namespace of the program's own elements and attributes.
inline constexpr const char* kNwrNamespace = "urn:nwrecover:dfxml";

// name as XML may carry it: valid UTF-8 without control characters (each
// byte of an invalid sequence, and a control character, becomes \xNN, two
// lower-case hex digits).
std::string XmlSafeText(const std::string& text);

class CDfxmlWriter {
 public:
  CDfxmlWriter() = default;
  ~CDfxmlWriter() { CleanUp(); }
  CDfxmlWriter(const CDfxmlWriter&) = delete;
  CDfxmlWriter& operator=(const CDfxmlWriter&) = delete;

  // Starts the document on out (kept open; flushed by Finish) with the
  // creator: program, version and command line. 0 when libxml2 cannot.
  [[nodiscard]] uint8_t Create(FILE* out, const std::string& version,
                               const std::string& commandLine);
  // A failed write is kept: every later result and Finish report it, so
  // these results may be dropped where Finish is checked.
  // The images read, as fiwalk names its input (before the images'
  // objects).
  uint8_t WriteSource(const std::vector<std::string>& images);
  uint8_t WriteImage(const std::string& path, uint64_t size);
  uint8_t StartVolume(const std::string& name, uint32_t blockSize, uint32_t blocks);
  [[nodiscard]] uint8_t WriteFile(const tagFileRecord& record);
  uint8_t EndVolume();
  // The rusage of the run, the end of the document; 1 when every write
  // since Create succeeded.
  [[nodiscard]] uint8_t Finish();
  void CleanUp();

 private:
  uint8_t Text(const char* element, const std::string& text);
  uint8_t Time(const char* element, const tagRecordTime& time);
  _xmlTextWriter* Writer = nullptr;
  uint8_t Failed = 0;
  uint8_t InVolume = 0;
  double StartClock = 0;
};
