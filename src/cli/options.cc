#include "cli/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "cli/commands.h"
#include "cli/session.h"
#include "platform/codepage.h"
#include "platform/time_zone.h"

namespace {

// The options of one parsed command line (a command, or the full-screen
// start) as typed, read back from the parser, and the options they become.
struct tagChecking {
  const CLI::App& App;
  int Argc;
  tagBatchOptions& Options;
  std::string& Error;

  uint8_t Given(const char* name) const {
    const CLI::Option* option = App.get_option_no_throw(name);
    return option && option->count() > 0;
  }
  // The value of the last occurrence; empty when not given.
  std::string Value(const char* name) const {
    return Given(name) ? App.get_option(name)->as<std::string>() : std::string();
  }
  // The value of every occurrence.
  std::vector<std::string> Values(const char* name) const {
    return Given(name) ? App.get_option(name)->results() : std::vector<std::string>();
  }
  // A flag given without a value, or with a true one (--json=true).
  uint8_t Flag(const char* name) const { return Given(name) && App.get_option(name)->as<bool>(); }
  uint8_t Refuse(std::string text) {
    Error = std::move(text);
    return 0;
  }
};

// Options that go together: declared on the parser of each command that
// takes them, then checked and converted into tagBatchOptions.
struct tagOptionSet {
  void (*Declare)(CLI::App& app);
  uint8_t (*Check)(tagChecking& c);  // 0 with c.Error for a usage error
};

// An option that takes a value, and one that takes none (a flag).
CLI::Option* AddOption(CLI::App& app, const char* name, const char* help) {
  return app.add_option(name)->description(help);
}
CLI::Option* AddFlag(CLI::App& app, const char* name, const char* help) {
  return app.add_flag(name)->description(help);
}

// One value per occurrence, given any number of times.
CLI::Option* Repeatable(CLI::Option* option) {
  return option->expected(CLI::detail::expected_max_vector_size)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

uint8_t ParseCopy(const std::string& value, uint8_t& copy) {
  if (value != "1" && value != "2") return 0;
  copy = static_cast<uint8_t>(value[0] - '0');
  return 1;
}

const char* const kKindWords[3] = {"partition", "table", "start"};

uint8_t ParseKind(const std::string& value, int8_t& kind) {
  for (uint8_t k = 0; k < 3; ++k)
    if (value == kKindWords[k]) {
      kind = static_cast<int8_t>(k);
      return 1;
    }
  return 0;
}

// A decimal number without sign that fits 32 bits.
uint8_t ParseNumber(const std::string& value, uint32_t& number) {
  if (value.empty()) return 0;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) return 0;
  }
  number = static_cast<uint32_t>(n);
  return 1;
}

// --search or --kind: which kind of scan, into o.SearchKind.
uint8_t CheckKind(tagChecking& c, const char* name) {
  const std::string value = c.Value(name);
  if (!ParseKind(value, c.Options.SearchKind))
    return c.Refuse(std::string(name) + " takes partition, table or start, not '" + value + "'");
  return 1;
}

uint8_t CheckNumber(tagChecking& c, const char* name, uint32_t& number) {
  const std::string value = c.Value(name);
  if (!ParseNumber(value, number))
    return c.Refuse(std::string(name) + " takes a number from 0, not '" + value + "'");
  return 1;
}

// The path with "." and ".." taken out, from the working folder when it
// is relative, symbolic links of the folders that exist resolved.
std::string AbsolutePath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char* here = getcwd(nullptr, 0);
    full = std::string(here ? here : "") + "/" + full;
    std::free(here);
  }
  std::vector<std::string> parts;
  std::vector<std::string> typed(1);
  for (char c : full) {
    if (c == '/')
      typed.emplace_back();
    else
      typed.back().push_back(c);
  }
  for (const std::string& part : typed) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // The longest leading part that exists, with its links resolved.
  std::string resolved;
  size_t used = 0;
  for (size_t n = parts.size(); n > 0 && resolved.empty(); --n) {
    std::string prefix;
    for (size_t i = 0; i < n; ++i) prefix += "/" + parts[i];
    if (char* real = realpath(prefix.c_str(), nullptr)) {
      resolved = real;
      std::free(real);
      used = n;
    }
  }
  if (resolved == "/") resolved.clear();
  for (size_t i = used; i < parts.size(); ++i) resolved += "/" + parts[i];
  return resolved.empty() ? "/" : resolved;
}

// 1 when path lies in folder or below it.
uint8_t InsideFolder(const std::string& path, const std::string& folder) {
  const std::string p = AbsolutePath(path), f = AbsolutePath(folder);
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && (f == "/" || p[f.size()] == '/');
}

// The option sets. Each declares its options (in the order --help lists
// them) and checks what was typed.

const tagOptionSet kPathOption = {
    [](CLI::App& app) {
      AddOption(app, "-p",
                "VOL is a volume name or #N (from 0); PATH uses / or \\,\n"
                "or is @ID, the entry id of ls --json (decimal or 0x hex)")
          ->type_name("VOL:[PATH]");
    },
    [](tagChecking& c) {
      tagBatchOptions& o = c.Options;
      if (!c.Given("-p")) return c.Refuse("'" + o.Command + "' needs -p VOL:PATH");
      const std::string path = c.Value("-p");
      const size_t colon = path.find(':');
      if (colon == std::string::npos || colon == 0)
        return c.Refuse("the path '" + path + "' is not of the form VOL:PATH");
      o.HavePath = 1;
      o.Volume = path.substr(0, colon);
      o.Path = path.substr(colon + 1);
      return uint8_t{1};
    }};

const tagOptionSet kOutOption = {
    [](CLI::App& app) { AddOption(app, "-o", "the folder to save into")->type_name("OUTDIR"); },
    [](tagChecking& c) {
      c.Options.OutDir = c.Value("-o");
      if (c.Options.OutDir.empty()) return c.Refuse("'" + c.Options.Command + "' needs -o OUTDIR");
      return uint8_t{1};
    }};

const tagOptionSet kRecursiveOption = {
    [](CLI::App& app) { AddFlag(app, "-R", "list the subdirectories too"); },
    [](tagChecking& c) {
      c.Options.Recursive = c.Flag("-R");
      return uint8_t{1};
    }};

const tagOptionSet kLongOption = {[](CLI::App& app) {
                                    AddFlag(app, "-l",
                                            "attributes, owner, created, modified and deleted too");
                                  },
                                  [](tagChecking& c) {
                                    c.Options.Long = c.Flag("-l");
                                    return uint8_t{1};
                                  }};

const tagOptionSet kFormatOption = {
    [](CLI::App& app) {
      AddOption(app, "--format", "the record to write")->type_name("dfxml|bodyfile|hashdeep");
    },
    [](tagChecking& c) {
      const char* const formats[3] = {"dfxml", "bodyfile", "hashdeep"};
      const std::string format = c.Value("--format");
      for (uint8_t f = 0; f < 3; ++f)
        if (format == formats[f]) {
          c.Options.Format = f;
          return uint8_t{1};
        }
      return c.Refuse(format.empty()
                          ? "'" + c.Options.Command + "' needs --format dfxml|bodyfile|hashdeep"
                          : "--format takes dfxml, bodyfile or hashdeep, not '" + format + "'");
    }};

const tagOptionSet kDeletedOption = {[](CLI::App& app) {
                                       AddFlag(app, "--deleted",
                                               "deleted entries too (the explorer's F4 setting)");
                                     },
                                     [](tagChecking& c) {
                                       c.Options.Deleted = c.Flag("--deleted");
                                       return uint8_t{1};
                                     }};

const tagOptionSet kFilterOptions = {
    [](CLI::App& app) {
      Repeatable(
          AddOption(app, "--include", "save only files whose names match (up to 16 patterns)"))
          ->type_name("PAT");
      Repeatable(AddOption(app, "--exclude",
                           "save only files whose names match none (not with --include)"))
          ->type_name("PAT");
    },
    [](tagChecking& c) {
      tagBatchOptions& o = c.Options;
      const std::vector<std::string> include = c.Values("--include");
      const std::vector<std::string> exclude = c.Values("--exclude");
      if (!include.empty() && !exclude.empty())
        return c.Refuse("--include and --exclude cannot be used together");
      o.Exclude = !exclude.empty();
      o.Patterns = o.Exclude ? exclude : include;
      if (o.Patterns.size() > kMaxBatchPatterns)
        return c.Refuse("at most 16 patterns can be given");
      return uint8_t{1};
    }};

// scan: what to look for, on which disk.
const tagOptionSet kKindOptions = {
    [](CLI::App& app) {
      AddOption(app, "--kind",
                "what to look for: partition, a hot-fix header (the partition\n"
                "table is gone); table, a volume table (the hot-fix area is gone\n"
                "too); start, the first sector of a volume's FAT (the volume\n"
                "tables are gone too), its segments rebuilt from the FAT")
          ->type_name("partition|table|start");
      AddOption(app, "--disk", "the image to search, from 0 (default 0)")->type_name("N");
    },
    [](tagChecking& c) {
      if (!c.Given("--kind"))
        return c.Refuse("'" + c.Options.Command + "' needs --kind partition|table|start");
      if (!CheckKind(c, "--kind")) return uint8_t{0};
      return uint8_t{!c.Given("--disk") || CheckNumber(c, "--disk", c.Options.Disk)};
    }};

const tagOptionSet kJsonOption = {
    [](CLI::App& app) { AddFlag(app, "--json", "one JSON document on stdout"); },
    [](tagChecking& c) {
      c.Options.Json = c.Flag("--json");
      return uint8_t{1};
    }};

// extract: the records of what was saved, written beside OUTDIR.
const tagOptionSet kRecordOptions = {
    [](CLI::App& app) {
      AddOption(app, "--dfxml", "write a DFXML record of what was saved (not in OUTDIR)")
          ->type_name("FILE");
      AddOption(app, "--hashes",
                "write a hashdeep list of the files saved (not in OUTDIR);\n"
                "hashdeep -r -l -a -k FILE . in OUTDIR audits them")
          ->type_name("FILE");
    },
    [](tagChecking& c) {
      tagBatchOptions& o = c.Options;
      o.Dfxml = c.Value("--dfxml");
      o.Hashes = c.Value("--hashes");
      const std::string outDir = c.Value("-o");
      for (const std::string* record : {&o.Dfxml, &o.Hashes})
        if (!record->empty() && !outDir.empty() && InsideFolder(*record, outDir))
          return c.Refuse("the record " + *record + " would be written inside OUTDIR " + outDir);
      return uint8_t{1};
    }};

// SOURCE: where the volumes come from, and which copy of what is doubled.
const tagOptionSet kSourceOptions = {
    [](CLI::App& app) {
      AddOption(app, "--search",
                "the volumes of hit N (from 0) of a whole scan of that kind\n"
                "on disk N (default 0), instead of the partition tables")
          ->type_name("partition|table|start")
          ->group("SOURCE");
      AddOption(app, "--hit", "the hit of --search, from 0")->type_name("N")->group("SOURCE");
      AddOption(app, "--disk", "the disk of --search, from 0 (default 0)")
          ->type_name("N")
          ->group("SOURCE");
      AddOption(app, "--fat-copy", "the FAT copy to load when the copies differ")
          ->type_name("1|2")
          ->group("SOURCE");
      AddOption(app, "--dir-copy", "the directory copy to load when they differ")
          ->type_name("1|2")
          ->group("SOURCE");
      AddOption(app, "--mirror-half",
                "the image (from 0) whose half of a mirrored pair is read first")
          ->type_name("DISK")
          ->group("SOURCE");
    },
    [](tagChecking& c) {
      tagBatchOptions& o = c.Options;
      const struct {
        const char* Name;
        uint8_t& Copy;
      } copies[] = {{"--fat-copy", o.FatCopy}, {"--dir-copy", o.DirCopy}};
      for (const auto& copy : copies)
        if (c.Given(copy.Name) && !ParseCopy(c.Value(copy.Name), copy.Copy))
          return c.Refuse(std::string(copy.Name) + " takes 1 or 2, not '" + c.Value(copy.Name) +
                          "'");
      const uint8_t search = c.Given("--search"), hit = c.Given("--hit"), disk = c.Given("--disk");
      if (search && !CheckKind(c, "--search")) return uint8_t{0};
      if (hit && !CheckNumber(c, "--hit", o.Hit)) return uint8_t{0};
      if (disk && !CheckNumber(c, "--disk", o.Disk)) return uint8_t{0};
      if (c.Given("--mirror-half")) {
        const std::string value = c.Value("--mirror-half");
        uint32_t half = 0;
        if (o.HaveRaid) return c.Refuse("--mirror-half cannot be used with --raid: it is one disk");
        if (!ParseNumber(value, half) || half >= o.Images.size())
          return c.Refuse("--mirror-half takes the number of one of the images, from 0, not '" +
                          value + "'");
        o.MirrorHalf = static_cast<int16_t>(half);
      }
      if (search != hit)
        return c.Refuse(search ? "--search needs --hit N" : "--hit needs --search");
      if (disk && !search) return c.Refuse("--disk needs --search");
      return uint8_t{1};
    }};

// The full-screen start only.
const tagOptionSet kFullScreenOptions = {
    [](CLI::App& app) {
      AddFlag(app, "--writable", "open the images for writing (read-only otherwise)");
      AddFlag(app, "--demo", "write the demo disks and start on them");
      AddFlag(app, "--version", "print the version");
      AddFlag(app, "--no-mouse", "leave the mouse to the terminal (its own selection)");
    },
    [](tagChecking& c) {
      tagBatchOptions& o = c.Options;
      o.Writable = c.Flag("--writable");
      o.Demo = c.Flag("--demo");
      o.Version = c.Flag("--version");
      o.NoMouse = c.Flag("--no-mouse");
      if (o.Writable && o.HaveRaid)
        return c.Refuse("--writable cannot be used with --raid: a RAID set is read-only");
      if (o.Demo && c.Argc != (o.NoMouse ? 3 : 2))
        return c.Refuse("--demo takes no other arguments");
      if (!o.Demo && !o.Version && o.Images.empty()) return c.Refuse("no disk image given");
      return uint8_t{1};
    }};

// What every command and the full-screen start take: how the disks are
// read and how their names and times are shown. Declared after a
// command's own options and checked before them.
const tagOptionSet kEveryCommandOptions = {
    [](CLI::App& app) {
      Repeatable(AddOption(app, "--mapfile",
                           "the ddrescue mapfile of an image (repeatable): what it\n"
                           "does not mark as read reads as a read failure"))
          ->type_name("IMAGE=MAPFILE");
      Repeatable(AddOption(app, "--bad-sectors-out",
                           "write a GNU ddrescue mapfile of the image at the end\n"
                           "(repeatable): '-' for the sectors that failed"))
          ->type_name("IMAGE=MAPFILE");
      AddOption(app, "--raid",
                "the images are the members of one RAID set, in order\n"
                "('missing' for an absent one), read as disk 0:\n"
                "level=0|5|span[,layout=left-symmetric|left-asymmetric|\n"
                "right-symmetric|right-asymmetric][,chunk=64K][,offset=SECTORS]")
          ->type_name("GEOMETRY");
      AddOption(app, "--timezone",
                "the server's zone (an IANA name or UTC) in which its DOS\n"
                "times are read (default: TZ)")
          ->type_name("ZONE");
      AddOption(app, "--codepage",
                "the server's DOS code page of the names and the screen\n"
                "(default 437; 850, 852, 866, ...)")
          ->type_name("CP");
    },
    [](tagChecking& c) {
      tagBatchOptions& o = c.Options;
      if (c.Given("--raid")) {
        if (!ParseRaidGeometry(c.Value("--raid"), o.Raid, c.Error)) return uint8_t{0};
        std::string why;
        if (!RaidGeometryFits(o.Raid, static_cast<uint32_t>(o.Images.size()), why))
          return c.Refuse("--raid: " + why);
        o.HaveRaid = 1;
      }
      if (c.Given("--timezone")) {
        const std::string zone = c.Value("--timezone");
        if (!SelectTimeZone(zone)) return c.Refuse("unknown time zone: " + zone);
        o.TimeZone = zone;
      }
      if (c.Given("--codepage")) {
        const std::string page = c.Value("--codepage");
        if (!ParseCodePage(page, o.CodePage) || !SelectCodePage(o.CodePage))
          return c.Refuse("unknown code page: " + page);
      }
      for (const std::string& value : c.Values("--mapfile")) {
        tagMapfileOption mapfile;
        if (!ParseMapfileOption(value, mapfile, c.Error)) return uint8_t{0};
        o.Mapfiles.push_back(mapfile);
      }
      for (const std::string& value : c.Values("--bad-sectors-out")) {
        tagMapfileOption out;
        if (!ParseMapfileOption(value, out, c.Error))
          return c.Refuse("--bad-sectors-out takes IMAGE=MAPFILE, not '" + value + "'");
        o.BadSectorsOut.push_back(out);
      }
      return uint8_t{1};
    }};

// mount: what it mounts (-p, a volume or a folder, or every volume without
// it), how it serves, and the mount point, the last argument.
const tagOptionSet kMountOptions = {
    [](CLI::App& app) {
      AddOption(app, "-p", "mount only this volume or folder (VOL:[DIR])")->type_name("VOL:[DIR]");
      AddFlag(app, "-f", "stay in the foreground; the unreadable report on stderr at unmount");
      AddFlag(app, "-s", "serve one request at a time");
      AddOption(app, "-X", "more FUSE options, comma-separated (allow_other, allow_root, ...)")
          ->type_name("OPTIONS");
      AddOption(app, "--report", "write the unreadable report to FILE at unmount")
          ->type_name("FILE");
      AddFlag(app, "--zeros",
              "read unreadable sectors as zeros (as extract saves them) instead of\n"
              "failing the read with EIO");
    },
    [](tagChecking& c) {
      tagBatchOptions& o = c.Options;
      if (o.Images.size() < 2) return c.Refuse("'" + o.Command + "' needs IMAGE... MOUNTPOINT");
      o.MountPoint = o.Images.back();
      o.Images.pop_back();
      if (c.Given("-p")) {
        const std::string path = c.Value("-p");
        const size_t colon = path.find(':');
        if (colon == std::string::npos || colon == 0)
          return c.Refuse("the path '" + path + "' is not of the form VOL:[DIR]");
        o.HavePath = 1;
        o.Volume = path.substr(0, colon);
        o.Path = path.substr(colon + 1);
      }
      o.Foreground = c.Flag("-f");
      o.SingleThread = c.Flag("-s");
      o.FuseOptions = c.Value("-X");
      o.Report = c.Value("--report");
      o.Zeros = c.Flag("--zeros");
      return uint8_t{1};
    }};

int (*gMountHandler)(const tagBatchOptions& options) = nullptr;

// The mount command's handler lives in the library above this one.
int RunMountRow(const tagBatchOptions& options) {
  if (!gMountHandler) {
    BatchError("this program was built without the mount command");
    return kExitUsage;
  }
  return gMountHandler(options);
}

// The images of a command, checked after all its options.
uint8_t CheckCommandImages(tagChecking& c) {
  const tagBatchOptions& o = c.Options;
  if (o.Images.empty()) return c.Refuse("no disk image given");
  if (o.HaveRaid && o.Disk > 0)
    return c.Refuse("there is no disk " + std::to_string(o.Disk) +
                    ": the members of --raid are disk 0");
  if (o.Disk >= o.Images.size())
    return c.Refuse("there is no disk " + std::to_string(o.Disk) + ": " +
                    std::to_string(o.Images.size()) + " image(s) given, numbered from 0");
  if (o.Images.size() > 0x7F) return c.Refuse("at most 127 disk images can be given");
  return 1;
}

// At most this many option sets in a row, besides kEveryCommandOptions.
constexpr size_t kMaxOptionSets = 12;

struct tagCommandRow {
  const char* Name;
  int (*Handler)(const tagBatchOptions& options);
  const char* Help;
  const tagOptionSet* Options[kMaxOptionSets];  // in the order --help lists them
};

// The batch commands, one row each: the word, its handler (commands.h),
// the line of help that --help shows, and the option sets it takes besides
// kEveryCommandOptions. Nothing else dispatches on the word or knows which
// command takes which option.
//
// A new command: write its handler `int RunXCommand(const tagBatchOptions&)`
// (declared in commands.h, in a file of its own in src/cli/ when it is more
// than a few lines) and add its row here, naming the option sets it takes.
// A new option: add its field to tagBatchOptions (options.h), and declare
// and check it in one option set above: in kEveryCommandOptions when every
// command and the full-screen start take it, in kSourceOptions when the
// commands that read volumes do, in kFullScreenOptions for the start only,
// or in a set of its own named in the rows of the commands that take it.
// --opt VALUE, --opt=VALUE and --help come from CLI11.
const tagCommandRow kCommands[] = {
    {"volumes",
     RunVolumesCommand,
     "List the NetWare volumes of the partition tables (or of a search hit)",
     {&kJsonOption, &kSourceOptions}},
    {"ls",
     RunLsCommand,
     "List a directory of a volume (or one entry)",
     {&kPathOption, &kRecursiveOption, &kLongOption, &kDeletedOption, &kJsonOption,
      &kSourceOptions}},
    {"cat", RunCatCommand, "Write the data of one file to stdout", {&kPathOption, &kSourceOptions}},
    {"extract",
     RunExtractCommand,
     "Save a file or a directory tree of a volume into OUTDIR",
     {&kPathOption, &kOutOption, &kDeletedOption, &kFilterOptions, &kJsonOption, &kRecordOptions,
      &kSourceOptions}},
    {"report",
     RunReportCommand,
     "Write the forensic record of a file or a directory tree of a volume to\n"
     "stdout: DFXML, a body file for mactime, or a hashdeep list",
     {&kPathOption, &kFormatOption, &kDeletedOption, &kSourceOptions}},
    {"map",
     RunMapCommand,
     "Show what lies where on each disk, in sector order: the partition tables,\n"
     "partitions, hot-fix areas and redirection tables, segments, the blocks of\n"
     "each FAT and directory copy, the hits of the scan that --search runs\n"
     "(none without it), and the sectors that could not be read or that a\n"
     "mapfile does not mark as read",
     {&kJsonOption, &kSourceOptions}},
    {"mount",
     RunMountRow,
     "Mount the volumes (or the volume or folder of -p) read-only at MOUNTPOINT,\n"
     "the last argument, an empty folder; fusermount3 -u MOUNTPOINT unmounts",
     {&kMountOptions, &kDeletedOption, &kSourceOptions}},
    {"raid-scan",
     RunRaidScanCommand,
     "Find how the images, members of a RAID set in any order, make one NetWare\n"
     "disk: the candidates best first, each with its score (0-100, a NetWare set\n"
     "from 50) and the --raid value and member order to give",
     {&kJsonOption}},
    {"scan",
     RunScanCommand,
     "Search a whole disk, sector by sector, for lost NetWare structures and\n"
     "list the hits in scan order (numbered from 0 for --search ... --hit N)",
     {&kKindOptions, &kJsonOption}},
};

// The full-screen start, as a row without a word or handler.
const tagCommandRow kFullScreenStart = {"", nullptr, "", {&kFullScreenOptions}};

const tagCommandRow* FindCommand(const std::string& name) {
  for (const tagCommandRow& c : kCommands)
    if (name == c.Name) return &c;
  return nullptr;
}

void DeclareOptions(CLI::App& app, const tagCommandRow& row) {
  for (const tagOptionSet* set : row.Options)
    if (set) set->Declare(app);
  kEveryCommandOptions.Declare(app);
  AddOption(app, "IMAGE", "the disk images, devices or E01 sets")
      ->expected(CLI::detail::expected_max_vector_size)
      ->type_name("");
}

// Checks what app (the parser of row) was given and converts it into o.
// images are the words after "--".
uint8_t CheckOptions(const CLI::App& app, const tagCommandRow& row, int argc,
                     const std::vector<std::string>& images, tagBatchOptions& o,
                     std::string& errorText) {
  tagChecking c{app, argc, o, errorText};
  o.Images = c.Values("IMAGE");
  o.Images.insert(o.Images.end(), images.begin(), images.end());
  if (!kEveryCommandOptions.Check(c)) return 0;
  for (const tagOptionSet* set : row.Options)
    if (set && !set->Check(c)) return 0;
  return &row == &kFullScreenStart || CheckCommandImages(c);
}

// The help: the usage line first, then what the command does.
class CHelpFormatter : public CLI::Formatter {
 public:
  CHelpFormatter() {
    label("Usage", "usage");
    label("SUBCOMMAND", "COMMAND");
    label("Positionals", "Arguments");
    column_width(24);
  }
  // The main line shows both forms; a command's line is the library's.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    if (app->get_parent()) return CLI::Formatter::make_usage(app, name);
    return "usage: " + name + " [OPTIONS] IMAGE...\n       " + name +
           " COMMAND [OPTIONS] IMAGE...\n";
  }
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    return make_usage(app, name) + make_description(app) + make_positionals(app) +
           make_groups(app, mode) + make_subcommands(app, mode) + "\n" + make_footer(app);
  }
};

const char kExitStatusText[] =
    "Images: raw, block devices, split raw (any piece), E01 (libewf), VMDK, VHD,\n"
    "VHDX, qcow2 and qcow (qemu-nbd, Debian package qemu-utils), VDI.\n"
    "Exit status: 0 done, 1 something could not be read or written, 2 bad usage or\n"
    "no such volume or path.";

void SetUpApp(CLI::App& app) {
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_help_flag("-h,--help", "print this help");
  app.allow_extras();  // reported as this program words it, after the parse
}

// What the parser left over: an option that app does not take.
std::string LeftOver(const CLI::App& main, const std::string& command, const std::string& arg) {
  const std::string name = arg.substr(0, arg.find('='));
  uint8_t known = main.get_option_no_throw(name) != nullptr;
  for (const CLI::App* sub : main.get_subcommands({}))
    if (sub->get_option_no_throw(name)) known = 1;
  if (!known || command.empty()) return "unknown option " + arg;
  return "option " + arg + " is not an option of '" + command + "'";
}

uint8_t FileExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// The parser: the main line and a command per row of kCommands. Declaring
// them all is most of the work of a parse, so they are declared once and
// cleared for each parse.
struct tagParser {
  CLI::App App{
      "Without a command, nwrecover starts the full-screen program on the images\n"
      "(image i is BIOS drive 0x80 + i). Images open read-only unless --writable\n"
      "is given. 'nwrecover COMMAND --help' shows the options of a command.\n"
      "Images: raw, block devices, split raw (any piece), E01 (libewf), VMDK, VHD,\n"
      "VHDX, qcow2 and qcow (qemu-nbd, Debian package qemu-utils), VDI.\n"
      "See nwrecover(1).",
      "nwrecover"};
  std::vector<CLI::App*> Subs;  // one per row of kCommands

  tagParser() {
    App.formatter(std::make_shared<CHelpFormatter>());
    SetUpApp(App);
    App.require_subcommand(0, 1);
    DeclareOptions(App, kFullScreenStart);
    for (const tagCommandRow& row : kCommands) {
      CLI::App* sub = App.add_subcommand(row.Name, row.Help);
      SetUpApp(*sub);
      DeclareOptions(*sub, row);
      sub->group("Commands");
      sub->footer(kExitStatusText);
      Subs.push_back(sub);
    }
  }
};

uint8_t Parse(int argc, const char* const* argv, tagBatchOptions& options, std::string& errorText) {
  static tagParser parser;
  parser.App.clear();
  CLI::App& app = parser.App;
  const std::vector<CLI::App*>& subs = parser.Subs;
  // Only the first word names a command: an image called "ls" after it
  // stays an image.
  const uint8_t command = argc >= 2 && IsBatchCommand(argv[1]);
  for (CLI::App* sub : subs) sub->disabled(!command);
  auto help = [&]() {
    for (CLI::App* sub : subs) sub->disabled(false);
    return app.help();
  };
  // What a usage error shows under its message: the usage lines and where
  // the rest is.
  auto usage = [&]() {
    const std::string text = help();
    size_t end = 0;
    while (end < text.size() &&
           (text.compare(end, 6, "usage:") == 0 || text.compare(end, 7, "       ") == 0))
      end = text.find('\n', end) == std::string::npos ? text.size() : text.find('\n', end) + 1;
    return text.substr(0, end) + "See 'nwrecover " + options.Command +
           (options.Command.empty() ? "" : " ") + "--help' for the options.\n";
  };
  if (argc >= 2 && !command && argv[1][0] != '-' && !FileExists(argv[1]) &&
      std::strcmp(argv[1], kRaidMissingMember) != 0) {
    errorText = std::string("unknown command or image: ") + argv[1];
    options.HelpText = usage();
    return 0;
  }
  if (argc < 2) {
    errorText = "no disk image given";
    options.HelpText = usage();
    return 0;
  }
  if (command) options.Command = argv[1];
  // After "--" everything is an image; the parser sees only what comes
  // before it.
  int parsedArgs = 1;
  while (parsedArgs < argc && std::strcmp(argv[parsedArgs], "--") != 0) ++parsedArgs;
  try {
    app.parse(parsedArgs, argv);
  } catch (const CLI::CallForHelp&) {
    options.Help = 1;
    options.HelpText = help();
    return 1;
  } catch (const CLI::ArgumentMismatch& e) {
    // Only an option at the end of the line can miss its value.
    const std::string what = e.what();
    const size_t colon = what.find(':');
    errorText = what.rfind("-", 0) == 0 && colon != std::string::npos
                    ? "option " + what.substr(0, colon) + " needs a value"
                    : what;
    options.HelpText = usage();
    return 0;
  } catch (const CLI::ParseError& e) {
    errorText = e.what();
    options.HelpText = usage();
    return 0;
  }
  const CLI::App* parsed = &app;
  const tagCommandRow* row = &kFullScreenStart;
  for (size_t i = 0; i < subs.size(); ++i)
    if (subs[i]->parsed()) {
      parsed = subs[i];
      row = &kCommands[i];
    }
  // The help is made only for an error: it is most of the work of a parse.
  const std::vector<std::string> rest = parsed->remaining();
  if (!rest.empty()) {
    errorText = LeftOver(app, options.Command, rest.front());
    options.HelpText = usage();
    return 0;
  }
  const std::vector<std::string> images(argv + std::min(parsedArgs + 1, argc), argv + argc);
  if (!CheckOptions(*parsed, *row, argc, images, options, errorText)) {
    options.HelpText = usage();
    return 0;
  }
  return 1;
}

}  // namespace

const char* SearchKindWord(uint8_t kind) {
  return kind < 3 ? kKindWords[kind] : "?";
}

uint8_t IsBatchCommand(const char* word) {
  return FindCommand(word) != nullptr;
}

uint8_t ParseBatchOptions(int argc, const char* const* argv, tagBatchOptions& options,
                          std::string& errorText) {
  options = tagBatchOptions();
  errorText.clear();
  for (int i = 0; i < argc; ++i) {
    options.CommandLine += i ? " " : "";
    options.CommandLine += argv[i];
  }
  // CLI11 reports through exceptions; none leaves this function.
  try {
    return Parse(argc, argv, options, errorText);
  } catch (const std::bad_alloc&) {
    errorText = "Out Of Memory";
  } catch (const std::exception& e) {
    errorText = e.what();
  } catch (...) {
    errorText = "the command line could not be read";
  }
  return 0;
}

void SetMountHandler(int (*handler)(const tagBatchOptions& options)) {
  gMountHandler = handler;
}

int RunTableCommand(const tagBatchOptions& options) {
  const tagCommandRow* row = FindCommand(options.Command);
  if (!row) {
    BatchError("unknown command: " + options.Command);
    return kExitUsage;
  }
  return row->Handler(options);
}

std::vector<std::string> SplitVolumePath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}
