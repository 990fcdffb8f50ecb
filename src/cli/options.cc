#include "cli/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "cli/commands.h"
#include "cli/session.h"
#include "platform/codepage.h"
#include "platform/time_zone.h"

namespace {

// The groups of options a command takes, each declared once in
// DeclareOptions.
enum : uint32_t {
  kOptEvery = 1u << 0,       // every command and the full-screen start
  kOptFullScreen = 1u << 1,  // the full-screen start only
  kOptSource = 1u << 2,      // where the volumes come from (SOURCE)
  kOptJson = 1u << 3,
  kOptRecursive = 1u << 4,
  kOptDeleted = 1u << 5,
  kOptFilters = 1u << 6,   // --include, --exclude
  kOptPath = 1u << 7,      // -p VOL:PATH
  kOptOut = 1u << 8,       // -o OUTDIR
  kOptKind = 1u << 9,      // scan --kind, --disk
  kOptLong = 1u << 10,     // ls -l
  kOptRecords = 1u << 11,  // extract --dfxml, --hashes
  kOptFormat = 1u << 12,   // report --format
};

struct tagCommandRow {
  const char* Name;
  uint32_t Accepts;
  int (*Handler)(const tagBatchOptions& options);
  const char* Help;
};

// The batch commands, one row each: the word, the option groups it takes,
// its handler (commands.h) and the line of help that --help shows.
//
// A new command: write its handler `int RunXCommand(const tagBatchOptions&)`
// (declared in commands.h, in a file of its own in src/cli/ when it is more
// than a few lines), add its row here, and, when it needs an option that no
// group has, a group bit above. Nothing else dispatches on the word.
// A new option: add its field to tagBatchOptions (options.h) and to
// tagTyped (as typed), declare it once in DeclareOptions under the group
// that takes it (kOptEvery: every command and the full-screen start;
// kOptSource: the commands with SOURCE; kOptFullScreen: the start only),
// and check and convert it in Finish. --opt VALUE, --opt=VALUE and --help
// come from CLI11.
const tagCommandRow kCommands[] = {
    {"volumes", kOptEvery | kOptJson | kOptSource, RunVolumesCommand,
     "List the NetWare volumes of the partition tables (or of a search hit)"},
    {"ls", kOptEvery | kOptJson | kOptRecursive | kOptDeleted | kOptPath | kOptSource | kOptLong,
     RunLsCommand, "List a directory of a volume (or one entry)"},
    {"cat", kOptEvery | kOptPath | kOptSource, RunCatCommand,
     "Write the data of one file to stdout"},
    {"extract",
     kOptEvery | kOptJson | kOptDeleted | kOptFilters | kOptPath | kOptOut | kOptSource |
         kOptRecords,
     RunExtractCommand, "Save a file or a directory tree of a volume into OUTDIR"},
    {"report", kOptEvery | kOptDeleted | kOptPath | kOptSource | kOptFormat, RunReportCommand,
     "Write the forensic record of a file or a directory tree of a volume to\n"
     "stdout: DFXML, a body file for mactime, or a hashdeep list"},
    {"map", kOptEvery | kOptJson | kOptSource, RunMapCommand,
     "Show what lies where on each disk, in sector order: the partition tables,\n"
     "partitions, hot-fix areas and redirection tables, segments, the blocks of\n"
     "each FAT and directory copy, the hits of the scan that --search runs\n"
     "(none without it), and the sectors that could not be read or that a\n"
     "mapfile does not mark as read"},
    {"scan", kOptEvery | kOptJson | kOptKind, RunScanCommand,
     "Search a whole disk, sector by sector, for lost NetWare structures and\n"
     "list the hits in scan order (numbered from 0 for --search ... --hit N)"},
};

// What the full-screen start takes.
constexpr uint32_t kFullScreenAccepts = kOptEvery | kOptFullScreen;

const tagCommandRow* FindCommand(const std::string& name) {
  for (const tagCommandRow& c : kCommands)
    if (name == c.Name) return &c;
  return nullptr;
}

// The options as typed, before Finish checks and converts them.
struct tagTyped {
  bool Json = false, Recursive = false, Deleted = false, Long = false;
  bool Writable = false, Demo = false, Version = false, NoMouse = false;
  std::string FatCopy, DirCopy, Search, Kind, Hit, Disk, Path, OutDir;
  std::vector<std::string> Include, Exclude, Mapfiles, Images;
  // Parsed and refused until they are built.
  std::vector<std::string> BadSectorsOut;
  std::string TimeZone, CodePage, MirrorHalf, Dfxml, Hashes, Format;
};

// One value per occurrence, given any number of times.
CLI::Option* Repeatable(CLI::Option* option) {
  return option->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The options of the groups in accepts, declared on app.
void DeclareOptions(CLI::App& app, uint32_t accepts, tagTyped& t) {
  auto has = [&](uint32_t group) { return (accepts & group) != 0; };
  if (has(kOptPath))
    app.add_option("-p", t.Path, "VOL is a volume name or #N (from 0); PATH uses / or \\")
        ->type_name("VOL:[PATH]");
  if (has(kOptOut)) app.add_option("-o", t.OutDir, "the folder to save into")->type_name("OUTDIR");
  if (has(kOptRecursive)) app.add_flag("-R", t.Recursive, "list the subdirectories too");
  if (has(kOptLong))
    app.add_flag("-l", t.Long, "attributes, owner, created, modified and deleted too");
  if (has(kOptFormat))
    app.add_option("--format", t.Format, "the record to write")
        ->type_name("dfxml|bodyfile|hashdeep");
  if (has(kOptDeleted))
    app.add_flag("--deleted", t.Deleted, "deleted entries too (the explorer's F4 setting)");
  if (has(kOptFilters)) {
    Repeatable(app.add_option("--include", t.Include,
                              "save only files whose names match (up to 16 patterns)"))
        ->type_name("PAT");
    Repeatable(app.add_option("--exclude", t.Exclude,
                              "save only files whose names match none (not with --include)"))
        ->type_name("PAT");
  }
  if (has(kOptKind)) {
    app.add_option("--kind", t.Kind,
                   "what to look for: partition, a hot-fix header (the partition\n"
                   "table is gone); table, a volume table (the hot-fix area is gone\n"
                   "too); start, the first sector of a volume's FAT (the volume\n"
                   "tables are gone too), its segments rebuilt from the FAT")
        ->type_name("partition|table|start");
    app.add_option("--disk", t.Disk, "the image to search, from 0 (default 0)")->type_name("N");
  }
  if (has(kOptJson)) app.add_flag("--json", t.Json, "one JSON document on stdout");
  if (has(kOptRecords)) {
    app.add_option("--dfxml", t.Dfxml, "write a DFXML record of what was saved (not in OUTDIR)")
        ->type_name("FILE");
    app.add_option("--hashes", t.Hashes,
                   "write a hashdeep list of the files saved (not in OUTDIR);\n"
                   "hashdeep -r -l -a -k FILE . in OUTDIR audits them")
        ->type_name("FILE");
  }
  if (has(kOptSource)) {
    app.add_option("--search", t.Search,
                   "the volumes of hit N (from 0) of a whole scan of that kind\n"
                   "on disk N (default 0), instead of the partition tables")
        ->type_name("partition|table|start")
        ->group("SOURCE");
    app.add_option("--hit", t.Hit, "the hit of --search, from 0")->type_name("N")->group("SOURCE");
    app.add_option("--disk", t.Disk, "the disk of --search, from 0 (default 0)")
        ->type_name("N")
        ->group("SOURCE");
    app.add_option("--fat-copy", t.FatCopy, "the FAT copy to load when the copies differ")
        ->type_name("1|2")
        ->group("SOURCE");
    app.add_option("--dir-copy", t.DirCopy, "the directory copy to load when they differ")
        ->type_name("1|2")
        ->group("SOURCE");
    app.add_option("--mirror-half", t.MirrorHalf,
                   "the image (from 0) whose half of a mirrored pair is read first")
        ->type_name("DISK")
        ->group("SOURCE");
  }
  if (has(kOptFullScreen)) {
    app.add_flag("--writable", t.Writable, "open the images for writing (read-only otherwise)");
    app.add_flag("--demo", t.Demo, "write the demo disks and start on them");
    app.add_flag("--version", t.Version, "print the version");
    app.add_flag("--no-mouse", t.NoMouse, "leave the mouse to the terminal (its own selection)");
  }
  if (has(kOptEvery)) {
    Repeatable(app.add_option("--mapfile", t.Mapfiles,
                              "the ddrescue mapfile of an image (repeatable): what it\n"
                              "does not mark as read reads as a read failure"))
        ->type_name("IMAGE=MAPFILE");
    Repeatable(app.add_option("--bad-sectors-out", t.BadSectorsOut,
                              "write a GNU ddrescue mapfile of the image at the end\n"
                              "(repeatable): '-' for the sectors that failed"))
        ->type_name("IMAGE=MAPFILE");
    app.add_option("--timezone", t.TimeZone,
                   "the server's zone (an IANA name or UTC) in which its DOS\n"
                   "times are read (default: TZ)")
        ->type_name("ZONE");
    app.add_option("--codepage", t.CodePage,
                   "the server's DOS code page of the names and the screen\n"
                   "(default 437; 850, 852, 866, ...)")
        ->type_name("CP");
  }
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
    "Exit status: 0 done, 1 something could not be read or written, 2 bad usage or\n"
    "no such volume or path.";

void SetUpApp(CLI::App& app) {
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_help_flag("-h,--help", "print this help");
  app.allow_extras();  // reported as this program words it, after the parse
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

uint8_t Given(const CLI::App& app, const char* name) {
  const CLI::Option* option = app.get_option_no_throw(name);
  return option && option->count() > 0;
}

// Checks the typed options of app (a command, or the full-screen start
// when options.Command is empty) and converts them into options.
uint8_t Finish(const CLI::App& app, const tagTyped& t, uint32_t accepts, int argc,
               tagBatchOptions& o, std::string& errorText) {
  o.Images = t.Images;
  o.Json = t.Json;
  o.Recursive = t.Recursive;
  o.Long = t.Long;
  if (Given(app, "--timezone")) {
    if (!SelectTimeZone(t.TimeZone)) {
      errorText = "unknown time zone: " + t.TimeZone;
      return 0;
    }
    o.TimeZone = t.TimeZone;
  }
  if (Given(app, "--codepage")) {
    if (!ParseCodePage(t.CodePage, o.CodePage) || !SelectCodePage(o.CodePage)) {
      errorText = "unknown code page: " + t.CodePage;
      return 0;
    }
  }
  o.Deleted = t.Deleted;
  o.Writable = t.Writable;
  o.Demo = t.Demo;
  o.Version = t.Version;
  o.NoMouse = t.NoMouse;
  if (!t.Include.empty() && !t.Exclude.empty()) {
    errorText = "--include and --exclude cannot be used together";
    return 0;
  }
  o.Exclude = !t.Exclude.empty();
  o.Patterns = o.Exclude ? t.Exclude : t.Include;
  if (o.Patterns.size() > kMaxBatchPatterns) {
    errorText = "at most 16 patterns can be given";
    return 0;
  }
  const struct {
    const char* Name;
    const std::string& Value;
    uint8_t& Copy;
  } copies[] = {{"--fat-copy", t.FatCopy, o.FatCopy}, {"--dir-copy", t.DirCopy, o.DirCopy}};
  for (const auto& c : copies)
    if (Given(app, c.Name) && !ParseCopy(c.Value, c.Copy)) {
      errorText = std::string(c.Name) + " takes 1 or 2, not '" + c.Value + "'";
      return 0;
    }
  const uint8_t search = Given(app, "--search") || Given(app, "--kind");
  if (search) {
    const char* name = Given(app, "--search") ? "--search" : "--kind";
    const std::string& value = Given(app, "--search") ? t.Search : t.Kind;
    if (!ParseKind(value, o.SearchKind)) {
      errorText = std::string(name) + " takes partition, table or start, not '" + value + "'";
      return 0;
    }
  }
  const uint8_t hit = Given(app, "--hit"), disk = Given(app, "--disk");
  const struct {
    const char* Name;
    uint8_t Given;
    const std::string& Value;
    uint32_t& Number;
  } numbers[] = {{"--hit", hit, t.Hit, o.Hit}, {"--disk", disk, t.Disk, o.Disk}};
  for (const auto& n : numbers)
    if (n.Given && !ParseNumber(n.Value, n.Number)) {
      errorText = std::string(n.Name) + " takes a number from 0, not '" + n.Value + "'";
      return 0;
    }
  if (Given(app, "--mirror-half")) {
    uint32_t half = 0;
    if (!ParseNumber(t.MirrorHalf, half) || half >= t.Images.size()) {
      errorText =
          "--mirror-half takes the number of one of the images, from 0, not '" + t.MirrorHalf + "'";
      return 0;
    }
    o.MirrorHalf = static_cast<int16_t>(half);
  }
  for (const std::string& value : t.Mapfiles) {
    tagMapfileOption mapfile;
    if (!ParseMapfileOption(value, mapfile, errorText)) return 0;
    o.Mapfiles.push_back(mapfile);
  }
  for (const std::string& value : t.BadSectorsOut) {
    tagMapfileOption out;
    if (!ParseMapfileOption(value, out, errorText)) {
      errorText = "--bad-sectors-out takes IMAGE=MAPFILE, not '" + value + "'";
      return 0;
    }
    o.BadSectorsOut.push_back(out);
  }
  if (Given(app, "-p")) {
    const size_t colon = t.Path.find(':');
    if (colon == std::string::npos || colon == 0) {
      errorText = "the path '" + t.Path + "' is not of the form VOL:PATH";
      return 0;
    }
    o.HavePath = 1;
    o.Volume = t.Path.substr(0, colon);
    o.Path = t.Path.substr(colon + 1);
  }
  o.OutDir = t.OutDir;
  o.Dfxml = t.Dfxml;
  o.Hashes = t.Hashes;
  if (accepts & kOptFormat) {
    const char* const formats[3] = {"dfxml", "bodyfile", "hashdeep"};
    uint8_t known = 0;
    for (uint8_t f = 0; f < 3; ++f)
      if (t.Format == formats[f]) {
        o.Format = f;
        known = 1;
      }
    if (!known) {
      errorText = t.Format.empty()
                      ? "'" + o.Command + "' needs --format dfxml|bodyfile|hashdeep"
                      : "--format takes dfxml, bodyfile or hashdeep, not '" + t.Format + "'";
      return 0;
    }
  }
  for (const std::string* record : {&o.Dfxml, &o.Hashes})
    if (!record->empty() && !o.OutDir.empty() && InsideFolder(*record, o.OutDir)) {
      errorText = "the record " + *record + " would be written inside OUTDIR " + o.OutDir;
      return 0;
    }

  if (o.Command.empty()) {  // the full-screen start
    if (o.Demo && argc != (o.NoMouse ? 3 : 2)) {
      errorText = "--demo takes no other arguments";
      return 0;
    }
    if (!o.Demo && !o.Version && o.Images.empty()) {
      errorText = "no disk image given";
      return 0;
    }
    return 1;
  }
  if ((accepts & kOptPath) && !o.HavePath) {
    errorText = "'" + o.Command + "' needs -p VOL:PATH";
    return 0;
  }
  if ((accepts & kOptOut) && o.OutDir.empty()) {
    errorText = "'" + o.Command + "' needs -o OUTDIR";
    return 0;
  }
  if ((accepts & kOptKind) && !search) {
    errorText = "'" + o.Command + "' needs --kind partition|table|start";
    return 0;
  }
  if ((accepts & kOptSource) && search != hit) {
    errorText = search ? "--search needs --hit N" : "--hit needs --search";
    return 0;
  }
  if ((accepts & kOptSource) && disk && !search) {
    errorText = "--disk needs --search";
    return 0;
  }
  if (o.Images.empty()) {
    errorText = "no disk image given";
    return 0;
  }
  if (o.Disk >= o.Images.size()) {
    errorText = "there is no disk " + std::to_string(o.Disk) + ": " +
                std::to_string(o.Images.size()) + " image(s) given, numbered from 0";
    return 0;
  }
  if (o.Images.size() > 0x7F) {
    errorText = "at most 127 disk images can be given";
    return 0;
  }
  return 1;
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

// The parser: the main line and a command per row of kCommands, each with
// the values its options are read into. Declaring them all is most of the
// work of a parse, so they are declared once and cleared for each parse.
struct tagParser {
  CLI::App App{
      "Without a command, nwrecover starts the full-screen program on the images\n"
      "(image i is BIOS drive 0x80 + i). Images open read-only unless --writable\n"
      "is given. 'nwrecover COMMAND --help' shows the options of a command.\n"
      "See nwrecover(1).",
      "nwrecover"};
  tagTyped Start;
  std::vector<tagTyped> Typed = std::vector<tagTyped>(std::size(kCommands));
  std::vector<CLI::App*> Subs;

  tagParser() {
    App.formatter(std::make_shared<CHelpFormatter>());
    SetUpApp(App);
    App.require_subcommand(0, 1);
    DeclareOptions(App, kFullScreenAccepts, Start);
    App.add_option("IMAGE", Start.Images, "the disk images, devices or E01 sets")->type_name("");
    for (size_t i = 0; i < std::size(kCommands); ++i) {
      const tagCommandRow& row = kCommands[i];
      CLI::App* sub = App.add_subcommand(row.Name, row.Help);
      SetUpApp(*sub);
      DeclareOptions(*sub, row.Accepts, Typed[i]);
      sub->add_option("IMAGE", Typed[i].Images, "the disk images, devices or E01 sets")
          ->type_name("");
      sub->group("Commands");
      sub->footer(kExitStatusText);
      Subs.push_back(sub);
    }
  }
  // Back to the state before any parse: no option seen, every value empty
  // (the options keep pointing at the same values).
  void Clear() {
    App.clear();
    Start = tagTyped();
    for (tagTyped& t : Typed) t = tagTyped();
  }
};

uint8_t Parse(int argc, const char* const* argv, tagBatchOptions& options, std::string& errorText) {
  static tagParser parser;
  parser.Clear();
  CLI::App& app = parser.App;
  tagTyped& start = parser.Start;
  std::vector<tagTyped>& typed = parser.Typed;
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
  if (argc >= 2 && !command && argv[1][0] != '-' && !FileExists(argv[1])) {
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
  uint32_t accepts = kFullScreenAccepts;
  tagTyped* values = &start;
  for (size_t i = 0; i < subs.size(); ++i)
    if (subs[i]->parsed()) {
      parsed = subs[i];
      accepts = kCommands[i].Accepts;
      values = &typed[i];
    }
  for (int i = parsedArgs + 1; i < argc; ++i) values->Images.push_back(argv[i]);
  // The help is made only for an error: it is most of the work of a parse.
  const std::vector<std::string> rest = parsed->remaining();
  if (!rest.empty()) {
    errorText = LeftOver(app, options.Command, rest.front());
    options.HelpText = usage();
    return 0;
  }
  if (!Finish(*parsed, *values, accepts, argc, options, errorText)) {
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
