/*
 * Turns image paths, with optional mapfiles, into disk sources, and hands them to the BIOS drive
 * layer or back to the caller. Mapfiles are first paired with images by index, then each image
 * goes through one shared opening routine that picks its kind, reads its mapfile and lays that
 * over the source. RAID members take the same route, read-only, before being joined into one set.
 * Functions return 0 on failure with errorText set, and the attaching of a whole list or set
 * starts by detaching the drives already there.
 */
#include "platform/disk_sources.h"

#include <sys/stat.h>

#include <memory>

#include "platform/bios_disk.h"
#include "platform/disk_kinds.h"
#include "platform/raid_set.h"

namespace {

// Inode numbers are unique only within a device, so both must agree. stat follows symbolic links,
// so a link matches its target; a path that cannot be examined matches nothing.
uint8_t SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

uint8_t ParseMapfileOption(const std::string& value, tagMapfileOption& option,
                           std::string& errorText) {
  // The first '=' divides the value: "a.img=b=c" gives image "a.img" and mapfile "b=c", so an
  // image path holding '=' cannot be named here. Both sides must be non-empty, and option is left
  // untouched on failure.
  size_t eq = value.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
    errorText = "--mapfile takes IMAGE=MAPFILE, not '" + value + "'";
    return 0;
  }
  option.Image = value.substr(0, eq);
  option.Mapfile = value.substr(eq + 1);
  return 1;
}

uint8_t DiskSourceKind(const std::string& path, std::string& errorText) {
  const tagDiskKind* kind = RecognizeDisk(path, errorText);
  return kind ? kind->Kind : 0;
}

namespace {

// The source of one disk: its kind chosen from the path, the mapfile (empty:
// none) read first and laid over it.
uint8_t OpenDisk(const std::string& path, const std::string& mapfile, uint8_t writable,
                 std::unique_ptr<DiskSource>& source, std::string& errorText) {
  const tagDiskKind* kind = RecognizeDisk(path, errorText);
  if (!kind) return 0;
  // Refused before the mapfile is read or the kind's Open is called.
  if (kind->ReadOnly && writable) {
    errorText = "'" + path + "' is " + kind->What + ", which is never written: open it without " +
                "--writable";
    return 0;
  }
  std::vector<tagSectorRun> finished;
  if (!mapfile.empty() && !ReadRescueMap(mapfile, finished, errorText)) return 0;
  if (!kind->Open(path, writable, source, errorText)) return 0;
  if (!mapfile.empty()) {
    // The layer takes over the source, so a null result leaves nothing to fall back on.
    source = AddMapfileLayer(std::move(source), std::move(finished));
    if (!source) {
      errorText = "out of memory";
      return 0;
    }
  }
  return 1;
}

// The mapfile named for each image (matched by the path as typed, else by
// being the same file; "" for none). A mapfile for no image, or two for
// one, is refused: 0 with errorText.
uint8_t MapfilesOf(const std::vector<std::string>& images,
                   const std::vector<tagMapfileOption>& mapfiles,
                   std::vector<std::string>& mapfileOf, std::string& errorText) {
  // One slot per image, so callers can index it alongside their list; an empty slot means no
  // mapfile.
  mapfileOf.assign(images.size(), "");
  for (const tagMapfileOption& m : mapfiles) {
    size_t found = images.size();
    for (size_t i = 0; i < images.size() && found == images.size(); ++i)
      if (images[i] == m.Image) found = i;
    // Runs only when no path matched as typed. With images "a.img" and "link" (a link to it), a
    // mapfile for "link" goes to the second image; testing file identity first would give it to
    // the first.
    for (size_t i = 0; i < images.size() && found == images.size(); ++i)
      if (SameFile(images[i], m.Image)) found = i;
    if (found == images.size()) {
      errorText = "--mapfile names '" + m.Image + "', which is not one of the images";
      return 0;
    }
    if (!mapfileOf[found].empty()) {
      errorText = "two mapfiles for '" + images[found] + "'";
      return 0;
    }
    mapfileOf[found] = m.Mapfile;
  }
  return 1;
}

}  // namespace

uint8_t BiosAttachDisk(const std::string& path, const std::string& mapfile, uint8_t writable,
                       std::string& errorText) {
  std::unique_ptr<DiskSource> source;
  if (!OpenDisk(path, mapfile, writable, source, errorText)) return 0;
  std::string why;
  // The drive number doubles as the result, 0 meaning failure.
  uint8_t drive = BiosAttachSource(std::move(source), why);
  if (!drive) errorText = "cannot attach '" + path + "': " + why;
  return drive;
}

uint8_t BiosAttachDisks(const std::vector<std::string>& images,
                        const std::vector<tagMapfileOption>& mapfiles, uint8_t writable,
                        std::string& errorText) {
  BiosDetachAll();
  std::vector<std::string> mapfileOf;
  if (!MapfilesOf(images, mapfiles, mapfileOf, errorText)) return 0;
  for (size_t i = 0; i < images.size(); ++i) {
    if (!BiosAttachDisk(images[i], mapfileOf[i], writable, errorText)) {
      // Drives attached earlier in the loop go too, so a failure leaves no partial list.
      BiosDetachAll();
      return 0;
    }
  }
  return 1;
}

uint8_t OpenDiskSources(const std::vector<std::string>& images,
                        const std::vector<tagMapfileOption>& mapfiles,
                        std::vector<std::unique_ptr<DiskSource>>& sources, std::string& errorText) {
  sources.clear();
  std::vector<std::string> mapfileOf;
  if (!MapfilesOf(images, mapfiles, mapfileOf, errorText)) return 0;
  for (size_t i = 0; i < images.size(); ++i) {
    std::unique_ptr<DiskSource> source;
    // Opened read-only, without touching the attached drives.
    if (!OpenDisk(images[i], mapfileOf[i], 0, source, errorText)) {
      sources.clear();
      return 0;
    }
    sources.push_back(std::move(source));
  }
  return 1;
}

uint8_t BiosAttachRaid(const tagRaidGeometry& geometry, const std::vector<std::string>& members,
                       const std::vector<tagMapfileOption>& mapfiles,
                       std::vector<std::string>& warnings, std::string& errorText) {
  BiosDetachAll();
  std::vector<std::string> mapfileOf;
  if (!MapfilesOf(members, mapfiles, mapfileOf, errorText)) return 0;
  std::vector<tagRaidMemberSource> sources(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    sources[i].Name = members[i];
    if (members[i] == kRaidMissingMember) {
      if (!mapfileOf[i].empty()) {
        errorText = "--mapfile names the missing member";
        return 0;
      }
      // A missing member keeps its place in the list with a null Source, so the members after it
      // keep their positions.
      continue;
    }
    if (!OpenDisk(members[i], mapfileOf[i], 0, sources[i].Source, errorText)) return 0;
  }
  std::unique_ptr<DiskSource> set;
  if (!OpenRaidSet(geometry, std::move(sources), set, warnings, errorText)) return 0;
  std::string why;
  if (!BiosAttachSource(std::move(set), why)) {
    errorText = "cannot attach the RAID set: " + why;
    return 0;
  }
  return 1;
}
