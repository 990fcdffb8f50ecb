/*
 * Describes a small two-disk NetWare server and writes its images to a new temporary folder.
 * SysVolume and DataVolume assemble directory trees from generated texts, and NwDemoSpec joins
 * them with the disks, building once just to find the block it marks bad. WriteNwDemo then builds
 * from the finished description and saves the result. The texts and dates come from counters and
 * constants, without clock or random input.
 */
#include "imagebuilder/demo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::vector<uint8_t> Text(const std::string& text) {
  return {text.begin(), text.end()};
}

// Packs the years since 1980 above four bits of month and five of day: 4 March 1997 gives 17 << 9
// | 3 << 5 | 4 = 0x2264. Nothing is checked, so the year must lie in 1980 to 2107.
uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are halved to fit five bits, so an odd second is lost: 23:59:58 gives 23 << 11 | 59 << 5
// | 29 = 0xBF7D, and 23:59:59 gives the same.
uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

tagNwEntrySpec File(const std::string& name, const std::string& text, uint16_t date = 0,
                    uint16_t time = 0) {
  tagNwEntrySpec e = NwFile(name, Text(text), date, time);
  e.Attributes = 0x20;  // archive
  return e;
}

// Lines of a server's console log, numbered so that every block differs.
std::string ServerLog(int lines) {
  static const char* kEvents[] = {"Loading module CLIB.NLM",
                                  "Mounting volume SYS",
                                  "Mounting volume DATA",
                                  "User SUPERVISOR logged in from station 3",
                                  "Tape backup started on volume DATA",
                                  "Hot fix redirected a block on device 0",
                                  "User MARY logged out",
                                  "Print queue PRINTQ_0 serviced 4 jobs"};
  std::string text;
  char line[120];
  for (int i = 0; i < lines; ++i) {
    std::snprintf(line, sizeof line, "%02d-%02d-97 %02d:%02d:%02d  %05d  %s\r\n", 3 + i / 900 % 9,
                  1 + i / 30 % 28, i / 60 % 24, i % 60, (i * 7) % 60, i, kEvents[i % 8]);
    text += line;
  }
  return text;
}

// A sales ledger of semicolon-separated records.
std::string Ledger(int records) {
  static const char* kBranches[] = {"Hamburg", "Leeds", "Lyon", "Turin", "Utrecht", "Graz"};
  std::string text = "date;branch;invoice;customer;amount\r\n";
  char line[120];
  for (int i = 0; i < records; ++i) {
    // Record 100 reads 1997-05-17;Utrecht;100100;C03700;   41900.00, the amount being 791900 %
    // 50000 padded to eight places. Keep the number of records below about 271,000, since i * 7919
    // would overflow an int beyond that.
    std::snprintf(line, sizeof line, "1997-%02d-%02d;%s;%06d;C%05d;%8d.%02d\r\n", 1 + i % 12,
                  1 + i % 28, kBranches[i % 6], 100000 + i, (i * 37) % 99991, (i * 7919) % 50000,
                  i % 100);
    text += line;
  }
  return text;
}

// The number in front makes each copy differ: two copies of "x" give "1. x2. x", so the paragraph
// must bring its own line end.
std::string Repeat(const std::string& paragraph, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += std::to_string(i + 1) + ". " + paragraph;
  return text;
}

const char kManual[] =
    "The file server keeps two copies of its allocation table and of its directory.\r\n"
    "When one copy is damaged the other one still describes every file.\r\n";

tagNwVolumeSpec SysVolume() {
  tagNwVolumeSpec v;
  v.Name = "SYS";
  v.BlockShift = 4;  // 8 KB blocks
  v.Segments = {{0, 256}};
  v.Date = DosDate(1997, 3, 4);
  v.Time = DosTime(9, 25, 0);

  tagNwEntrySpec oldConf =
      File("OLDCONF.NCF", "load ne2000 port=300 int=3 frame=ethernet_802.3\r\n");
  // Marks are set before the entry goes into its directory, because the braced list there takes a
  // copy; a later change to oldConf would not reach the tree.
  oldConf.Deleted = 1;
  tagNwEntrySpec volInfo = File("VOLINFO.DAT", "");
  tagNwEntrySpec system = NwDir(
      "SYSTEM", {File("AUTOEXEC.NCF",
                      "file server name ACME_FS1\r\nipx internal net 1A2B3C4D\r\n"
                      "load ne2000 port=300 int=5 frame=ethernet_802.2\r\n"
                      "bind ipx to ne2000 net=10\r\nload monitor\r\nload pserver printsrv\r\n",
                      DosDate(1996, 11, 18), DosTime(16, 2, 10)),
                 File("STARTUP.NCF",
                      "load isadisk port=1f0 int=e\r\nset minimum packet receive "
                      "buffers = 100\r\n"),
                 File("SERVER.LOG", ServerLog(420), DosDate(1997, 3, 3), DosTime(23, 59, 58)),
                 oldConf, volInfo});

  tagNwEntrySpec readme =
      File("README.TXT",
           "Welcome to the ACME file server.\r\n"
           "Public utilities live in SYS:PUBLIC, login scripts in SYS:MAIL.\r\n");
  readme.LongName = "Read Me First.txt";
  // Stored compressed and marked as such: the size field is the original size.
  std::string manual = Repeat(kManual, 40);
  tagNwEntrySpec compressed;
  compressed.Name = "MANUAL.TXT";
  compressed.Data = NwCompressedData(static_cast<uint32_t>(manual.size()), Text(manual));
  // Data holds the packed bytes, so the size of the text before packing has to be given
  // separately.
  compressed.SizeField = static_cast<int64_t>(manual.size());
  compressed.Compressed = 1;
  // Stored compressed, but the mark was lost: the data still shows the header.
  std::string help = Repeat("Press F1 for help on the highlighted command.\r\n", 30);
  tagNwEntrySpec unmarked;
  unmarked.Name = "HELP.TXT";
  unmarked.Data = NwCompressedData(static_cast<uint32_t>(help.size()), Text(help));
  tagNwEntrySpec notes = File("NOTES.TXT", "Order new tape cartridges before the audit.\r\n");
  notes.Deleted = 1;
  // The text is 12,192 bytes, one full block of 8,192 and 4,000 over, so its last block is only
  // partly filled.
  tagNwEntrySpec flag = File("FLAG.TXT", Repeat("FLAG sets the attributes of files.\r\n", 300));
  flag.WholeBlocks = 1;
  tagNwEntrySpec publicDir = NwDir(
      "PUBLIC",
      {readme, compressed, unmarked, notes,
       NwDir("UTIL",
             {File("NCOPY.TXT", Repeat("NCOPY copies files on the server.\r\n", 12)), flag})});

  tagNwEntrySpec login =
      NwDir("LOGIN", {File("LOGIN.TXT", "Type LOGIN followed by the server and your name.\r\n"),
                      File("SLIST.TXT", "Known file servers:\r\nACME_FS1\r\nACME_FS2\r\n")});
  tagNwEntrySpec mail = NwDir(
      "MAIL",
      {NwDir("00010001",
             {File("LOGIN", "map display off\r\nmap f:=SYS:\r\nmap g:=DATA:USERS\\MARY\r\n")}),
       NwDir("00020002", {File("LOGIN", "map f:=SYS:\r\nmap h:=DATA:USERS\\JOHN\r\n")})});
  tagNwEntrySpec etc =
      NwDir("ETC", {File("HOSTS", "127.0.0.1 loopback\r\n192.168.10.2 acme_fs1\r\n"),
                    File("NETWORKS", "loopback 127\r\nacme 192.168.10\r\n"),
                    File("PROTOCOL", "ip 0 IP\r\nicmp 1 ICMP\r\ntcp 6 TCP\r\nudp 17 UDP\r\n"),
                    File("SERVICES", "ftp 21/tcp\r\ntelnet 23/tcp\r\nsmtp 25/tcp\r\n")});
  tagNwEntrySpec salvage = File("PAYROLL.WK1", Repeat("Salary sheet of March.\r\n", 200));
  // Only the file carries the mark; the directory DELETED.SAV around it is not flagged as deleted.
  salvage.Deleted = 1;
  tagNwEntrySpec deletedDir = NwDir("DELETED.SAV", {salvage});
  tagNwEntrySpec netlog = File("NET$LOG.DAT",
                               "map display off\r\nmap ins s1:=SYS:PUBLIC\r\n"
                               "write \"Good %GREETING_TIME, %LOGIN_NAME.\"\r\n");
  // A directory whose parent entry was overwritten: it is reachable only as
  // a lost entry.
  tagNwEntrySpec oldApps = NwDir(
      "OLDAPPS", {File("WP51.CFG", Repeat("wordperfect printer=hp laserjet\r\n", 20)),
                  File("LOTUS.SET", "default directory f:\\data\r\n"),
                  NwDir("MACROS", {File("LETTER.MAC", "{home}Dear Sir or Madam,{end}\r\n")})});
  oldApps.LostParent = 1;

  v.Root = {system, publicDir, login, mail, etc, deletedDir, netlog, oldApps};
  return v;
}

tagNwVolumeSpec DataVolume() {
  tagNwVolumeSpec v;
  v.Name = "DATA";
  v.BlockShift = 3;  // 4 KB blocks
  // The first segment holds 1024 * 4096 = 4,194,304 bytes. The 95000 ledger records average about
  // 44 bytes and come to some 4.21 million, so a noticeably shorter ledger could end before the
  // second disk.
  v.Segments = {{0, 1024}, {1, 512}};
  v.Date = DosDate(1997, 2, 20);
  v.Time = DosTime(18, 40, 0);
  // The ledger is larger than the first segment, so its chain runs on into
  // the second segment, on the second disk.
  tagNwEntrySpec db =
      NwDir("DB", {File("SALES97.CSV", Ledger(95000), DosDate(1997, 3, 1), DosTime(7, 30, 0)),
                   File("INDEX.TXT", "SALES97.CSV  sales of 1997, one line per invoice\r\n")});
  // The counter starts at 0 here too, so this text equals the header and first 900 records of
  // SALES97.CSV; the start of the data does not tell the two files apart.
  tagNwEntrySpec old = File("SALES96.CSV", Ledger(900));
  old.Deleted = 1;
  db.Children.push_back(old);
  tagNwEntrySpec users = NwDir(
      "USERS",
      {NwDir("MARY", {File("LETTER.TXT", Repeat("Thank you for your order of 12 March.\r\n", 9)),
                      File("TODO.TXT", "- call the printer service\r\n- renew the licence\r\n")}),
       NwDir("JOHN", {File("BUDGET97.TXT",
                           Repeat("Travel 1200, Training 3400, Hardware 9100\r\n", 260))})});
  tagNwEntrySpec projects = NwDir(
      "PROJECTS", {File("PLAN.TXT", Repeat("Move the branch office to the new site.\r\n", 70)),
                   File("MINUTES.TXT", "Meeting of 3 March: the new server is ordered.\r\n")});
  v.Root = {db, users, projects};
  return v;
}

}  // namespace

tagNwImageSpec NwDemoSpec() {
  tagNwImageSpec spec;
  tagNwDiskSpec first;
  first.DosSectors = 2016;
  tagNwDiskSpec second;
  spec.Disks = {first, second};
  // SYS must stay first, because the search below uses index 0 both in the probe and in the
  // description.
  spec.Volumes = {SysVolume(), DataVolume()};

  // Mark the second block of SYSTEM/SERVER.LOG bad; where it lies follows
  // from the layout, so build once to learn it.
  tagNwImages probe;
  // A failed probe is not reported: the description is returned without a bad block, and the
  // caller's own build has its own result.
  std::string errorText;
  if (BuildNwImages(spec, probe, errorText)) {
    // The log is found by its path, so renaming it would silently leave out the bad block. Its 420
    // lines have at least 47 bytes each, 19,740 in all, which is more than two blocks of 8,192, so
    // Blocks[1] is there.
    for (const tagNwManifestEntry& e : probe.Volumes[0].Entries)
      if (e.Path == "SYSTEM/SERVER.LOG" && e.Blocks.size() > 1)
        spec.Volumes[0].BadBlocks.push_back(e.Blocks[1]);
  }
  return spec;
}

uint8_t WriteNwDemo(tagNwImages& images, std::string& folder, std::string& errorText) {
  if (!BuildNwImages(NwDemoSpec(), images, errorText)) return 0;
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR both lead to /tmp.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nwrecover-demo-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs a writable copy ending in a zero byte;
  // pattern stays intact for the error message.
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back(0);
  if (!mkdtemp(path.data())) {
    errorText = "cannot create a folder like " + pattern + ": " + std::strerror(errno);
    return 0;
  }
  // Set before writing, so the caller knows the folder even when saving the images fails; the
  // folder is not removed then.
  folder = path.data();
  return WriteNwImages(images, folder, errorText);
}
