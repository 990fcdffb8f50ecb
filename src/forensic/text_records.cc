/*
 * Formats a file record as lines of text and builds the header of a hash list. Names, paths and
 * messages pass through OneLine first, so a newline in one cannot start an extra line. A file read
 * in part loses its MD5 in the body file, while the hashdeep list keeps its hashes behind a
 * warning line.
 */
#include "forensic/text_records.h"

#include <unistd.h>

#include <climits>
#include <string>

namespace {

std::string Seconds(const tagRecordTime& time) {
  return time.Recorded ? std::to_string(time.Instant) : std::string("0");
}

// Control characters and the separator never reach a line.
std::string OneLine(const std::string& text, char separator) {
  std::string out = text;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    // A separator of 0 means none is replaced. The unsigned value lets bytes from 0x80 up pass
    // unchanged.
    if (u < 0x20 || u == 0x7F || (separator && c == separator)) c = '_';
  }
  return out;
}

}  // namespace

std::string BodyFileLine(const tagFileRecord& r) {
  const std::string md5 = !r.Directory && r.ReadWhole && !r.Md5.empty() ? r.Md5 : "0";
  std::string line = md5;
  line += '|';
  line += OneLine(r.Path + (r.Deleted ? " (deleted)" : ""), '|');
  line += '|' + std::to_string(r.EntryId);
  line += r.Directory ? "|d/drwxrwxrwx|" : "|r/rrwxrwxrwx|";
  line += std::to_string(r.Owner) + "|0|" + std::to_string(r.Size);
  // The deletion time goes into the ctime place.
  line += '|' + Seconds(r.Accessed) + '|' + Seconds(r.Modified) + '|' + Seconds(r.DeletedAt) + '|' +
          Seconds(r.Created) + '\n';
  return line;
}

std::string HashdeepHeader(const std::string& commandLine) {
  std::string header = "%%%% HASHDEEP-1.0\n%%%% size,md5,sha256,filename\n";
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder)) header += "## Invoked from: " + OneLine(folder, 0) + "\n";
  header += "## $ " + OneLine(commandLine, 0) + "\n##\n";
  return header;
}

std::string HashdeepLines(const tagFileRecord& r, const std::string& name) {
  std::string lines;
  const std::string safe = OneLine(name, 0);
  if (!r.ReadWhole) lines += "## not read whole: " + safe + ": " + OneLine(r.Error, 0) + "\n";
  if (r.Md5.empty()) return lines;  // no hashes to list
  // The size must match the bytes hashed: a 5000-byte file read up to 4096 is listed with 4096.
  lines += std::to_string(r.Recovered) + ',' + r.Md5 + ',' + r.Sha256 + ',' + safe + '\n';
  return lines;
}
