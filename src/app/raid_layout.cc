// Tools, "Search RAID Layout": the disks given may be the members of a
// controller's RAID set; raid-scan's search over them, and the set made of
// them when the user takes the best candidate.
#include <string>
#include <vector>

#include "app/main_screen.h"
#include "platform/bios_disk.h"
#include "search/raid_scan.h"
#include "ui/msgbox.h"

void CMainScreen::SearchRaidLayout() {
  // Members read alone give no volume (a partition table on one of them
  // points past its end).
  if (NoOfHardDisks < kRaidScanMinMembers || NoOfHardDisks > kRaidScanMaxMembers ||
      NoOfVolumes != 0) {
    ErrorBox("Search RAID Layout Needs 2 To 8 Disks And No Volume Found");
    return;
  }
  std::vector<DiskSource*> images;
  for (uint8_t i = 0; i < NoOfHardDisks; ++i)
    images.push_back(BiosDriveSource(static_cast<uint8_t>(kFirstHardDisk + i)));
  std::vector<tagRaidCandidate> ranked;
  std::string errorText;
  if (!ScanRaidLayouts(images, 1, ranked, errorText) || ranked.empty() ||
      ranked[0].Score < kRaidNetWareScore) {
    ErrorBox("No RAID Layout Of A NetWare Set Found");
    return;
  }
  const tagRaidCandidate& best = ranked[0];
  std::string order = "Disks In Order:";
  for (int32_t m : best.Members) order += m < 0 ? std::string(" Missing") : " " + std::to_string(m);
  const std::string score =
      "Score " + std::to_string(best.Score) + ": " + RaidGeometryText(best.Geometry);
  const char* lines[] = {score.c_str(), order.c_str(), "Read The Disks As This RAID Set ?"};
  const char* buttons[] = {" Yes ", " No "};
  if (MsgBox(lines, buttons, 2, kAttrQuestion, 3, 50, "RAID Layout", kAlignCentre) != 0) return;
  std::vector<std::string> warnings;
  if (!BiosRegroupAsRaid(best.Geometry, best.Members, warnings, errorText)) {
    ErrorBox(errorText.c_str());
    return;
  }
  // The screen's disks again, from the one drive the set now is.
  if (!Create()) return;
  CreateVolumesFromPartitions();
  Show();
  if (NoOfVolumes == 0) ErrorBox(NoPartitionVolumesText());
}
