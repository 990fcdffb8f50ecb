// Opening a volume from the volume list: the FAT and directory copies are
// compared (the user picks one when they differ) and loaded, the lost
// entries gathered, and the explorer runs on the volume.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "app/main_screen.h"
#include "explorer/explorer.h"
#include "netware/volume.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "ui/dialog.h"
#include "ui/msgbox.h"
#include "ui/paint.h"
#include "ui/pushbutton.h"
#include "ui/radiobutton.h"
#include "util/heap.h"

namespace {

// Progress texts and the Esc prompt sit on separate rows, so each can be written and erased
// without touching the other.
constexpr uint8_t kMessageRow = 22;
constexpr uint8_t kMessageCol = 10;
constexpr uint8_t kEscRow = 24;
constexpr uint8_t kEscCol = 25;
constexpr uint8_t kAttrMessage = 0x9F;
constexpr uint8_t kAttrButtons = 0x4F;
constexpr uint8_t kQuestionRow = 8;
constexpr uint8_t kQuestionCol = 21;
// Lies outside the positions 0 and 1 that GetSelection returns for the two copies, so a cancel
// cannot be taken for a choice.
constexpr uint8_t kCancelled = 0xFF;

constexpr char kPressEsc[] = "Press Esc to Exit";
constexpr char kBlanks[] = "                          ";  // 26: longer than any message

void Message(uint8_t row, uint8_t col, const char* text) {
  writestrng(static_cast<int8_t>(row), static_cast<int8_t>(col), kAttrMessage, text,
             static_cast<int16_t>(std::strlen(text)));
}

// Erases by writing as many blanks as text has characters, so it needs the same position and text
// that Message was given. The text may not exceed the 26 characters of kBlanks; "Creating Tree
// Structure..." uses all 26.
void Blank(uint8_t row, uint8_t col, const char* text) {
  writestrng(static_cast<int8_t>(row), static_cast<int8_t>(col), kAttrMessage, kBlanks,
             static_cast<int16_t>(std::strlen(text)));
}

void Step(const char* text) {
  Message(kMessageRow, kMessageCol, text);
}

void EndStep(const char* text) {
  Blank(kMessageRow, kMessageCol, text);
}

}  // namespace

// Asks which of two copies to use and returns the chosen position, 0 for "Copy 1" and 1 for "Copy
// 2", or kCancelled. It runs its own key loop and puts the covered screen area back before it
// returns.
uint8_t GetSelection(uint8_t row, uint8_t column, const char* text, uint8_t attribute,
                     const char* reason) {
  if (text == nullptr) text = "";
  if (reason == nullptr) reason = "";
  // Sized by the longer text plus 2, and at least 22. "Your Fat Copies Mismatch" has 24
  // characters, so with a shorter reason w is 26, and from column 21 the right edge is column 47.
  int w = static_cast<int>(std::max(std::strlen(text), std::strlen(reason))) + 2;
  if (w < 22) w = 22;
  if (w > kScreenCols - 1) w = kScreenCols - 1;
  const int left = column, top = row, right = column + w, bottom = row + 9;
  // Both edges belong to the box and each cell takes two bytes, character and attribute: with w =
  // 26 that is 27 * 10 * 2 = 540 bytes. If the allocation fails the question is still asked, but
  // the area is not restored.
  CHeapPtr<uint8_t> saved =
      HeapAllocOwned<uint8_t>(static_cast<size_t>(right - left + 1) * (bottom - top + 1) * 2, 1);
  if (saved && !gettext(static_cast<int16_t>(left), static_cast<int16_t>(top),
                        static_cast<int16_t>(right), static_cast<int16_t>(bottom), saved.get())) {
    // A buffer that was not filled must not be painted back at the end.
    saved.reset();
  }
  clrwin(static_cast<uint8_t>(top), static_cast<uint8_t>(left), static_cast<uint8_t>(bottom),
         static_cast<uint8_t>(right), attribute, ' ');
  box(static_cast<int8_t>(top), static_cast<int8_t>(left), static_cast<int8_t>(bottom),
      static_cast<int8_t>(right), attribute, 2, 0);
  writestrng(static_cast<int8_t>(row + 1), static_cast<int8_t>(column + 1), attribute, text,
             static_cast<int16_t>(std::strlen(text)));
  // Why they differ, under the question; cut to the box.
  const int reasonLength = std::min(static_cast<int>(std::strlen(reason)), w - 1);
  // Centres the 19 characters: with w = 26 the offset is 3.
  writestrng(static_cast<int8_t>(row + 2), static_cast<int8_t>(column + (w - 19) / 2), attribute,
             "Which Copy to Use ?", 19);
  writestrng(static_cast<int8_t>(row + 3), static_cast<int8_t>(column + 1), attribute, reason,
             static_cast<int16_t>(reasonLength));

  const char* const labels[] = {"Copy 1", "Copy 2"};
  RadioButton copies(static_cast<int8_t>(row + 4), static_cast<int8_t>(column + 2), labels, 2,
                     attribute, 0, nullptr, 0, 0, 0, 0);
  copies.ShowButtons();
  // The pair spans 18 columns, two buttons 8 wide with a gap of 2. With w = 26 and column 21 they
  // start at columns 25 and 35.
  const int buttonCol = column + (w - 18) / 2;
  PushButton buttons[2] = {
      PushButton(static_cast<int8_t>(row + 7), static_cast<int8_t>(buttonCol), 8, "  Ok  ",
                 kAttrButtons),
      PushButton(static_cast<int8_t>(row + 7), static_cast<int8_t>(buttonCol + 10), 8, "Cancel",
                 kAttrButtons)};
  buttons[0].ShowButton();
  buttons[1].ShowButton();

  uint8_t focus = 0;
  // Stays in force unless a copy is accepted, so Esc and both ways of pressing Cancel need no
  // assignment of their own.
  uint8_t result = kCancelled;
  for (;;) {
    buttons[focus].ActivateButton(1);
    const uint16_t key = ReadKeyCode();
    // Deactivated before the key is handled, because Tab or a click may change focus and the old
    // button would otherwise stay active.
    buttons[focus].ActivateButton(0);
    if (key == kKeyEsc) break;
    if (key == kKeyEnter) {
      buttons[focus].OnEnter();
      // Only button 0, Ok, takes the radio position.
      if (focus == 0) result = static_cast<uint8_t>(copies.ReturnPosition());
      break;
    }
    if (key == kKeyTab) focus ^= 1;
    // The argument gives the direction, 1 for up and 0 for down.
    if (key == kKeyUp) copies.Increase(1);
    if (key == kKeyDown) copies.Increase(0);
    // A click on a copy chooses it (a double click also takes it); a
    // click on a button presses it.
    const tagMouseEvent& e = KeyboardLastMouse();
    // The key is tested along with the event because the last mouse event is still there after an
    // ordinary key. Tab, Up and Down also end here and go back to waiting.
    if (key != kKeyMouse || (e.Kind != kMousePress && e.Kind != kMouseDouble)) continue;
    const int8_t option = copies.OptionAt(e.Row, e.Col);
    if (option >= 0) {
      copies.Choose(option);
      if (e.Kind != kMouseDouble) continue;
      buttons[0].OnEnter();
      // A double click answers at once with the copy under it, whichever button has the focus.
      result = static_cast<uint8_t>(option);
      break;
    }
    if (buttons[0].Contains(e.Row, e.Col) || buttons[1].Contains(e.Row, e.Col)) {
      focus = buttons[0].Contains(e.Row, e.Col) ? 0 : 1;
      buttons[focus].OnEnter();
      if (focus == 0) result = static_cast<uint8_t>(copies.ReturnPosition());
      break;
    }
  }
  // Every way out of the loop is a break, so the restore is never skipped.
  if (saved) {
    puttext(static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
            static_cast<int16_t>(bottom), saved.get());
  }
  return result;
}

void CMainScreen::SelectVolume(int8_t index) {
  if (NoOfVolumes == 0 || !VolumesDialog || !Volumes) return;
  if (VolumesDialog->GetCurrentView() != 0 && VolumesDialog->GetCurrentButton() == 1) return;
  // The list's selection always names a volume; anything else is refused.
  if (index < 0 || index >= NoOfVolumes) return;
  Volumes[index].CleanUp();
  // The list is hidden while the volume uses the screen. DisplayVolumeContents reports its own
  // failures and returns nothing, so the list comes back after a cancel or an error too.
  VolumesDialog->Hide();
  DisplayVolumeContents(index);
  VolumesDialog->Show();
}

// Works in a fixed order: FAT copies compared and one loaded, then the same for the directory,
// then lost entries, then the explorer. Cancelling either question ends the opening.
void CMainScreen::DisplayVolumeContents(int8_t index) {
  if (NoOfVolumes == 0 || !Volumes || index < 0 || index >= NoOfVolumes) return;
  CNetWareVolume& volume = Volumes[index];
  // Missing segments only bring up a message; the opening goes on with those found.
  if (volume.GetNoOfSegments() < volume.GetNoOfSegmentsExpected()) {
    char text[96];
    std::snprintf(text, sizeof text, "Volume %.15s: %u Of Its %u Segments Found",
                  volume.GetVolumeInfoPtr()->VolumeName, volume.GetNoOfSegments(),
                  volume.GetNoOfSegmentsExpected());
    ErrorBox(text);
  }

  // Equal copies load copy 2; differing ones the copy the user picks.
  Step("Analyzing Fat Copies...");
  Message(kEscRow, kEscCol, kPressEsc);
  uint8_t choice = volume.CompareFats();
  Blank(kEscRow, kEscCol, kPressEsc);
  EndStep("Analyzing Fat Copies...");
  // Here 0 means that the copies differ. After GetSelection 0 means the first copy, so choice must
  // not be tested for 0 again.
  if (choice == 0) {
    choice = GetSelection(kQuestionRow, kQuestionCol, "Your Fat Copies Mismatch", kAttrQuestion,
                          volume.GetCompareReason().c_str());
    if (choice == kCancelled) return;
  }
  Step("Loading Fat...");
  volume.LoadFat(static_cast<int8_t>(choice));
  EndStep("Loading Fat...");

  Step("Analyzing Dir Copies...");
  Message(kEscRow, kEscCol, kPressEsc);
  choice = volume.CompareDirs();
  EndStep("Analyzing Dir Copies...");
  Blank(kEscRow, kEscCol, kPressEsc);
  if (choice == 0) {
    choice = GetSelection(kQuestionRow, kQuestionCol, "Your Dir Copies Mismatch", kAttrQuestion,
                          volume.GetCompareReason().c_str());
    // The FAT is already loaded at this point and is not undone here; SelectVolume calls CleanUp
    // on the volume before it is opened again.
    if (choice == kCancelled) return;
  }
  Step("Loading Dir...");
  // The table comes from the node of the copy loaded (the other copy's
  // sectors where that cannot be read), as the batch commands take it.
  volume.FillSubAllocationTable(static_cast<int8_t>(choice));
  volume.LoadDir(static_cast<int8_t>(choice), 0);
  EndStep("Loading Dir...");

  Step("Searching Lost Entries...");
  Message(kEscRow, kEscCol, kPressEsc);
  volume.FindHangingDirEntries(1);
  Blank(kEscRow, kEscCol, kPressEsc);
  EndStep("Searching Lost Entries...");

  Step("Creating Tree Structure...");
  // Owned by this function, so the explorer is destroyed on return, before SelectVolume shows the
  // list again.
  const std::unique_ptr<CExplorerDisplay> explorer(HeapNew<CExplorerDisplay>());
  if (!explorer) {
    EndStep("Creating Tree Structure...");
    ErrorBox("Out Of Memory");
    return;
  }
  const uint8_t created = explorer->Create(&volume);
  // The step text is erased before Run or the error box takes the screen.
  EndStep("Creating Tree Structure...");
  if (created)
    explorer->Run();
  else
    ErrorBox("Out Of Memory");
}
