/*
 * Opens disk images and attaches them as BIOS drives, one by one or as a list. An image is
 * recognised first, then opened by its kind's own function, wrapped in a mapfile layer if one was
 * given, and handed to the BIOS layer, which yields the drive number. Zero means failure
 * throughout, so a drive number is never 0.
 */
#include "platform/disk_sources.h"

#include <sys/stat.h>

#include <memory>

#include "platform/bios_disk.h"
#include "platform/disk_kinds.h"

namespace {

// Compares device and inode, so links and other spellings of a path match; a path that cannot be
// examined matches nothing.
uint8_t SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

uint8_t ParseMapfileOption(const std::string& value, tagMapfileOption& option,
                           std::string& errorText) {
  // The first '=' splits: "a=b=c" gives image "a" and mapfile "b=c", so an image path holding '='
  // cannot be named here.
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

uint8_t BiosAttachDisk(const std::string& path, const std::string& mapfile, uint8_t writable,
                       std::string& errorText) {
  const tagDiskKind* kind = RecognizeDisk(path, errorText);
  if (!kind) return 0;
  if (kind->ReadOnly && writable) {
    errorText = "'" + path + "' is " + kind->What + ", which is never written: open it without " +
                "--writable";
    return 0;
  }
  // Read before the image is opened, so an unreadable mapfile fails early.
  std::vector<tagSectorRun> finished;
  if (!mapfile.empty() && !ReadRescueMap(mapfile, finished, errorText)) return 0;
  std::unique_ptr<DiskSource> source;
  if (!kind->Open(path, writable, source, errorText)) return 0;
  if (!mapfile.empty()) {
    source = AddMapfileLayer(std::move(source), std::move(finished));
    if (!source) {
      errorText = "out of memory";
      return 0;
    }
  }
  std::string why;
  uint8_t drive = BiosAttachSource(std::move(source), why);
  if (!drive) errorText = "cannot attach '" + path + "': " + why;
  return drive;
}

uint8_t BiosAttachDisks(const std::vector<std::string>& images,
                        const std::vector<tagMapfileOption>& mapfiles, uint8_t writable,
                        std::string& errorText) {
  // Earlier drives go first, even if a check below then fails.
  BiosDetachAll();
  std::vector<std::string> mapfileOf(images.size());
  for (const tagMapfileOption& m : mapfiles) {
    size_t found = images.size();
    // Exact spelling wins over file identity: with images "a" and "b", a link to "a", a mapfile
    // for "b" goes to "b".
    for (size_t i = 0; i < images.size() && found == images.size(); ++i)
      if (images[i] == m.Image) found = i;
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
  for (size_t i = 0; i < images.size(); ++i) {
    if (!BiosAttachDisk(images[i], mapfileOf[i], writable, errorText)) {
      // All or none: one failure also detaches the images already attached.
      BiosDetachAll();
      return 0;
    }
  }
  return 1;
}
