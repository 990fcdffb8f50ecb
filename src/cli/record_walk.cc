#include "cli/record_walk.h"

#include <cstdio>
#include <unordered_set>
#include <vector>

#include "netware/save_names.h"
#include "netware/volume.h"

namespace {

uint8_t IsDirectory(const tagNWDIRENTRY& record) {
  return (record.Attributes & kAttrDirectory) != 0;
}

// The names taken in one folder of a save, and the saver's record of
// where each name's numbers go on.
struct tagTakenNames {
  std::unordered_set<std::string> Taken;
  tagFreeNames Next;
};

// A saved name not yet taken in its folder, picked by the saver's rule.
std::string TakeName(tagTakenNames& names, const std::string& name) {
  std::string used;
  if (TakeFreeName(name, used, &names.Next, [&names](const std::string& candidate) {
        return names.Taken.insert(candidate).second ? 1 : 0;
      }) <= 0)
    return name;  // every number of it is used: the saver cannot make it either
  return used;
}

std::string DiskName(const tagNWDIRENTRY& record) {
  // The extra zeroed byte ends the string even when the name fills the whole field.
  char name[sizeof record.Name + 1] = {};
  for (size_t i = 0; i < sizeof record.Name && record.Name[i]; ++i) name[i] = record.Name[i];
  return name;
}

// A stamp with a zero date counts as not recorded, not as impossible.
uint8_t StampImpossible(uint32_t stamp) {
  return StampDate(stamp) != 0 && !StampRecorded(stamp);
}

}  // namespace

std::string ChildEntryPath(const std::string& parent, const tagNWDIRENTRY& record) {
  // The root path ends in a colon, so a child of "VOL:" becomes "VOL:NAME", and a child of that
  // becomes "VOL:NAME/SUB".
  const char last = parent.empty() ? ':' : parent.back();
  return parent + (last == ':' ? "" : "/") + EntryName(record);
}

int OpenBatchEntry(CBatchSession& session, const tagBatchOptions& options, const char* missing,
                   tagBatchEntry& entry, int& status) {
  status = session.Start(options);
  if (status != kExitOk) return status;
  const int index = session.FindVolume(options.Volume);
  // A volume not found where discovery could not read is a read failure.
  if (index < 0) return session.Screen.GetDiscoveryFailures().empty() ? kExitUsage : kExitFailed;
  status = session.OpenVolume(index);
  if (!session.FindPath(options.Path, entry)) {
    BatchError(std::string("no such ") + missing + ": " + session.VolumeLabel + ":" + options.Path);
    return kExitUsage;
  }
  return kExitOk;
}

void CRecordWalk::Walk(
    CBatchSession& session, const tagBatchEntry& start,
    const std::function<uint8_t(const tagBatchEntry&, const std::string&)>& each) {
  struct tagFolder {
    uint32_t Id;
    std::string Path;   // VOL:DIR
    std::string Saved;  // ./DIR/
    uint8_t Lost;       // a made-up directory, or one below it
    uint32_t Node;      // its place in nodes
    uint8_t MadeUp;     // a made-up directory itself
  };
  // The folders entered, each with the one it was entered from, to tell a
  // folder met again below itself from one met again elsewhere.
  struct tagNode {
    uint32_t Id;
    uint32_t Parent;
  };
  constexpr uint32_t kNoNode = 0xFFFFFFFF;
  std::vector<tagNode> nodes;
  std::vector<tagFolder> stack;
  std::unordered_set<uint32_t> visited;
  if (start.IsRoot) {
    stack.push_back({0, start.Path, "./", 0, 0, 0});
    nodes.push_back({0, kNoNode});
    visited.insert(0);
  } else {
    const std::string name = SavedName(DiskName(start.Record).c_str());
    if (!each(start, "./" + name)) return;
    if (!IsDirectory(start.Record)) return;
    const uint32_t id = start.Record.EntryID;  // a packed member: taken as a value
    stack.push_back({id, start.Path, "./" + name + "/", start.Record.Lost, 0, start.Record.Lost});
    nodes.push_back({id, kNoNode});
    visited.insert(id);
  }
  CNetWareVolume& volume = *session.Volume;
  while (!stack.empty()) {
    const tagFolder folder = stack.back();
    stack.pop_back();
    const std::vector<tagNWDIRENTRY> children = session.Children(folder.Id);
    tagTakenNames taken;
    std::vector<tagFolder> below;
    // Live entries before deleted ones, as the saver orders a folder.
    for (uint8_t deleted = 0; deleted < 2; ++deleted)
      for (const tagNWDIRENTRY& record : children) {
        if ((record.Deleted != 0) != (deleted != 0)) continue;
        tagBatchEntry entry;
        entry.Record = record;
        volume.FieldsOf(record, entry.Fields);
        entry.Path = ChildEntryPath(folder.Path, record);
        entry.InLost = folder.Lost;
        entry.Orphan = folder.MadeUp;
        const std::string saved =
            folder.Saved + TakeName(taken, SavedName(DiskName(record).c_str()));
        if (!each(entry, saved)) return;
        if (!IsDirectory(record)) continue;
        const uint32_t id = record.EntryID;
        if (visited.insert(id).second) {
          below.push_back({id, entry.Path, saved + "/",
                           static_cast<uint8_t>(folder.Lost || record.Lost),
                           static_cast<uint32_t>(nodes.size()), record.Lost});
          nodes.push_back({id, folder.Node});
          continue;
        }
        ++Loops;
        // As extract saves them: a folder that is the root where the save
        // starts at the root is the root met again, not a folder inside
        // itself.
        uint8_t ancestor = 0;
        for (uint32_t n = folder.Node; n != kNoNode && !ancestor; n = nodes[n].Parent)
          ancestor = nodes[n].Id == id && !(start.IsRoot && n == 0);
        if (ancestor) ++SelfLoops;
        if (!TellLoops) continue;
        if (ancestor)
          BatchError(entry.Path + ": the folder lies inside itself: its entries are listed once");
        else
          BatchWarning(entry.Path + ": a folder met before: its entries are listed once");
      }
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(*it);
  }
}

void CRecordWalk::CountImpossible(const tagNWDIRENTRY& record, const tagNWENTRYFIELDS& fields) {
  const uint32_t modified = (static_cast<uint32_t>(record.DateStamp) << 16) | record.TimeStamp;
  // Accessed is a date only, so it is moved into the high half, where the other stamps keep
  // theirs, with a zero time.
  for (uint32_t stamp : {modified, fields.Created, fields.Archived, fields.DeletedAt,
                         static_cast<uint32_t>(fields.Accessed) << 16})
    Impossible += StampImpossible(stamp);
}

void CRecordWalk::ReportImpossible() {
  if (Impossible)
    BatchWarning(std::to_string(Impossible) +
                 " date(s) or time(s) out of range were left out (shown as not recorded)");
}

void CRecordWalk::Progress(uint64_t bytes) {
  ++Files;
  Bytes += bytes;
  // The totals grow even without a terminal; the line is redrawn at every 64th file only.
  if (!Terminal || Files % 64 != 0) return;
  std::fprintf(stderr, "\r\033[Knwrecover: %llu files, %llu bytes read",
               static_cast<unsigned long long>(Files), static_cast<unsigned long long>(Bytes));
  std::fflush(stderr);
}

void CRecordWalk::EndProgress() {
  if (Terminal) std::fprintf(stderr, "\r\033[K");
}
