// CGUISongEntryData: the row of a track list, showing one song entry: the status icon, the colour dot,
// the album art cell, the played and missing text colours, and the wide and tall tiles of the tile
// modes. The icons are shared by every song row (made with the first row, freed with the last), as is
// the small bitmap the colour dot is painted into.
// GUI thread only.
#pragma once

#include "gui/library/GUIEntryData.h"

#include <cstddef>
#include <cstdint>

class CSongInfo;

// The compiled-in image the status cell of the song shows, or null for none: the first problem or
// property that holds, an unsupported file before everything else.
const char16_t* GetSongStatusImageName(CSongInfo* song);
// The colour of the dot of a track colour (0xRRGGBB): each channel 0x66 darker, held at 0.
uint32_t GetColourDotColour(uint32_t trackColour);

class CGUISongEntryData : public CGUIEntryData {
public:
    // Holds a reference to the entry and to its song while the row lives.
    CGUISongEntryData(CEntry* entry, CGUIEntryDataTable* table);
    // A row of many made at once: the caller takes for it a reference to the entry and one to the song
    // (the entry's GetSongInfo(), may be null), which the row keeps, and counts it among the rows that
    // hold the shared icons (HoldSharedImages) before it draws or goes, so that the row itself takes
    // no lock.
    struct HeldReferences {};
    CGUISongEntryData(CEntry* entry, CSongInfo* song, CGUIEntryDataTable* table, HeldReferences);
    // Counts rows about to be made with their references held among the holders of the icons every
    // song row shares (the first holder loads them); each such row lets go of its share as it goes.
    static void HoldSharedImages(size_t rows);
    ~CGUISongEntryData() override;

    // The row as an even row (every row of the list alike), with the entry's from-sub-list flag.
    void DrawRowUnstriped(int32_t x, int32_t y, const CBigRect& tile, const std::vector<CEntryDataColumn*>& columns,
                          bool focused);
    void DrawWideTile(int32_t x, int32_t y, const std::vector<CEntryDataColumn*>& columns, bool focused,
                      const EntryTileLayout& layout) override;
    void DrawTallTile(int32_t x, int32_t y, const std::vector<CEntryDataColumn*>& columns, bool focused,
                      const EntryTileLayout& layout) override;
    // The bpm column edits the exact bpm.
    int32_t GetEditFieldForColumn(int32_t fieldId) override;
    // Missing songs, then songs played this session, have colours of their own.
    uint32_t GetTextColor(bool focused) override;
    // The colour of a tile's field labels.
    uint32_t GetLabelColor(bool focused);
    // The status, colour dot and art cells; a bpm of 0 shows nothing.
    void DrawCell(int32_t fieldId, int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t* background,
                  uint32_t textColor, bool focused, bool flag, bool drawText, bool notFirst) override;

    CSongInfo* GetSong() const { return mSong; }

private:
    void DrawStatusCell(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t background);
    void DrawColourDotCell(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t background);
    // The title (and artist), the labelled fields and the fixed columns of a tile.
    void DrawTile(int32_t x, int32_t y, const std::vector<CEntryDataColumn*>& columns, bool focused,
                  const EntryTileLayout& layout, bool tall);

    CSongInfo* mSong = nullptr;
};
