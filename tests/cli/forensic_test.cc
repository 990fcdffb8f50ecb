// The forensic record checked by the tools that read it: the DFXML of a
// volume against the schema (and its byte runs against the images), the
// body file through mactime, the hash list through hashdeep's audit; the
// further entry fields in ls; time zones and code pages.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "cli/json.h"
#include "forensic/hashes.h"
#include "imagebuilder/image_builder.h"
#include "support/temp_folder.h"

namespace {

// The date goes in the upper 16 bits and the time in the lower, so Stamp(0x2462, 0x4000) is
// 0x24624000. The cast comes before the shift so that the date is moved as an unsigned 32-bit
// value and not as a signed int.
constexpr uint32_t Stamp(uint16_t date, uint16_t time) {
  return (static_cast<uint32_t>(date) << 16) | time;
}

// 1998-03-04 11:17:56 and other times of the server's clock.
constexpr uint16_t kWinterDate = 0x2464;  // 1998-03-04
// The date packs year since 1980, month and day in 7, 4 and 5 bits: 0x24E4 is 18, 7 and 4. July
// falls in daylight saving time in New York and March 4 does not, which the time zone test needs.
constexpr uint16_t kSummerDate = 0x24E4;  // 1998-07-04
// Hour, minute and second take 5, 6 and 5 bits, the second in steps of two: 0x5A3C is 11, 17 and
// 28, so 56 seconds. An odd second cannot be written this way.
constexpr uint16_t kTime = 0x5A3C;        // 11:17:56

// Hashes data with the program's own CFileHashes and returns the text form the reports are
// compared with. The steps stop at the first that fails; that marks the test failed but still
// returns whatever h.Md5 holds.
std::string Md5(const std::vector<uint8_t>& data) {
  CFileHashes h;
  EXPECT_TRUE(h.Create() && h.Update(data.data(), data.size()) && h.Finish());
  return h.Md5;
}

class Forensic : public ::testing::Test {
 protected:
  // Describes both volumes, with badBlocks as the one thing that can differ between calls.
  // SetUpTestSuite takes a block number from one build and uses it in the next, so the rest must
  // come out the same each time. Tests repeat many of these values as literals; a change here has
  // to be carried over to them.
  static tagNwImageSpec Spec(const std::vector<uint32_t>& badBlocks) {
    tagNwImageSpec spec;
    spec.Disks = {{}, {}};
    tagNwVolumeSpec sys;
    sys.Name = "SYS";
    sys.Segments = {{0, 512}};
    sys.BadBlocks = badBlocks;
    tagNwEntrySpec all = NwFile("ALL.TXT", Bytes(9000, 1), kWinterDate, kTime);
    // The two attribute words come back joined: 0x21 and 0x00081000 are the 00081021 that ls -l
    // prints, and the four attribute names in its JSON.
    all.Attributes = 0x21;
    all.Fields.MoreAttributes = 0x00081000;
    all.Fields.Created = Stamp(0x2462, 0x4000);  // 1998-03-02 08:00:00
    all.Fields.Owner = 0x01000002;
    all.Fields.Archived = Stamp(0x2463, 0x6000);  // 1998-03-03 12:00:00
    all.Fields.Archiver = 0x00000001;
    all.Fields.Modifier = 0x0A0B0C0D;
    // A date without a time: ls shows it as a plain date, and DFXML, the body file and the saved
    // file's access time take it as midnight.
    all.Fields.Accessed = 0x2465;  // 1998-03-05
    tagNwEntrySpec gone = NwFile("GONE.DAT", Bytes(700, 2), kWinterDate, kTime);
    gone.Deleted = 1;
    gone.Fields.DeletedAt = Stamp(0x2466, 0x8000);  // 1998-03-06 16:00:00
    gone.Fields.Deleter = 0x00000001;
    tagNwEntrySpec packed = NwFile("PACKED.DAT", NwCompressedData(50000, Bytes(3000, 3)));
    packed.Compressed = 1;
    // The parent of this folder is lost, so the reports put it under a made-up directory: O1.DAT
    // appears below KARV0000/ORPHAN. It takes both a folder and a file in it to tell the orphan
    // from what merely lies beneath one.
    tagNwEntrySpec orphan = NwDir("ORPHAN", {NwFile("O1.DAT", Bytes(100, 4))});
    orphan.LostParent = 1;
    // Both stamps are impossible on purpose: 0x21A4 has 13 in its month bits, and 0x2400 has 0 for
    // month and day alike. They are the two dates that the "2 date(s) or time(s) out of range"
    // checks count, so another bad date in SYS would break the body file's count.
    tagNwEntrySpec odd = NwFile("ODD.TXT", Bytes(10, 5), 0x21A4, kTime);  // month 13
    odd.Fields.Created = Stamp(0x2400, 0x6000);                           // day 0
    // The test for unreadable sectors turns this file's first block number into a sector of the
    // disk, so the file needs blocks of its own in the manifest.
    tagNwEntrySpec blocks = NwFile("BLOCKS.DAT", Bytes(5000, 11));
    blocks.WholeBlocks = 1;
    tagNwEntrySpec docs = NwDir("DOCS", {NwFile("SMALL.TXT", Bytes(300, 6)), blocks, gone, packed,
                                         NwFile("A|B.TXT", Bytes(20, 7)), orphan, odd});
    docs.Fields.Created = Stamp(0x2461, 0x0000);  // 1998-03-01, midnight
    docs.Fields.Owner = 0x00000003;
    docs.Fields.Modifier = 0x12345678;  // not read for a directory
    // The last name is three bytes above 0x7F, which code pages 437 and 850 decode to different
    // characters. The dot ends the \xD0 escape, since it is not a hex digit.
    sys.Root = {all, docs, NwFile("SUMMER.TXT", Bytes(1000, 8), kSummerDate, kTime),
                NwFile(std::string("\x9B\x9D\xD0.TXT"), Bytes(50, 9), kWinterDate, kTime)};
    tagNwVolumeSpec data;
    data.Name = "DATA";
    data.BlockShift = 4;
    // Two segments, where SYS has one, so that the byte runs of WIDE.BIN also put the disk number
    // in each run to the test.
    data.Segments = {{0, 64}, {1, 64}};
    data.Root = {NwFile("WIDE.BIN", Bytes(100 * 8192, 10), kWinterDate, kTime)};
    // The order matters: tests reach SYS as Volumes[0] and DATA as Volumes[1].
    spec.Volumes = {sys, data};
    return spec;
  }

  // Builds the images once for the whole suite, in two passes, because the block to mark bad is
  // known only after a first build has placed ALL.TXT. An ASSERT here returns early and leaves the
  // later statics unset.
  static void SetUpTestSuite() {
    std::string errorText;
    // The first data block of ALL.TXT goes bad: its unit is read from the
    // hot-fix pool, where its byte runs must point.
    tagNwImages plain;
    ASSERT_TRUE(BuildNwImages(Spec({}), plain, errorText)) << errorText;
    uint32_t allBlock = 0;
    // The number found here holds for the second build only as long as both builds place the files
    // alike. If ALL.TXT had no blocks, at(0) would throw instead of marking a wrong block.
    for (const tagNwManifestEntry& e : plain.Volumes[0].Entries)
      if (e.Name == "ALL.TXT") allBlock = e.Blocks.at(0);
    images = new tagNwImages;
    ASSERT_TRUE(BuildNwImages(Spec({allBlock}), *images, errorText)) << errorText;
    temp = new TempFolder("nwr-forensic");
    ASSERT_TRUE(temp->Made());
    folder = temp->Path();
    ASSERT_TRUE(WriteNwImages(*images, folder, errorText)) << errorText;
  }
  static void TearDownTestSuite() {
    delete temp;
    temp = nullptr;
    delete images;
    images = nullptr;
  }

  // Each path gets a space in front, so the result can be put straight after other arguments. The
  // paths follow DiskInfo, the order of the disk numbers.
  static std::string ImageArgs() {
    std::string args;
    for (const tagNwManifestDisk& d : images->DiskInfo) args += " " + Quote(d.Path);
    return args;
  }
  tagRun Run(const std::string& args) { return RunProgram(args + ImageArgs(), folder); }
  // A shell command in folder; its exit status.
  static int Shell(const std::string& command) {
    // The command runs after a cd, so tests can use names relative to folder. A pipeline reports
    // the status of its last command, and a command that a signal ended gives -1, which no check
    // takes for success.
    const int status = std::system(("cd " + Quote(folder) + " && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Finds the first entry with this name in name space 0, whatever its directory, so the name
  // should be unique on the volume. The pointer leads into images and is good until
  // TearDownTestSuite; a missing name gives nullptr.
  static const tagNwManifestEntry* Entry(int volume, const std::string& name) {
    for (const tagNwManifestEntry& e : images->Volumes[volume].Entries)
      if (e.Name == name && e.NameSpace == 0) return &e;
    return nullptr;
  }

  // Static because googletest makes a new fixture object for each test, while the images and the
  // folder are made once. Tests therefore share one folder and must use different names for what
  // they write there.
  static tagNwImages* images;
  static TempFolder* temp;
  static std::string folder;
};

tagNwImages* Forensic::images = nullptr;
TempFolder* Forensic::temp = nullptr;
std::string Forensic::folder;

// xmlGetProp returns a copy that the caller has to free, or null when the attribute is absent,
// which becomes an empty string here. FileObjects passes some of these to std::stoull, which
// throws on an empty string, so a byte run without its numbers ends the test.
std::string Attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// The content is the joined text of the node and all below it, again a copy to be freed. An empty
// element gives an empty string.
std::string Text(xmlNode* node) {
  xmlChar* value = xmlNodeGetContent(node);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// One fileobject as the tests see it. Flags such as unalloc or orphan are tested by whether their
// key is present, not by their text.
struct tagObject {
  std::map<std::string, std::string> Fields;  // element name to text (hashes by type)
  std::vector<std::vector<uint64_t>> Runs;    // file offset, image offset, length, disk
};

// The fileobjects of a DFXML document by filename.
std::map<std::string, tagObject> FileObjects(const std::string& path) {
  std::map<std::string, tagObject> objects;
  xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
  // A document that cannot be parsed gives an empty map, so callers notice it only when they look
  // up a name.
  if (!doc) return objects;
  // Walks the tree with a stack of its own, so a fileobject is found at whatever depth it stands.
  // The order of the visits does not matter, as the map sorts by filename.
  std::vector<xmlNode*> stack{xmlDocGetRootElement(doc)};
  while (!stack.empty()) {
    xmlNode* node = stack.back();
    stack.pop_back();
    for (xmlNode* c = node->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
    if (std::string(reinterpret_cast<const char*>(node->name)) != "fileobject") continue;
    tagObject object;
    // Only direct children become fields; an element that occurs twice keeps its last text. Text
    // nodes, such as the line breaks between elements, are skipped here and among the byte runs.
    for (xmlNode* c = node->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      const std::string name = reinterpret_cast<const char*>(c->name);
      if (name == "hashdigest") {
        object.Fields[Attribute(c, "type")] = Text(c);
      } else if (name == "byte_runs") {
        for (xmlNode* r = c->children; r; r = r->next)
          if (r->type == XML_ELEMENT_NODE)
            object.Runs.push_back(
                {std::stoull(Attribute(r, "file_offset")), std::stoull(Attribute(r, "img_offset")),
                 std::stoull(Attribute(r, "len")), std::stoull(Attribute(r, "disk"))});
      } else {
        object.Fields[name] = Text(c);
      }
    }
    // An object without a filename lands under the empty string, and of two with the same filename
    // one replaces the other, so the map can hold fewer objects than the document.
    objects[object.Fields["filename"]] = object;
  }
  xmlFreeDoc(doc);
  return objects;
}

TEST_F(Forensic, DfxmlValidatesAndPointsAtTheData) {
  for (const char* volume : {"SYS", "DATA"}) {
    const std::string xml = folder + "/" + volume + ".xml";
    const tagRun r = Run(std::string("report --format dfxml --deleted -p ") + volume + ":");
    ASSERT_EQ(r.Status, 0) << r.Err;
    WriteAll(xml, r.Out);
    EXPECT_EQ(
        Shell("xmllint --noout --schema " + Quote(NWR_SOURCE_DIR "/tests/data/dfxml/dfxml.xsd") +
              " " + Quote(xml) + " 2>/dev/null"),
        0)
        << r.Out.substr(0, 3000);
    const std::map<std::string, tagObject> objects = FileObjects(xml);
    const int v = volume[0] == 'S' ? 0 : 1;
    // The manifest of the image builder is the truth here: each file it lists must be in the
    // report. The check goes one way, so an extra fileobject would not fail it.
    for (const tagNwManifestEntry& e : images->Volumes[v].Entries) {
      if (e.NameSpace != 0 || e.Directory) continue;
      const std::string path = std::string(volume) + ":" + (e.Lost ? "KARV0000/" + e.Path : e.Path);
      if (e.Name[0] == '\x9B') continue;  // its name is checked under the code pages
      auto found = objects.find(path);
      ASSERT_NE(found, objects.end()) << path;
      const tagObject& o = found->second;
      // The bytes at the runs are the file's bytes, and so is the MD5.
      std::vector<uint8_t> gathered;
      for (const std::vector<uint64_t>& run : o.Runs) {
        // A run must start where the bytes gathered so far end, so runs come in file order without
        // gaps or overlaps: after a first run of 4096 bytes the next has to have file offset 4096.
        EXPECT_EQ(run[0], gathered.size()) << path;
        const std::vector<uint8_t>& disk = images->Disks.at(run[3]);
        // Has to be an ASSERT: past the end of the disk the insert below would read outside the
        // vector.
        ASSERT_LE(run[1] + run[2], disk.size()) << path;
        gathered.insert(gathered.end(), disk.begin() + run[1], disk.begin() + run[1] + run[2]);
      }
      // For PACKED.DAT too, the bytes at the runs and the MD5 must both match e.Data, so its hash
      // covers the data as it lies on the disk. Comparing inside EXPECT_TRUE keeps a failure from
      // printing whole files.
      EXPECT_TRUE(gathered == e.Data) << path;
      EXPECT_EQ(o.Fields.at("MD5"), Md5(e.Data)) << path;
      EXPECT_EQ(o.Fields.count("error"), 0u) << path;
      EXPECT_EQ(o.Fields.count("unalloc") == 1, e.Deleted != 0) << path;
      EXPECT_EQ(o.Fields.count("alloc") == 1, e.Deleted == 0) << path;
      // Only what a made-up directory holds itself is an orphan.
      EXPECT_EQ(o.Fields.count("orphan") == 1, e.Lost && e.Path.find('/') == std::string::npos)
          << path;
      EXPECT_EQ(o.Fields.at("compressed"), e.Compressed ? "1" : "0") << path;
      EXPECT_EQ(o.Fields.at("inode"), std::to_string(e.EntryNo)) << path;
    }
  }
  const std::map<std::string, tagObject> sys = FileObjects(folder + "/SYS.xml");
  const tagObject& all = sys.at("SYS:ALL.TXT");
  EXPECT_EQ(all.Fields.at("mtime"), "1998-03-04T11:17:56+00:00");
  EXPECT_EQ(all.Fields.at("crtime"), "1998-03-02T08:00:00+00:00");
  EXPECT_EQ(all.Fields.at("atime"), "1998-03-05T00:00:00+00:00");
  EXPECT_EQ(all.Fields.at("bkup_time"), "1998-03-03T12:00:00+00:00");
  // DFXML has the owner in decimal, 16777218, where ls prints the same number as 01000002 in hex.
  EXPECT_EQ(all.Fields.at("uid"), std::to_string(0x01000002));
  EXPECT_EQ(sys.at("SYS:DOCS/GONE.DAT").Fields.at("dtime"), "1998-03-06T16:00:00+00:00");
  EXPECT_EQ(sys.at("SYS:DOCS").Fields.at("name_type"), "d");
  // A date that cannot exist leaves its element out rather than giving an invalid or made-up time.
  EXPECT_EQ(sys.at("SYS:DOCS/ODD.TXT").Fields.count("mtime"), 0u);  // month 13
}

// The reference reader (the DFXML Python objects library) reads every
// fileobject as written: allocation, orphans, sizes, times, hashes and byte
// runs, and the images in source, a name that is not UTF-8 with its bytes
// escaped.
TEST_F(Forensic, TheReferenceReaderReadsWhatIsWritten) {
  // The byte 0xE9 followed by a dot is not valid UTF-8, so this link gives the first image a name
  // that XML cannot hold as it is.
  const std::string odd = folder + "/d\xE9.img";
  ASSERT_EQ(symlink(images->DiskInfo[0].Path.c_str(), odd.c_str()), 0);
  // Calls RunProgram directly, because Run would add the images under their ordinary names. The
  // link is removed before the status is checked, so a failed run does not leave it behind.
  const tagRun r = RunProgram("report --format dfxml --deleted -p SYS: " + Quote(odd) + " " +
                                  Quote(images->DiskInfo[1].Path),
                              folder);
  unlink(odd.c_str());
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string xml = folder + "/read.xml";
  WriteAll(xml, r.Out);
  const std::string cmd = "python3 " + Quote(NWR_SOURCE_DIR "/tests/cli/dfxml_read.py") + " " +
                          Quote(NWR_SOURCE_DIR "/tests/data/dfxml/python") + " " + Quote(xml) +
                          " >" + Quote(folder + "/read.json") + " 2>" + Quote(folder + "/read.err");
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadAll(folder + "/read.err");
  // With the last argument false, bad JSON gives a discarded value instead of an exception, and
  // the next check then prints what the reader wrote.
  const JsonValue read = JsonValue::parse(ReadAll(folder + "/read.json"), nullptr, false);
  ASSERT_TRUE(read.is_object()) << ReadAll(folder + "/read.json");
  // The reader sees the byte as four plain characters, a backslash, x, e and 9.
  EXPECT_EQ(read["sources"], JsonValue::array({folder + "/d\\xe9.img", images->DiskInfo[1].Path}));
  const std::map<std::string, tagObject> written = FileObjects(xml);
  size_t files = 0;
  for (const JsonValue& f : read["files"]) {
    const std::string name = f["filename"].get<std::string>();
    SCOPED_TRACE(name);
    const auto w = written.find(name);
    ASSERT_NE(w, written.end());
    const tagObject& o = w->second;
    EXPECT_EQ(f["allocated"], JsonValue(o.Fields.count("unalloc") == 0));
    EXPECT_EQ(f["orphan"].is_null() ? 0u : 1u, o.Fields.count("orphan"));
    EXPECT_EQ(f["filesize"], JsonValue(std::stoull(o.Fields.at("filesize"))));
    EXPECT_EQ(f["inode"], JsonValue(std::stoull(o.Fields.at("inode"))));
    for (const char* t : {"mtime", "crtime", "atime", "dtime"}) {
      const auto at = o.Fields.find(t);
      if (at == o.Fields.end()) {
        EXPECT_TRUE(f[t].is_null()) << t;
        continue;
      }
      // The same instant, however the reader prints it.
      std::string got = f[t].is_string() ? f[t].get<std::string>() : "";
      // The reader may print a space between date and time where DFXML has a T; the rest of the
      // text must match exactly.
      for (char& c : got) c = c == ' ' ? 'T' : c;
      EXPECT_EQ(got, at->second) << t;
    }
    // Directories are compared up to here; hashes and byte runs are checked for files only.
    if (o.Fields.at("name_type") == "d") continue;
    ++files;
    EXPECT_EQ(f["md5"], JsonValue(o.Fields.at("MD5")));
    EXPECT_EQ(f["sha1"], JsonValue(o.Fields.at("SHA1")));
    EXPECT_EQ(f["sha256"], JsonValue(o.Fields.at("SHA256")));
    ASSERT_EQ(f["runs"].size(), o.Runs.size());
    for (size_t i = 0; i < o.Runs.size(); ++i)
      EXPECT_EQ(f["runs"][i], JsonValue::array({o.Runs[i][0], o.Runs[i][1], o.Runs[i][2]}));
  }
  // The ten files are ALL.TXT, SUMMER.TXT, the one with the high bytes, six directly in DOCS and
  // O1.DAT. Without this count a reader that returned nothing would pass, since the loop has no
  // other way to miss a file.
  EXPECT_EQ(files, 10u);
  // Lost entries: the folder a made-up directory holds is the orphan, not
  // what lies below it.
  for (const JsonValue& f : read["files"]) {
    const std::string name = f["filename"].get<std::string>();
    // SYS:KARV0000/ORPHAN has one slash and is the orphan; SYS:KARV0000 has none and O1.DAT below
    // ORPHAN has two, so neither is.
    if (name.rfind("SYS:KARV", 0) != 0) continue;
    const size_t slashes = static_cast<size_t>(std::count(name.begin(), name.end(), '/'));
    EXPECT_EQ(!f["orphan"].is_null(), slashes == 1) << name;
  }
}

TEST_F(Forensic, BodyFileMakesATimeline) {
  const tagRun r = Run("report --format bodyfile --deleted -p SYS:");
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The impossible dates of ODD.TXT: one summary line.
  EXPECT_NE(r.Err.find("2 date(s) or time(s) out of range"), std::string::npos) << r.Err;
  // A bar separates the fields of a body file, so one in a name would shift those after it; the
  // name is expected as A_B.TXT.
  EXPECT_EQ(r.Out.find("A|B"), std::string::npos);
  WriteAll(folder + "/body", r.Out);
  ASSERT_EQ(Shell("mactime -b body -z UTC -d > timeline"), 0);
  const std::string timeline = ReadAll(folder + "/timeline");
  struct Expected {
    const char* name;
    int64_t at;
    char letter;
  } rows[] = {
      {"SYS:ALL.TXT", 889010276, 'm'},
      {"SYS:ALL.TXT", 889056000, 'a'},
      {"SYS:ALL.TXT", 888796800 + 28800, 'b'},
      {"SYS:DOCS/GONE.DAT (deleted)", 889200000, 'c'},
      {"SYS:DOCS/GONE.DAT (deleted)", 889010276, 'm'},
      {"SYS:DOCS", 888710400, 'b'},
      {"SYS:DOCS/A_B.TXT", 857467500, 'm'},
  };
  // The type column has one place per letter in this order, with a dot where a time does not
  // apply, so the position in this string is also the place in the column. The deletion time of
  // GONE.DAT is expected at c.
  const std::string letters = "macb";
  // Each row needs a timeline line with its time, name and letter. For 889010276 the line starts
  // with "Wed Mar 04 1998 11:17:56". The name is matched with its quotes, so SYS:DOCS does not
  // match the files below it.
  for (const Expected& e : rows) {
    const time_t t = static_cast<time_t>(e.at);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char date[40];
    std::strftime(date, sizeof date, "%a %b %d %Y %H:%M:%S", &utc);
    uint8_t seen = 0;
    size_t start = 0;
    while (start < timeline.size()) {
      size_t end = timeline.find('\n', start);
      if (end == std::string::npos) end = timeline.size();
      const std::string line = timeline.substr(start, end - start);
      start = end + 1;
      if (line.rfind(date, 0) != 0 ||
          line.find("\"" + std::string(e.name) + "\"") == std::string::npos)
        continue;
      // The type is the third column, so it starts after the second comma; the date in front has
      // no commas of its own.
      const size_t type = line.find(',', line.find(',') + 1) + 1;
      if (line[type + letters.find(e.letter)] == e.letter) seen = 1;
    }
    EXPECT_TRUE(seen) << e.name << " " << date << " " << e.letter << "\n" << timeline;
  }
}

TEST_F(Forensic, HashListPassesTheAuditUntilAByteChanges) {
  const std::string out = folder + "/x-hash";
  const tagRun r = Run("extract --deleted --hashes " + Quote(folder + "/saved.hashes") +
                       " --dfxml " + Quote(folder + "/saved.xml") + " -p SYS: -o " + Quote(out));
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The saved file keeps its access time from the last access date.
  struct stat st {};
  // The times have to be checked before hashdeep runs, because reading a file can change its
  // access time.
  ASSERT_EQ(stat((out + "/ALL.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 889056000);
  EXPECT_EQ(st.st_mtime, 889010276);
  const tagRun report = Run("report --format hashdeep --deleted -p SYS:");
  ASSERT_EQ(report.Status, 0) << report.Err;
  WriteAll(folder + "/report.hashes", report.Out);
  EXPECT_EQ(Shell("xmllint --noout --schema " +
                  Quote(NWR_SOURCE_DIR "/tests/data/dfxml/dfxml.xsd") + " saved.xml 2>/dev/null"),
            0);
  const std::map<std::string, tagObject> saved = FileObjects(folder + "/saved.xml");
  EXPECT_EQ(saved.at("SYS:ALL.TXT").Fields.at("saved_as"), "./ALL.TXT");
  for (const char* list : {"saved.hashes", "report.hashes"}) {
    // The audit starts in x-hash so that its relative names agree with the ./ names in the lists.
    // It compares both ways, so a missing, changed or additional file makes the status nonzero.
    // Passing with report.hashes shows that a report made without extracting agrees with the saved
    // files.
    EXPECT_EQ(Shell("cd x-hash && hashdeep -r -l -a -k ../" + std::string(list) + " . >/dev/null"),
              0)
        << list << "\n"
        << ReadAll(folder + "/" + list);
  }
  // Overwrites the byte at offset 5; conv=notrunc keeps the rest of the file, so only the content
  // differs. This relies on that byte not being an X already.
  ASSERT_EQ(Shell("printf X | dd of=x-hash/DOCS/SMALL.TXT bs=1 seek=5 conv=notrunc 2>/dev/null"),
            0);
  EXPECT_NE(Shell("cd x-hash && hashdeep -r -l -a -k ../saved.hashes . >/dev/null"), 0);
}

TEST_F(Forensic, FilesNotReadWholeSaySoInEveryRecord) {
  // Two sectors of BLOCKS.DAT's first block fail, as a ddrescue mapfile
  // marks them.
  const tagNwManifestEntry* small = Entry(0, "BLOCKS.DAT");
  ASSERT_NE(small, nullptr);
  ASSERT_FALSE(small->Blocks.empty());
  const tagNwManifestSegment& segment = images->Segments[images->Volumes[0].Segments[0]];
  // The block's distance from the start of its segment, in sectors, added to where the segment
  // starts on the disk. The cast makes the product 64 bits wide. The map is made for disk 0, so
  // the segment of SYS has to lie there.
  const uint64_t sector =
      segment.AbsoluteStart + static_cast<uint64_t>(small->Blocks[0] - segment.FirstBlock) *
                                  images->Volumes[0].SectorsPerBlock;
  const uint64_t total = images->DiskInfo[0].Sectors;
  // The first line after the heading is ddrescue's own state; then come start, size and status,
  // with + for read and - for bad. The three ranges must meet: for sector 1000 the bad one starts
  // at 0x7D000, is 0x400 bytes or two sectors long, and the last starts at 0x7D400.
  char text[256];
  std::snprintf(
      text, sizeof text, "# Mapfile\n0x0 + 1\n0x0 0x%llX +\n0x%llX 0x400 -\n0x%llX 0x%llX +\n",
      static_cast<unsigned long long>(sector * 512), static_cast<unsigned long long>(sector * 512),
      static_cast<unsigned long long>((sector + 2) * 512),
      static_cast<unsigned long long>((total - sector - 2) * 512));
  WriteAll(folder + "/disk0.map", text);
  const std::string map =
      " --mapfile " + Quote(images->DiskInfo[0].Path + "=" + folder + "/disk0.map");
  const std::string bad = "SYS:DOCS/BLOCKS.DAT";
  const tagRun body = Run("report --format bodyfile" + map + " -p SYS:DOCS");
  // Status 1 tells that something was not read whole, yet the report is still written, and the
  // checks below read it.
  EXPECT_EQ(body.Status, 1) << body.Err;
  // The first field of a body line is the MD5, and 0 there means none, so the hash of a partly
  // read file is not passed off as that of the file. The line break in front ties the 0 to the
  // start of a line.
  EXPECT_NE(body.Out.find("\n0|" + bad + "|"), std::string::npos) << body.Out;
  EXPECT_NE(body.Err.find(bad + ": Read Error: 2 Unreadable Sectors"), std::string::npos)
      << body.Err;
  const tagRun list = Run("report --format hashdeep" + map + " -p SYS:DOCS");
  EXPECT_EQ(list.Status, 1);
  EXPECT_NE(list.Out.find("## not read whole: ./DOCS/BLOCKS.DAT: Read Error"), std::string::npos)
      << list.Out;
  const tagRun xml = Run("report --format dfxml" + map + " -p SYS:DOCS/BLOCKS.DAT");
  EXPECT_EQ(xml.Status, 1);
  WriteAll(folder + "/bad.xml", xml.Out);
  const std::map<std::string, tagObject> objects = FileObjects(folder + "/bad.xml");
  ASSERT_EQ(objects.count(bad), 1u) << xml.Out;
  EXPECT_NE(objects.at(bad).Fields.at("error").find("Read Error"), std::string::npos);
  EXPECT_NE(objects.at(bad).Fields.at("MD5"), Md5(small->Data));  // what was recovered

  // extract's records say the same of the file it saved with zeros.
  const tagRun saved = Run("extract --hashes " + Quote(folder + "/bad.hashes") + map +
                           " -p SYS:DOCS -o " + Quote(folder + "/x-bad"));
  EXPECT_EQ(saved.Status, 1);
  EXPECT_NE(ReadAll(folder + "/bad.hashes").find("## not read whole: ./DOCS/BLOCKS.DAT: "),
            std::string::npos)
      << ReadAll(folder + "/bad.hashes");
  // The list holds the hashes of the files as saved, zeros included, so the audit passes although
  // one was not read whole; the ## line is a comment to hashdeep.
  EXPECT_EQ(Shell("cd x-bad && hashdeep -r -l -a -k ../bad.hashes . >/dev/null"), 0);
}

TEST_F(Forensic, LsShowsTheFurtherFields) {
  const tagRun r = Run("ls --json --timezone UTC -p SYS:");
  ASSERT_EQ(r.Status, 0) << r.Err;
  const JsonValue listed = JsonValue::parse(r.Out, nullptr, false);
  ASSERT_TRUE(listed.is_array()) << r.Out;
  // Both stay null if the entry is not listed, and the comparisons with text below then fail.
  JsonValue all, docs;
  for (const JsonValue& e : listed) {
    if (e["name"] == "ALL.TXT") all = e;
    if (e["name"] == "DOCS") docs = e;
  }
  EXPECT_EQ(all["attributes"],
            JsonValue::parse(R"(["read-only", "archive", "transactional", "copy-inhibit"])"));
  EXPECT_EQ(all["created"], "1998-03-02T08:00:00+00:00");
  EXPECT_EQ(all["archived"], "1998-03-03T12:00:00+00:00");
  EXPECT_EQ(all["deleted_at"], nullptr);
  EXPECT_EQ(all["accessed"], "1998-03-05");
  EXPECT_EQ(all["owner"], "01000002");
  EXPECT_EQ(all["archiver"], "00000001");
  EXPECT_EQ(all["modifier"], "0A0B0C0D");
  EXPECT_EQ(all["deleter"], nullptr);
  EXPECT_EQ(docs["created"], "1998-03-01T00:00:00+00:00");  // a zero time is midnight
  EXPECT_EQ(docs["owner"], "00000003");
  EXPECT_EQ(docs["modifier"], nullptr);  // directories have none
  EXPECT_EQ(docs["accessed"], nullptr);

  // The zone does not move the clock: 16:00:00 stays as stored and only the offset changes, to
  // -05:00.
  const tagRun gone = Run("ls --json --timezone America/New_York -p SYS:DOCS/GONE.DAT");
  ASSERT_EQ(gone.Status, 0) << gone.Err;
  EXPECT_NE(gone.Out.find(R"("deleted_at":"1998-03-06T16:00:00-05:00")"), std::string::npos)
      << gone.Out;
  EXPECT_NE(gone.Out.find(R"("deleter":"00000001")"), std::string::npos);

  const tagRun odd = Run("ls --json -p SYS:DOCS/ODD.TXT");
  EXPECT_NE(odd.Out.find(R"("created":null)"), std::string::npos) << odd.Out;
  EXPECT_NE(odd.Err.find("2 date(s) or time(s) out of range"), std::string::npos) << odd.Err;

  const tagRun l = Run("ls -l -p SYS:ALL.TXT");
  ASSERT_EQ(l.Status, 0) << l.Err;
  // The whole line is compared, so column widths count too: the dash stands for a missing time and
  // is padded to the 19 characters of a date and time, plus the space between columns.
  EXPECT_EQ(l.Out,
            "00081021 01000002 1998-03-02 08:00:00 1998-03-04 11:17:56 -                   "
            "SYS:ALL.TXT\n");
}

TEST_F(Forensic, TimeZonesMoveTheSavedTimes) {
  std::map<std::string, int64_t> times[2];
  const char* zones[2] = {"UTC", "America/New_York"};
  for (int z = 0; z < 2; ++z) {
    const std::string out = folder + "/x-zone" + std::to_string(z);
    const tagRun r =
        Run(std::string("extract --timezone=") + zones[z] + " -p SYS: -o " + Quote(out));
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const char* name : {"ALL.TXT", "SUMMER.TXT"}) {
      struct stat st {};
      ASSERT_EQ(stat((out + "/" + name).c_str(), &st), 0) << name;
      times[z][name] = st.st_mtime;
    }
  }
  // The stored time is read as local time in the zone, so 11:17:56 in New York is 16:17:56 UTC and
  // the saved file's time is later, not earlier. The two files differ by an hour because the
  // offset is chosen by each file's date, not once per run.
  EXPECT_EQ(times[1]["ALL.TXT"] - times[0]["ALL.TXT"], 5 * 3600);        // EST in March
  EXPECT_EQ(times[1]["SUMMER.TXT"] - times[0]["SUMMER.TXT"], 4 * 3600);  // EDT in July
  const tagRun bad = Run("ls --timezone Mars/Olympus -p SYS:");
  // An unknown zone is a usage error with status 2, apart from the 1 of a file not read whole.
  EXPECT_EQ(bad.Status, 2);
  EXPECT_NE(bad.Err.find("unknown time zone: Mars/Olympus"), std::string::npos) << bad.Err;
}

TEST_F(Forensic, CodePagesDecodeTheNames) {
  // The same three bytes, 9B 9D D0, read without an option as in code page 437 and then as in 850.
  const struct {
    const char* option;
    const char* name;
  } pages[] = {{"", "\u00a2\u00a5\u2568.TXT"}, {" --codepage 850", "\u00f8\u00d8\u00f0.TXT"}};
  // The output folder takes its ending from the option text after its first 12 characters, "
  // --codepage ", which gives x-cp850; without an option it is x-cp. The passes must not share a
  // folder, or one could find the other's file.
  for (const auto& page : pages) {
    const std::string name = JsonValue::parse("\"" + std::string(page.name) + "\"");
    const tagRun r = Run(std::string("ls --json") + page.option + " -p SYS:");
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("\"name\":\"" + name + "\""), std::string::npos) << page.option << r.Out;
    // Typed in UTF-8, the path finds it; extract saves it under that name.
    const std::string out =
        folder + "/x-cp" + std::string(page.option).substr(page.option[0] ? 12 : 0);
    const tagRun x = Run(std::string("extract") + page.option + " -p " + Quote("SYS:" + name) +
                         " -o " + Quote(out));
    ASSERT_EQ(x.Status, 0) << x.Err;
    struct stat st {};
    EXPECT_EQ(stat((out + "/" + name).c_str(), &st), 0) << out << "/" << name;
  }
  const tagRun bad = Run("ls --codepage 12345 -p SYS:");
  EXPECT_EQ(bad.Status, 2);
  EXPECT_NE(bad.Err.find("unknown code page: 12345"), std::string::npos) << bad.Err;
}

}  // namespace
