#include "cli/options.h"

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
};

struct tagCommandInfo {
  const char* Name;
  uint16_t Accepts;
  const char* Usage;
};

const tagCommandInfo kCommands[] = {
    {"volumes", kOptJson | kOptSource,
     "usage: nwrecover volumes [--json] [SOURCE] IMAGE...\n"
     "Lists the NetWare volumes found through the partition tables.\n"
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
    {"scan", 0,
     "usage: nwrecover scan [--json] --kind partition|table|start [--disk N] IMAGE...\n"
     "Not available yet.\n"},
};

const char kSourceUsage[] =
    "SOURCE:\n"
    "  --fat-copy 1|2   the FAT copy to load when the copies differ (default 1)\n"
    "  --dir-copy 1|2   the directory copy to load when the copies differ (default 1)\n"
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

}  // namespace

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
  if (options.Command == "scan") {
    for (int i = 2; i < argc; ++i)
      if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
        options.Help = 1;
        return 1;
      }
    errorText = "the lost-volume search (scan) is not available yet";
    return 0;
  }
  uint8_t include = 0, exclude = 0, onlyImages = 0;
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
    } else if (arg == "--search" || arg == "--hit" || arg == "--disk") {
      errorText = "the lost-volume search (" + arg + ") is not available yet";
      return 0;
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
  if (options.Images.empty()) {
    errorText = "no disk image given";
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
