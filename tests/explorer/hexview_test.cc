#include "explorer/hexview.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netware/fat.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "support/headless.h"
#include "support/nw_disks.h"
#include "ui/paint.h"

namespace {

// The screen as it stood when the key script ran dry (the Esc that ends
// the viewer): what the user saw before leaving.
std::string g_rows[kScreenRows + 1];
uint8_t g_attrs[kScreenRows + 1][kScreenCols + 1];
void CaptureScreen() {
  for (int r = 1; r <= kScreenRows; ++r) {
    g_rows[r] = Row(r);
    for (int c = 1; c <= kScreenCols; ++c) g_attrs[r][c] = ScreenAttr(r, c);
  }
}
// Columns a..b of the captured row r.
std::string Seen(int r, int a = 1, int b = kScreenCols) {
  return g_rows[r].substr(a - 1, b - a + 1);
}

void PushKeys(const std::vector<uint16_t>& keys) {
  for (uint16_t k : keys) KeyboardPush(k);
}

std::vector<uint8_t> Sector() {
  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>('A' + i % 26);
  return data;
}

const uint16_t kEscOnly[] = {kKeyEsc, 0};

// DisplayAsHex on one sector until the script runs dry; the cursor after.
int16_t Dump(const std::vector<uint8_t>& data, int16_t cursor, const std::vector<uint16_t>& keys) {
  ResetHeadless();
  PushKeys(keys);
  KeyboardSetDryHandler(CaptureScreen);
  uint8_t key = 0;
  DisplayAsHex(5, 1, 0x30, 0xF0, 0x70, key, data.data(), static_cast<int16_t>(data.size()), cursor,
               kEscOnly, 0, 15, 20);
  EXPECT_EQ(key, kKeyEsc);
  return cursor;
}

TEST(PushRowTest, FormatsOffsetBytesAndTheGapAfterTheEighth) {
  const uint8_t bytes[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                             0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0xFE, 0xFF};
  char line[kHexLineLength + 1];
  PushRow(bytes, line, 16, 0x1F0);
  EXPECT_STREQ(line, "000001F0: 00 01 02 03 04 05 06 07 - 08 09 0A 0B 0C 0D FE FF ");
  EXPECT_EQ(std::string(line).size(), kHexLineLength);
  PushRow(bytes, line, 3, 0xABCDEF12);
  EXPECT_STREQ(line, "ABCDEF12: 00 01 02 ");
}

TEST(DisplayAsHexTest, FirstViewAndCtrlEnd) {
  const std::vector<uint8_t> data = Sector();
  EXPECT_EQ(Dump(data, 0, {}), 0);
  EXPECT_EQ(Seen(5, 1, 10), "00000000: ");
  EXPECT_EQ(Seen(19, 1, 10), "000000E0: ");
  EXPECT_EQ(Seen(5, 11, 36), "41 42 43 44 45 46 47 48 - ");
  EXPECT_EQ(Seen(5, 63, 78), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(g_attrs[5][11], 0xF0);  // the cursor byte, hex and character
  EXPECT_EQ(g_attrs[5][63], 0xF0);
  EXPECT_EQ(g_attrs[5][14], 0x30);
  EXPECT_EQ(Seen(20, 1, 29), "Offset 0         (0x00000000)");
  EXPECT_EQ(Seen(5, 80, 80), "\xB0");
  EXPECT_EQ(Seen(19, 80, 80), "\x1F");

  EXPECT_EQ(Dump(data, 0, {kKeyCtrlEnd}), 511);
  EXPECT_EQ(Seen(5, 1, 10), "00000110: ");
  EXPECT_EQ(Seen(19, 1, 10), "000001F0: ");
  EXPECT_EQ(Seen(5, 80, 80), "\x1E");
  EXPECT_EQ(Seen(19, 80, 80), "\xB0");  // nothing below the view
  EXPECT_EQ(g_attrs[19][58], 0xF0);
  EXPECT_EQ(Seen(20, 1, 29), "Offset 511       (0x000001FF)");
}

TEST(DisplayAsHexTest, CursorMovesStopAtTheEdges) {
  struct Case {
    int16_t from;
    uint16_t key;
    int16_t to;
  };
  const Case cases[] = {
      {511, kKeyRight, 511},  {0, kKeyLeft, 0},   {5, kKeyUp, 0},     {500, kKeyDown, 511},
      {20, kKeyUp, 4},        {20, kKeyDown, 36}, {17, kKeyLeft, 16}, {17, kKeyRight, 18},
      {300, kKeyCtrlHome, 0}, {3, kKeyHome, 3},   {3, kKeyPgDn, 3},   {900, kKeyEsc, 511},
  };
  const std::vector<uint8_t> data = Sector();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " key " << std::hex << c.key);
    EXPECT_EQ(Dump(data, c.from, {c.key}), c.to);
  }
}

// The cursor's line on the bottom row: Down scrolls the view by one line
// and leaves the cursor on the last byte.
TEST(DisplayAsHexTest, DownFromTheBottomRowScrolls) {
  const std::vector<uint8_t> data = Sector();
  EXPECT_EQ(Dump(data, 0x1EF, {}), 0x1EF);
  EXPECT_EQ(Seen(5, 1, 10), "00000100: ");
  EXPECT_EQ(g_attrs[19][58], 0xF0);
  EXPECT_EQ(Dump(data, 0x1EF, {kKeyDown}), 0x1FF);
  EXPECT_EQ(Seen(5, 1, 10), "00000110: ");
  EXPECT_EQ(Seen(18, 1, 10), "000001E0: ");
  EXPECT_EQ(Seen(19, 1, 10), "000001F0: ");
  EXPECT_EQ(Seen(19, 11, 16), "43 44 ");  // the bytes from 0x1F0
  EXPECT_EQ(g_attrs[19][58], 0xF0);
  EXPECT_EQ(g_attrs[18][58], 0x30);  // the old cursor cell is plain again
  EXPECT_EQ(Seen(19, 80, 80), "\xB0");

  // And back up past the top row: the view scrolls down again.
  std::vector<uint16_t> keys(15, kKeyUp);
  EXPECT_EQ(Dump(data, 0x1FF, keys), 0x10F);
  EXPECT_EQ(Seen(5, 1, 10), "00000100: ");
  EXPECT_EQ(Seen(6, 1, 10), "00000110: ");
  EXPECT_EQ(g_attrs[5][58], 0xF0);
}

// Less data than a view: a short last line, no down arrow, the cursor held
// to the data; no data at all: an empty view that still answers its keys.
TEST(DisplayAsHexTest, ShortAndEmptyData) {
  std::vector<uint8_t> data = Sector();
  data.resize(20);
  EXPECT_EQ(Dump(data, 100, {}), 19);
  EXPECT_EQ(Seen(6, 1, 30), "00000010: 51 52 53 54         ");
  EXPECT_EQ(Seen(6, 63, 70), "QRST    ");
  EXPECT_EQ(Seen(7, 1, 79), std::string(79, ' '));
  EXPECT_EQ(Seen(19, 80, 80), "\xB0");
  EXPECT_EQ(g_attrs[6][20], 0xF0);

  data.clear();
  EXPECT_EQ(Dump(data, 7, {kKeyDown, kKeyCtrlEnd, kKeyRight}), 0);
  for (int r = 5; r <= 19; ++r) EXPECT_EQ(Seen(r, 1, 79), std::string(79, ' ')) << r;
  EXPECT_EQ(Seen(20, 1, 29), "Offset 0         (0x00000000)");
}

// --------------------------------------------------------------- the viewer

constexpr uint32_t kPieceBytes = 1100;  // three sectors of a sub-allocated piece
constexpr uint32_t kFileBytes = 2 * 4096 + kPieceBytes;

// Byte 0 of file sector s is 0xA0 + s, the others letters.
std::vector<uint8_t> FileData() {
  std::vector<uint8_t> data(kFileBytes);
  for (uint32_t i = 0; i < kFileBytes; ++i)
    data[i] = static_cast<uint8_t>(i % 512 == 0 ? 0xA0 + i / 512 : 'a' + i % 26);
  return data;
}

class HexViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tagNwImageSpec spec;
    spec.Disks.resize(1);
    tagNwVolumeSpec v;
    v.Name = "SYS";
    v.Segments = {{0, 300}};
    v.Root = {NwFile("REPORT.DAT", FileData()), NwFile("EMPTY.TXT", {})};
    spec.Volumes.push_back(v);
    ASSERT_TRUE(disks.Build(spec));
    ASSERT_TRUE(disks.Discover());
    ASSERT_EQ(disks.Volumes.size(), 1u);
    NwDisks::Open(*disks.Volumes[0]);
    for (const tagNWDIRENTRY& r : LoadedRecords(*disks.Volumes[0])) {
      if (std::string(r.Name) == "REPORT.DAT") report = r;
      if (std::string(r.Name) == "EMPTY.TXT") empty = r;
    }
    for (const tagNwManifestEntry& e : disks.Images.Volumes[0].Entries)
      if (e.Name == "REPORT.DAT") manifest = e;
    ASSERT_EQ(manifest.Blocks.size(), 2u);
    ASSERT_EQ(PieceSectors(manifest.Piece), 3);
  }

  // The viewer on entry after keys; the screen is put back afterwards.
  void View(const tagNWDIRENTRY& entry, const std::vector<uint16_t>& keys) {
    ResetHeadless();
    for (int r = 1; r <= kScreenRows; ++r) clrwin(r, 1, r, 80, 0x1F, '.');
    const std::string before = Snapshot();
    PushKeys(keys);
    KeyboardSetDryHandler(CaptureScreen);
    HandleFileDisplay(disks.Volumes[0].get(), entry);
    EXPECT_EQ(Snapshot(), before);
  }
  std::string Status(uint32_t block, int sector) {
    char text[40];
    std::snprintf(text, sizeof text, "Block No. 0x%08X Sector No. %4d", block, sector);
    return text;
  }

  NwDisks disks;
  tagNWDIRENTRY report, empty;
  tagNwManifestEntry manifest;
};

TEST_F(HexViewerTest, PagesAcrossBlocksAndIntoTheSubAllocatedPiece) {
  struct Case {
    int pgDn, pgUp;
    uint32_t block;  // index into the chain: 0, 1, or 2 for the piece
    int sector;
    uint8_t firstByte;  // 0xA0 + the file's sector
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0xA0},  {7, 0, 0, 7, 0xA7},  {8, 0, 1, 0, 0xA8},
      {16, 0, 2, 0, 0xB0}, {18, 0, 2, 2, 0xB2}, {25, 0, 2, 2, 0xB2},  // the last sector holds
      {16, 1, 1, 7, 0xAF},  // PgUp from the piece: the last sector of the block before
      {8, 1, 0, 7, 0xA7},  {0, 3, 0, 0, 0xA0},
  };
  const uint32_t chain[3] = {manifest.Blocks[0], manifest.Blocks[1], manifest.Piece};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pgDn << " PgDn, " << c.pgUp << " PgUp");
    std::vector<uint16_t> keys(c.pgDn, kKeyPgDn);
    keys.insert(keys.end(), c.pgUp, kKeyPgUp);
    View(report, keys);
    EXPECT_EQ(Seen(4, 35, 44), "REPORT.DAT");
    EXPECT_EQ(Seen(20, 30, 65), Status(chain[c.block], c.sector));
    char first[3];
    std::snprintf(first, sizeof first, "%02X", c.firstByte);
    EXPECT_EQ(Seen(5, 11, 12), first);
  }
}

// The byte cursor keeps its offset in the next sector; Enter reads the
// same sector again.
TEST_F(HexViewerTest, TheCursorKeepsItsOffsetAcrossPages) {
  View(report, {kKeyDown, kKeyRight, kKeyRight, kKeyPgDn, kKeyEnter});
  EXPECT_EQ(Seen(20, 1, 29), "Offset 18        (0x00000012)");
  EXPECT_EQ(Seen(20, 30, 65), Status(manifest.Blocks[0], 1));
  EXPECT_EQ(g_attrs[6][17], 0xF0);
  EXPECT_EQ(Seen(6, 17, 18), "6B");  // byte 512 + 18 of the file: 'k'
}

TEST_F(HexViewerTest, AFileWithoutDataShowsAnEmptyView) {
  const uint32_t first = empty.FirstBlock;  // a packed member: read as a value
  ASSERT_EQ(first, kNoData);
  View(empty, {kKeyPgDn, kKeyPgUp, kKeyEnter, kKeyDown});
  EXPECT_EQ(Seen(4, 35, 43), "EMPTY.TXT");
  EXPECT_EQ(Seen(20, 30, 51), "The file holds no data");
  for (int r = 5; r <= 19; ++r) EXPECT_EQ(Seen(r, 1, 79), std::string(79, ' ')) << r;
}

// An unreadable sector: "Read Error", then the sector as "??" bytes with
// the status line saying so, wherever the cursor goes; paging goes on.
TEST_F(HexViewerTest, AnUnreadableSectorShowsNoData) {
  uint8_t disk = 0;
  uint64_t absolute = 0;
  ASSERT_TRUE(LocateNwSector(disks.Images, 0, manifest.Blocks[0], 1, disk, absolute));
  BiosAddUnreadable(static_cast<uint8_t>(0x80 + disk), absolute, 1);
  View(report, {kKeyPgDn, kKeyEnter, kKeyRight, kKeyCtrlEnd});  // the Enter closes the error box
  char status[64];
  std::snprintf(status, sizeof status, "Block No. 0x%08X Sector 1 Could Not Be Read",
                manifest.Blocks[0]);
  EXPECT_EQ(Seen(20, 30, 29 + static_cast<int>(std::strlen(status))), status);
  EXPECT_EQ(Seen(20, 1, 29), "Offset 511       (0x000001FF)");
  for (int r = 5; r <= 19; ++r) {
    EXPECT_EQ(Seen(r, 11, 59), "?? ?? ?? ?? ?? ?? ?? ?? - ?? ?? ?? ?? ?? ?? ?? ??") << r;
    EXPECT_EQ(Seen(r, 63, 78), std::string(16, '?')) << r;
  }
  EXPECT_EQ(g_attrs[19][58], 0xF0);  // the cursor on the last byte, still "??"

  View(report, {kKeyPgDn, kKeyEnter, kKeyPgDn});
  EXPECT_EQ(Seen(5, 11, 12), "A2");
  EXPECT_EQ(Seen(20, 30, 65), Status(manifest.Blocks[0], 2));
}

}  // namespace
