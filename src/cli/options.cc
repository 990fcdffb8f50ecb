#include "cli/options.h"

#include <cstdint>
#include <cstring>

namespace {

// What each command accepts.
enum : uint16_t {
  kOptJson = 1,
  kOptRecursive = 2,
  kOptDeleted = 4,
  kOptFilters = 8,
  kOptPath = 16,
  kOptOut = 32,
  kOptSource = 64,
  kOptKind = 128,
};

struct tagCommandInfo {
  const char* Name;
  uint16_t Accepts;
  const char* Usage;
};

const tagCommandInfo kCommands[] = {
    {"volumes", kOptJson | kOptSource,
     "usage: nwrecover volumes [--json] [SOURCE] IMAGE...\n"
     "Lists the NetWare volumes found through the partition tables (or a search hit).\n"
     "  --json           one JSON document on stdout\n"},
    {"ls", kOptJson | kOptRecursive | kOptDeleted | kOptPath | kOptSource,
     "usage: nwrecover ls [--json] [-R] [--deleted] [SOURCE] -p VOL:[PATH] IMAGE...\n"
     "Lists a directory of a volume (or one entry).\n"
     "  -p VOL:[PATH]    VOL is a volume name or #N (from 0); PATH uses / or \\\n"
     "  -R               list the subdirectories too\n"
     "  --deleted        show deleted entries\n"
     "  --json           one JSON document on stdout\n"},
    {"cat", kOptPath | kOptSource,
     "usage: nwrecover cat [SOURCE] -p VOL:PATH IMAGE...\n"
     "Writes the data of one file to stdout.\n"},
    {"extract", kOptJson | kOptDeleted | kOptFilters | kOptPath | kOptOut | kOptSource,
     "usage: nwrecover extract [--json] [--deleted] [--include PAT]... [--exclude PAT]...\n"
     "                         [SOURCE] -p VOL:[PATH] -o OUTDIR IMAGE...\n"
     "Saves a file or a directory tree of a volume into OUTDIR.\n"
     "  --include PAT    save only files whose names match (up to 16 patterns)\n"
     "  --exclude PAT    save only files whose names match none (not with --include)\n"
     "  --deleted        save deleted entries too\n"
     "  --json           a JSON summary on stdout\n"},
    {"scan", kOptJson | kOptKind,
     "usage: nwrecover scan [--json] --kind partition|table|start [--disk N] IMAGE...\n"
     "Searches a whole disk, sector by sector, for lost NetWare structures and lists\n"
     "the hits in scan order (numbered from 0 for --search ... --hit N).\n"
     "  --kind partition a hot-fix header (the partition table is gone)\n"
     "  --kind table     a volume table (the hot-fix area is gone too)\n"
     "  --kind start     the first sector of a volume's FAT (the volume tables are\n"
     "                   gone too); the volume's segments are rebuilt from its FAT\n"
     "  --disk N         the image to search, from 0 (default 0)\n"
     "  --json           one JSON document on stdout\n"
     "  --mapfile IMAGE=MAPFILE  the ddrescue mapfile of an image (repeatable)\n"},
};

const char kSourceUsage[] =
    "SOURCE:\n"
    "  --search partition|table|start --hit N [--disk N]\n"
    "                   the volumes of hit N (from 0) of a whole scan of that kind\n"
    "                   on disk N (default 0), instead of the partition tables\n"
    "  --fat-copy 1|2   the FAT copy to load when the copies differ (default 1)\n"
    "  --dir-copy 1|2   the directory copy to load when the copies differ (default 1)\n"
    "  --mapfile IMAGE=MAPFILE  the ddrescue mapfile of an image (repeatable): what\n"
    "                   it does not mark as read reads as a read failure\n"
    "Exit status: 0 done, 1 something could not be read or written, 2 bad usage or\n"
    "no such volume or path.\n";

const tagCommandInfo* FindCommand(const std::string& name) {
  for (const tagCommandInfo& c : kCommands)
    if (name == c.Name) return &c;
  return nullptr;
}

uint8_t ParseCopy(const char* value, uint8_t& copy) {
  if (std::strcmp(value, "1") == 0) {
    copy = 1;
    return 1;
  }
  if (std::strcmp(value, "2") == 0) {
    copy = 2;
    return 1;
  }
  return 0;
}

const char* const kKindWords[3] = {"partition", "table", "start"};

uint8_t ParseKind(const char* value, int8_t& kind) {
  for (uint8_t k = 0; k < 3; ++k)
    if (std::strcmp(value, kKindWords[k]) == 0) {
      kind = static_cast<int8_t>(k);
      return 1;
    }
  return 0;
}

// A decimal number without sign that fits 32 bits.
uint8_t ParseNumber(const char* value, uint32_t& number) {
  if (*value < '0' || *value > '9') return 0;
  uint64_t n = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > UINT32_MAX) return 0;
  }
  number = static_cast<uint32_t>(n);
  return 1;
}

}  // namespace

const char* SearchKindWord(uint8_t kind) {
  return kind < 3 ? kKindWords[kind] : "?";
}

uint8_t IsBatchCommand(const char* word) {
  return FindCommand(word) != nullptr;
}

const char* BatchUsage(const std::string& command) {
  static std::string text;
  const tagCommandInfo* info = FindCommand(command);
  if (!info) return "";
  text = info->Usage;
  if (info->Accepts & kOptSource) text += kSourceUsage;
  return text.c_str();
}

uint8_t ParseBatchOptions(int argc, const char* const* argv, tagBatchOptions& options,
                          std::string& errorText) {
  options = tagBatchOptions();
  if (argc < 2 || !FindCommand(argv[1])) {
    errorText = "unknown command";
    return 0;
  }
  options.Command = argv[1];
  const tagCommandInfo* info = FindCommand(options.Command);
  const uint16_t accepts = info->Accepts;
  uint8_t include = 0, exclude = 0, onlyImages = 0, search = 0, hit = 0, disk = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (onlyImages || arg.empty() || arg[0] != '-' || arg == "-") {
      options.Images.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyImages = 1;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.Help = 1;
      return 1;
    }
    auto value = [&](const char*& out) -> uint8_t {
      if (i + 1 >= argc) {
        errorText = "option " + arg + " needs a value";
        return 0;
      }
      out = argv[++i];
      return 1;
    };
    auto refuse = [&]() -> uint8_t {
      errorText = "option " + arg + " is not an option of '" + options.Command + "'";
      return 0;
    };
    const char* v = nullptr;
    if (arg == "--json") {
      if (!(accepts & kOptJson)) return refuse();
      options.Json = 1;
    } else if (arg == "-R") {
      if (!(accepts & kOptRecursive)) return refuse();
      options.Recursive = 1;
    } else if (arg == "--deleted") {
      if (!(accepts & kOptDeleted)) return refuse();
      options.Deleted = 1;
    } else if (arg == "--include" || arg == "--exclude") {
      if (!(accepts & kOptFilters)) return refuse();
      if (!value(v)) return 0;
      (arg == "--include" ? include : exclude) = 1;
      if (include && exclude) {
        errorText = "--include and --exclude cannot be used together";
        return 0;
      }
      if (options.Patterns.size() >= kMaxBatchPatterns) {
        errorText = "at most 16 patterns can be given";
        return 0;
      }
      options.Patterns.push_back(v);
      options.Exclude = exclude;
    } else if (arg == "--fat-copy" || arg == "--dir-copy") {
      if (!(accepts & kOptSource)) return refuse();
      if (!value(v)) return 0;
      if (!ParseCopy(v, arg == "--fat-copy" ? options.FatCopy : options.DirCopy)) {
        errorText = arg + " takes 1 or 2, not '" + v + "'";
        return 0;
      }
    } else if (arg == "--kind" || arg == "--search") {
      if (!(accepts & (arg == "--kind" ? kOptKind : kOptSource))) return refuse();
      if (!value(v)) return 0;
      if (!ParseKind(v, options.SearchKind)) {
        errorText = arg + " takes partition, table or start, not '" + v + "'";
        return 0;
      }
      search = 1;
    } else if (arg == "--hit" || arg == "--disk") {
      if (!(accepts & (kOptSource | kOptKind)) || (arg == "--hit" && !(accepts & kOptSource)))
        return refuse();
      if (!value(v)) return 0;
      if (!ParseNumber(v, arg == "--hit" ? options.Hit : options.Disk)) {
        errorText = arg + " takes a number from 0, not '" + v + "'";
        return 0;
      }
      (arg == "--hit" ? hit : disk) = 1;
    } else if (arg == "--mapfile") {
      if (!value(v)) return 0;
      tagMapfileOption mapfile;
      if (!ParseMapfileOption(v, mapfile, errorText)) return 0;
      options.Mapfiles.push_back(mapfile);
    } else if (arg == "-p") {
      if (!(accepts & kOptPath)) return refuse();
      if (!value(v)) return 0;
      const std::string p = v;
      const size_t colon = p.find(':');
      if (colon == std::string::npos || colon == 0) {
        errorText = "the path '" + p + "' is not of the form VOL:PATH";
        return 0;
      }
      options.HavePath = 1;
      options.Volume = p.substr(0, colon);
      options.Path = p.substr(colon + 1);
    } else if (arg == "-o") {
      if (!(accepts & kOptOut)) return refuse();
      if (!value(v)) return 0;
      options.OutDir = v;
    } else {
      errorText = "unknown option " + arg;
      return 0;
    }
  }
  if ((accepts & kOptPath) && !options.HavePath) {
    errorText = "'" + options.Command + "' needs -p VOL:PATH";
    return 0;
  }
  if ((accepts & kOptOut) && options.OutDir.empty()) {
    errorText = "'" + options.Command + "' needs -o OUTDIR";
    return 0;
  }
  if ((accepts & kOptKind) && !search) {
    errorText = "'" + options.Command + "' needs --kind partition|table|start";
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
  if (options.Images.empty()) {
    errorText = "no disk image given";
    return 0;
  }
  if (options.Disk >= options.Images.size()) {
    errorText = "there is no disk " + std::to_string(options.Disk) + ": " +
                std::to_string(options.Images.size()) + " image(s) given, numbered from 0";
    return 0;
  }
  if (options.Images.size() > 0x7F) {
    errorText = "at most 127 disk images can be given";
    return 0;
  }
  return 1;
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
