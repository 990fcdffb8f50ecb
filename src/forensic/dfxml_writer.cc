/*
 * Streams the report through one libxml2 text writer, which also holds the stack of open elements,
 * so the order of calls decides the nesting. Create opens the root and leaves it open, the write
 * calls append to whatever element is open, and Finish closes the rest and frees the writer. Text
 * is the common path for element content and passes it through XmlSafeText. Failed is shared by
 * all of them: once a checked write sets it, it stays set until the next Create. Without a writer
 * the write calls do nothing and return 0, except for a time that was not recorded.
 */
#include "forensic/dfxml_writer.h"

#include <libxml/xmlwriter.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <string_view>

#include "platform/codepage.h"

namespace {

constexpr const char* kDfxmlNamespace =
    "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";

// Only casts, nothing is copied. A temporary string passed through it lives until the end of the
// full expression, which is long enough for the libxml2 call it is an argument of.
const xmlChar* X(const char* text) {
  return reinterpret_cast<const xmlChar*>(text);
}

// Monotonic seconds, so setting the system clock during a run does not disturb the difference
// taken in Finish. The value is no time of day; start_time uses time() for that.
double Now() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A byte that XML cannot carry as it is, as \xNN, so the name's bytes can
// still be told.
void AppendEscaped(std::string& out, uint8_t byte) {
  // High half first: byte 0x1f gives 1 and 15, written as \x1f.
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 15]);
}

}  // namespace

// Each pass either copies one whole character or escapes a single byte and tries again at the
// next, so good text behind a broken byte survives. The bytes 41 C3 28 become A\xc3(. Markup
// characters such as < and & pass unchanged, because libxml2 escapes them when it writes content
// and attributes.
std::string XmlSafeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      // Tab, line feed and carriage return are escaped too, although XML permits them: a tab
      // becomes \x09.
      if (lead < 0x20 || lead == 0x7F)
        AppendEscaped(out, lead);
      else
        out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Broken UTF-8, the C1 controls and the noncharacters U+FFFE and
    // U+FFFF are refused, each byte of them on its own.
    uint32_t cp = 0;
    size_t length = 0;
    if (DecodeUtf8(std::string_view(text).substr(i), cp, length) != kUtf8Char ||
        (cp >= 0x80 && cp < 0xA0) || cp == 0xFFFE || cp == 0xFFFF) {
      // Only the lead byte is used up. U+0085, stored as C2 85, gives \xc2 here, and the next pass
      // finds 85 alone and gives \x85.
      AppendEscaped(out, lead);
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

uint8_t CDfxmlWriter::Create(FILE* out, const std::string& version,
                             const std::string& commandLine) {
  // Drops a document still open from an earlier Create, so one object can write several in turn.
  CleanUp();
  StartClock = Now();
  xmlOutputBufferPtr buffer = xmlOutputBufferCreateFile(out, nullptr);
  if (!buffer) return 0;
  Writer = xmlNewTextWriter(buffer);
  if (!Writer) {
    // The writer takes over the buffer only when it is made. Until then the buffer has to be
    // closed here; afterwards xmlFreeTextWriter does it.
    xmlOutputBufferClose(buffer);
    return 0;
  }
  xmlTextWriterSetIndent(Writer, 1);
  xmlTextWriterSetIndentString(Writer, X("  "));
  Failed = 0;
  // The dc and nwr prefixes are bound on the root, so later names such as nwr:path can be written
  // as plain strings.
  if (xmlTextWriterStartDocument(Writer, "1.0", "UTF-8", nullptr) < 0 ||
      xmlTextWriterStartElementNS(Writer, nullptr, X("dfxml"), X(kDfxmlNamespace)) < 0 ||
      xmlTextWriterWriteAttribute(Writer, X("xmlns:dc"), X("http://purl.org/dc/elements/1.1/")) <
          0 ||
      xmlTextWriterWriteAttribute(Writer, X("xmlns:nwr"), X(kNwrNamespace)) < 0 ||
      xmlTextWriterWriteAttribute(Writer, X("version"), X("1.0")) < 0)
    Failed = 1;
  xmlTextWriterStartElement(Writer, X("metadata"));
  xmlTextWriterWriteElement(Writer, X("dc:type"), X("Recovery Report"));
  xmlTextWriterEndElement(Writer);
  xmlTextWriterStartElement(Writer, X("creator"));
  xmlTextWriterWriteAttribute(Writer, X("version"), X("1.0"));
  Text("program", "nwrecover");
  Text("version", version);
  xmlTextWriterStartElement(Writer, X("execution_environment"));
  struct utsname names {};
  if (uname(&names) == 0) {
    Text("os_sysname", names.sysname);
    Text("os_release", names.release);
    Text("os_version", names.version);
    Text("host", names.nodename);
    Text("arch", names.machine);
  }
  Text("command_line", commandLine);
  Text("uid", std::to_string(getuid()));
  // A user id without a passwd entry gives null, and the element is then left out.
  if (const struct passwd* user = getpwuid(getuid())) Text("username", user->pw_name);
  const time_t now = time(nullptr);
  struct tm utc {};
  char started[32] = "";
  // The Z is literal and holds because gmtime_r gives UTC. If the conversion fails, started stays
  // empty and so does the element.
  if (gmtime_r(&now, &utc)) strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", &utc);
  Text("start_time", started);
  xmlTextWriterEndElement(Writer);                      // execution_environment
  if (xmlTextWriterEndElement(Writer) < 0) Failed = 1;  // creator
  // After a failed write the writer still exists; only CleanUp, another Create or Finish releases
  // it.
  return !Failed;
}

// Callers hand over raw bytes, since the content is made safe here. The element name is written as
// given.
uint8_t CDfxmlWriter::Text(const char* element, const std::string& text) {
  if (!Writer) return 0;
  if (xmlTextWriterWriteElement(Writer, X(element), X(XmlSafeText(text).c_str())) < 0) Failed = 1;
  return !Failed;
}

// A time that was not recorded writes nothing and counts as success, so a missing element means
// unknown.
uint8_t CDfxmlWriter::Time(const char* element, const tagRecordTime& time) {
  return time.Recorded ? Text(element, time.Iso) : 1;
}

uint8_t CDfxmlWriter::WriteSource(const std::vector<std::string>& images) {
  if (!Writer) return 0;
  xmlTextWriterStartElement(Writer, X("source"));
  for (const std::string& image : images) Text("image_filename", image);
  if (xmlTextWriterEndElement(Writer) < 0) Failed = 1;
  return !Failed;
}

uint8_t CDfxmlWriter::WriteImage(const std::string& path, uint64_t size) {
  if (!Writer) return 0;
  xmlTextWriterStartElement(Writer, X("diskimageobject"));
  // Not an image_filename of its own: the reference reader takes every
  // element of that name, in any namespace, for one more source.
  Text("nwr:path", path);
  // One run from offset 0 covers the whole image.
  xmlTextWriterStartElement(Writer, X("byte_runs"));
  xmlTextWriterStartElement(Writer, X("byte_run"));
  xmlTextWriterWriteAttribute(Writer, X("img_offset"), X("0"));
  xmlTextWriterWriteAttribute(Writer, X("len"), X(std::to_string(size).c_str()));
  xmlTextWriterEndElement(Writer);
  xmlTextWriterEndElement(Writer);
  Text("sector_size", "512");
  if (xmlTextWriterEndElement(Writer) < 0) Failed = 1;
  return !Failed;
}

uint8_t CDfxmlWriter::StartVolume(const std::string& name, uint32_t blockSize, uint32_t blocks) {
  if (!Writer) return 0;
  // Closes a volume left open, so volumes never nest.
  if (InVolume) EndVolume();
  if (xmlTextWriterStartElement(Writer, X("volume")) < 0) Failed = 1;
  xmlTextWriterWriteAttribute(Writer, X("nwr:name"), X(XmlSafeText(name).c_str()));
  Text("sector_size", "512");
  // A block size of 0 is left out instead of being written as a value.
  if (blockSize) Text("block_size", std::to_string(blockSize));
  Text("ftype_str", "NetWare");
  Text("block_count", std::to_string(blocks));
  InVolume = 1;
  return !Failed;
}

// Does not check InVolume: the fileobject lands in the element open at the time, so StartVolume
// has to come first for it to belong to a volume.
uint8_t CDfxmlWriter::WriteFile(const tagFileRecord& r) {
  if (!Writer) return 0;
  if (xmlTextWriterStartElement(Writer, X("fileobject")) < 0) Failed = 1;
  Text("filename", r.Path);
  if (!r.ReadWhole) Text("error", r.Error);
  Text("name_type", r.Directory ? "d" : "r");
  Text("filesize", std::to_string(r.Size));
  // As fiwalk writes them: a reader that finds neither takes the
  // allocation as unknown.
  Text(r.Deleted ? "unalloc" : "alloc", "1");
  if (r.Lost) Text("orphan", "1");
  Text("compressed", r.Compressed ? "1" : "0");
  Text("inode", std::to_string(r.EntryId));
  Text("uid", std::to_string(r.Owner));
  Time("mtime", r.Modified);
  Time("atime", r.Accessed);
  Time("crtime", r.Created);
  Time("dtime", r.DeletedAt);
  Time("bkup_time", r.Archived);
  // Directories get neither runs nor hashes. A file without runs still gets an empty byte_runs.
  if (!r.Directory) {
    xmlTextWriterStartElement(Writer, X("byte_runs"));
    for (const tagByteRun& run : r.Runs) {
      xmlTextWriterStartElement(Writer, X("byte_run"));
      xmlTextWriterWriteAttribute(Writer, X("file_offset"),
                                  X(std::to_string(run.FileOffset).c_str()));
      xmlTextWriterWriteAttribute(Writer, X("img_offset"),
                                  X(std::to_string(run.ImageOffset).c_str()));
      xmlTextWriterWriteAttribute(Writer, X("len"), X(std::to_string(run.Length).c_str()));
      xmlTextWriterWriteAttribute(Writer, X("nwr:disk"), X(std::to_string(run.Disk).c_str()));
      // A negative Member marks a run on a plain disk, where img_offset alone gives the place.
      if (run.Member >= 0) {
        // On a RAID set img_offset is the member's; the set's is given too.
        xmlTextWriterWriteAttribute(Writer, X("nwr:member"), X(std::to_string(run.Member).c_str()));
        xmlTextWriterWriteAttribute(Writer, X("nwr:set_offset"),
                                    X(std::to_string(run.SetOffset).c_str()));
        if (run.MemberMissing) xmlTextWriterWriteAttribute(Writer, X("nwr:missing"), X("1"));
      }
      xmlTextWriterEndElement(Writer);
    }
    xmlTextWriterEndElement(Writer);
    // Pointers into the record, so no digest is copied. An empty one was not computed and gets no
    // element.
    const std::pair<const char*, const std::string*> hashes[3] = {
        {"MD5", &r.Md5}, {"SHA1", &r.Sha1}, {"SHA256", &r.Sha256}};
    for (const auto& [type, value] : hashes) {
      if (value->empty()) continue;
      xmlTextWriterStartElement(Writer, X("hashdigest"));
      xmlTextWriterWriteAttribute(Writer, X("type"), X(type));
      xmlTextWriterWriteString(Writer, X(value->c_str()));
      xmlTextWriterEndElement(Writer);
    }
  }
  if (!r.SavedAs.empty()) Text("nwr:saved_as", r.SavedAs);
  if (xmlTextWriterEndElement(Writer) < 0) Failed = 1;
  return !Failed;
}

uint8_t CDfxmlWriter::EndVolume() {
  // 0 here only says that no volume was open; Failed is not touched.
  if (!Writer || !InVolume) return 0;
  // The writer ends whichever element is innermost, so without this flag a second call would close
  // the root.
  InVolume = 0;
  if (xmlTextWriterEndElement(Writer) < 0) Failed = 1;
  return !Failed;
}

uint8_t CDfxmlWriter::Finish() {
  if (!Writer) return 0;
  if (InVolume) EndVolume();
  struct rusage use {};
  getrusage(RUSAGE_SELF, &use);
  // to_string prints six decimals: 1 second and 250000 microseconds give 1.250000.
  auto seconds = [](const struct timeval& t) {
    return std::to_string(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6);
  };
  xmlTextWriterStartElement(Writer, X("rusage"));
  Text("utime", seconds(use.ru_utime));
  Text("stime", seconds(use.ru_stime));
  Text("maxrss", std::to_string(use.ru_maxrss));
  Text("minflt", std::to_string(use.ru_minflt));
  Text("majflt", std::to_string(use.ru_majflt));
  Text("nswap", std::to_string(use.ru_nswap));
  Text("inblock", std::to_string(use.ru_inblock));
  Text("oublock", std::to_string(use.ru_oublock));
  Text("clocktime", std::to_string(Now() - StartClock));
  xmlTextWriterEndElement(Writer);
  // EndDocument closes every element still open, the root included, before the flush hands the
  // buffered text to the output.
  if (xmlTextWriterEndDocument(Writer) < 0 || xmlTextWriterFlush(Writer) < 0) Failed = 1;
  const uint8_t ok = !Failed;
  CleanUp();
  return ok;
}

// Runs from Create, Finish and the destructor; the null pointer makes repeated calls harmless.
// Failed is left as it is.
void CDfxmlWriter::CleanUp() {
  if (Writer) xmlFreeTextWriter(Writer);
  Writer = nullptr;
  InVolume = 0;
}
