// The line formats of the forensic record: The Sleuth Kit's body file
// (read by mactime) and hashdeep's file list (read by hashdeep -k in audit
// mode).
#pragma once

#include <string>

#include "forensic/file_record.h"

// MD5|name|inode|mode|UID|GID|size|atime|mtime|ctime|crtime and a newline.
// MD5 is 0 for a directory or a file not read whole; the name is the path,
// with " (deleted)" for a deleted entry, "|" and control characters
// written as "_"; times in Unix seconds, 0 when not recorded.
std::string BodyFileLine(const tagFileRecord& record);

// The list's two header lines and the comment lines of the run.
std::string HashdeepHeader(const std::string& commandLine);
// size,md5,sha256,NAME for the file saved as name (./SUB/NAME), after a
// "## not read whole: NAME: MESSAGE" line when it was not read whole (that
// line alone for a record without hashes); newlines in the name or message
// become "_".
std::string HashdeepLines(const tagFileRecord& record, const std::string& name);
