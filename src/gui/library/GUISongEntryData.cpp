/*
 * Draws a song's row or tile in the library and keeps its song, entry and shared pictures alive
 * while it exists. Both tile shapes go through one routine that places the fields, and cells pass
 * through DrawCell, which paints the status icon, colour dot and cover itself and leaves the rest
 * to the base class. The icons and dot bitmaps are shared by all rows under one lock and last as
 * long as the row count is above zero. Each row must therefore be counted once when it is made and
 * once when it is destroyed.
 */
#include "gui/library/GUISongEntryData.h"

#include "core/Lock.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIImage.h"
#include "gui/LibraryMetrics.h"
#include "gui/SkinImages.h"
#include "library/EntryDataTable.h"
#include "media/SongInfo.h"
#include "metadata/AlbumArtManager.h"
#include "platform/GdiBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// The icons every song row shares, in the order of their slots.
constexpr const char16_t* kSharedImageNames[] = {
    u"iTunesIcon.png",         u"iTunesMissing.png",  u"iTunesCorrupt.png",
    u"iTunesVideoIcon.png",    u"iTunesVideoLinkIcon.png", u"iTunesVideoLinkMissingIcon.png",
    u"iMissing.png",           u"iCorrupt.png",       u"iLocked.png",
    u"iVideo.png",             u"iVideoLink.png",     u"iVideoLinkMissing.png",
    u"iunsupported.png",       u"iBeatgridLocked.png", u"gLibrary_DefaultArt.png"};
constexpr size_t kSharedImageCount = std::size(kSharedImageNames);
constexpr int32_t kDotSize = 16;
// A tile's field labels: as they are, on one line, centred in their box's height.
constexpr uint32_t kLabelTextFormat = 0x0824;

// A bitmap the colour dot is painted in, and the dot and background colours it holds (none at first).
struct DotBitmap {
    std::unique_ptr<CGUIBitmap> bitmap;
    // This start value can match no real key: a key holds a 24-bit dot colour above a 24-bit
    // background, so its top byte is zero.
    uint64_t painted = UINT64_MAX;
};

// What all song rows share: the icons, the count of rows and the two bitmaps the colour dot is painted
// in. Rows next to each other have different backgrounds and mostly one dot colour, so each bitmap
// keeps what it was painted with and a row that wants the same dot on the same band copies it as it is.
struct SharedRowImages {
    // Guards everything below, including the pixels and the icons' tint, so drawing code holds it
    // until its copy to the screen is done.
    CLock lock;
    CGUIImage* images[kSharedImageCount] = {};
    int32_t rowCount = 0;
    DotBitmap dots[2];
    size_t lastDot = 0;
};

SharedRowImages& Shared() {
    static SharedRowImages shared;
    return shared;
}

// Compares the text of the names, not their addresses, and gives null for a name outside the
// table. The caller holds the shared lock, as DrawStatusCell does.
CGUIImage* SharedImageNamed(const char16_t* name) {
    for (size_t i = 0; i < kSharedImageCount; ++i)
        if (std::u16string_view(kSharedImageNames[i]) == name) return Shared().images[i];
    return nullptr;
}

// Returns the caller's buffer so that the conversion can stand inside a call. Two colours in one
// call need two buffers, as in DrawTile.
const uint8_t* Rgb(uint32_t colour, uint8_t* bytes) {
    ColorToRgbBytes(colour, bytes);
    return bytes;
}

// Tells only that a link is stored; VideoLinkFound tells whether it led to a file path. The two
// together choose between the link icon and its missing form.
bool HasVideoLink(CSongInfo* song) {
    const char16_t* path = song->GetFieldText(kFieldVideoRelativePath);
    return path && *path;
}

bool VideoLinkFound(CSongInfo* song) {
    const char16_t* found = song->GetFieldText(kFieldVideoPath);
    return found && *found;
}

// The stored value of an integer or floating field as a number; 0 when absent.
double StoredNumber(CEntry* entry, int32_t id) {
    const void* data = entry->GetFieldData(id);
    if (!data) return 0.0;
    switch (GetEntryFieldType(id)) {
        case kEntryTypeInt32: {
            // The bytes are copied rather than read through a cast pointer, so the stored data
            // needs no particular alignment.
            int32_t value = 0;
            std::memcpy(&value, data, sizeof value);
            return value;
        }
        case kEntryTypeFloat: {
            float value = 0;
            std::memcpy(&value, data, sizeof value);
            return value;
        }
        case kEntryTypeDouble: {
            double value = 0;
            std::memcpy(&value, data, sizeof value);
            return value;
        }
        default:
            // Data of another type counts as not zero, so a caller testing for 0 treats it as a
            // present value.
            return 1.0;
    }
}

bool IsTileTitleField(int32_t fieldId) { return fieldId == kFieldTitle || fieldId == kFieldArtist; }

}  // namespace

// The first match wins, so the order is the priority: a song that is both unsupported and missing
// shows as unsupported, and a locked grid hides every state below it. The names returned must also
// stand in the shared table, or DrawStatusCell finds no picture. Null means the cell has no icon.
const char16_t* GetSongStatusImageName(CSongInfo* song) {
    if (!song) return nullptr;
    if (song->IsUnsupported()) return u"iunsupported.png";
    if (song->IsGridLocked()) return u"iBeatgridLocked.png";
    if (song->IsFromITunes()) {
        if (song->IsCorrupt()) return u"iTunesCorrupt.png";
        if (song->IsMissing()) return u"iTunesMissing.png";
        if (song->IsVideoFile()) return u"iTunesVideoIcon.png";
        if (HasVideoLink(song)) return VideoLinkFound(song) ? u"iTunesVideoLinkIcon.png" : u"iTunesVideoLinkMissingIcon.png";
        return u"iTunesIcon.png";
    }
    if (song->IsCorrupt()) return u"iCorrupt.png";
    if (song->IsMissing()) return u"iMissing.png";
    if (song->IsVideoFile()) return u"iVideo.png";
    if (HasVideoLink(song)) return VideoLinkFound(song) ? u"iVideoLink.png" : u"iVideoLinkMissing.png";
    if (song->IsReadOnly()) return u"iLocked.png";
    return nullptr;
}

// Darkens the track colour by 0x66 in each channel. 0xFF8040 becomes 0x991A00: 0xFF gives 0x99,
// 0x80 gives 0x1A, and 0x40 would fall below zero and is held at 0.
uint32_t GetColourDotColour(uint32_t trackColour) {
    // Each channel on its own: a channel below 0x66 stays black rather than borrowing from the next.
    uint32_t dot = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t channel = int32_t((trackColour >> shift) & 0xFF) - 0x66;
        dot |= uint32_t(std::max(channel, 0)) << shift;
    }
    return dot;
}

// Takes the three things the destructor gives back: a reference to the entry, one to the song and
// one count on the shared images. A row without an entry still takes the count.
CGUISongEntryData::CGUISongEntryData(CEntry* entry, CGUIEntryDataTable* table) : CGUIEntryData(entry, table) {
    if (CEntry* shown = GetEntry()) {
        shown->AddRef();
        mSong = shown->GetSongInfo();
        if (mSong) mSong->AddRef();
    }
    HoldSharedImages(1);
}

// Takes no references and no count, yet the destructor gives all of them back. Whoever uses this
// constructor must already hold one reference to the entry and one to the song for the row, and
// must have counted the row through HoldSharedImages.
CGUISongEntryData::CGUISongEntryData(CEntry* entry, CSongInfo* song, CGUIEntryDataTable* table, HeldReferences)
    : CGUIEntryData(entry, table), mSong(song) {}

// Counts a whole batch with one locking: for 500 new rows the count rises by 500 and the pictures
// are acquired at most once. A batch of none returns early, so it cannot load pictures that no row
// would release.
void CGUISongEntryData::HoldSharedImages(size_t rows) {
    if (rows == 0) return;
    SharedRowImages& shared = Shared();
    CLockGuard guard(shared.lock);
    // The rows hold the images together, by their count: the first takes a reference to each and
    // the last lets go of them, so that many rows arriving at once take none each.
    const bool first = shared.rowCount == 0;
    shared.rowCount += static_cast<int32_t>(rows);
    if (!first) return;
    const uint32_t tint = GetThemeColor(kRGBSongUnselectedBG);
    for (size_t i = 0; i < kSharedImageCount; ++i)
        CGUIImage::AcquireSharedImage(&shared.images[i], shared.images[i] ? nullptr : FindSkinImage(kSharedImageNames[i]),
                                      tint, nullptr);
    // Assigning a fresh DotBitmap also resets its painted key, so a new bitmap is not mistaken for
    // one that already holds a dot.
    for (DotBitmap& dot : shared.dots) dot = {std::make_unique<CGUIBitmap>(CBigRect(0, kDotSize, 0, kDotSize))};
}

CGUISongEntryData::~CGUISongEntryData() {
    SharedRowImages& shared = Shared();
    {
        CLockGuard guard(shared.lock);
        // The last row lets go of the pictures while still holding the lock, so a row arriving at
        // the same moment sees either the old set or a count of zero. The lock ends with this
        // block, before the song and the entry are released.
        if (--shared.rowCount == 0) {
            for (CGUIImage*& image : shared.images)
                if (image) image->Release();
            for (DotBitmap& dot : shared.dots) dot = {};
        }
    }
    // The entry goes last: releasing it may detach it from this row.
    CEntry* entry = GetEntry();
    if (mSong) mSong->Release();
    mSong = nullptr;
    if (entry) {
        // Another row may have become the entry's view by now, so the link is cleared only if it
        // still points here. It has to happen before the release, after which the entry may be
        // gone.
        if (entry->GetAttachedView() == this) entry->SetAttachedView(nullptr);
        ForgetEntry();
        entry->Release();
    }
}

void CGUISongEntryData::DrawRowUnstriped(int32_t x, int32_t y, const CBigRect& tile,
                                         const std::vector<CEntryDataColumn*>& columns, bool focused) {
    SelectFont(kLibraryTextFont);
    const auto* songEntry = dynamic_cast<CSongEntry*>(GetEntry());
    DrawCells(x, y, tile, columns, GetBackgroundColor(focused, false, false), GetTextColor(focused), focused,
              songEntry && songEntry->mFromSubList);
}

// The rounded BPM is only a way of showing the tempo, so editing its column opens the exact BPM
// field. Every other column edits itself.
int32_t CGUISongEntryData::GetEditFieldForColumn(int32_t fieldId) {
    return fieldId == kFieldBpmRounded ? kFieldBpm : fieldId;
}

// Missing comes before played, and played before the ordinary colours. A missing song therefore
// keeps its colour even when selected, and focus matters only to selected rows.
uint32_t CGUISongEntryData::GetTextColor(bool focused) {
    if (mSong && mSong->IsMissing()) return GetThemeColor(kRGBMissingText);
    if (mSong && mSong->mPlayed) {
        if (!mSelected) return GetThemeColor(kRGBRecentlyPlayedText);
        return GetThemeColor(focused ? kRGBRecentlyPlayedSelectedText : kRGBNonFocusRecentlyPlayedSelectedText);
    }
    return CGUIEntryData::GetTextColor(focused);
}

// Follows the same order as GetTextColor but with the label colours, so a tile's labels and values
// change state together.
uint32_t CGUISongEntryData::GetLabelColor(bool focused) {
    if (mSong && mSong->IsMissing()) return GetThemeColor(kRGBSongLabelMissingText);
    if (mSong && mSong->mPlayed) {
        if (!mSelected) return GetThemeColor(kRGBSongLabelRecentlyPlayedText);
        return GetThemeColor(focused ? kRGBSongLabelRecentlyPlayedSelectedText
                                     : kRGBSongLabelNonFocusRecentlyPlayedSelectedText);
    }
    if (!mSelected) return GetThemeColor(kRGBSongLabelUnselectedText);
    return GetThemeColor(focused ? kRGBSongLabelFocusSelectedText : kRGBSongLabelNonfocusSelectedText);
}

// For the status, dot and cover cells the base is called with its text off, then the picture is
// laid over what it drew. The base call has to come first or it would cover the picture.
void CGUISongEntryData::DrawCell(int32_t fieldId, int32_t x, int32_t y, int32_t width, int32_t height,
                                 const uint32_t* background, uint32_t textColor, bool focused, bool flag,
                                 bool drawText, bool notFirst) {
    // A null background means the row's own colour. The pictures need the actual value, because
    // they are blended with it.
    const uint32_t band = background ? *background : GetBackgroundColor(focused, flag, false);
    switch (fieldId) {
        case kFieldBpmRounded:
            // A rounded tempo of 0 means there is none to show, so the cell is left blank instead
            // of reading 0.
            if (!GetEntry() || StoredNumber(GetEntry(), kFieldBpmRounded) == 0.0) drawText = false;
            break;
        case kFieldStatus:
            CGUIEntryData::DrawCell(fieldId, x, y, width, height, background, textColor, focused, flag, false, notFirst);
            DrawStatusCell(x, y, width, height, band);
            return;
        case kFieldColour:
            CGUIEntryData::DrawCell(fieldId, x, y, width, height, background, textColor, focused, flag, false, notFirst);
            DrawColourDotCell(x, y, width, height, band);
            return;
        case kFieldArt:
            // Covers come from the cover cache; one not cached yet is queued and the cell stays
            // empty until it is.
            CGUIEntryData::DrawCell(fieldId, x, y, width, height, background, textColor, focused, flag, false, notFirst);
            // This rectangle takes left, top, right, bottom, whereas CBigRect takes top, bottom,
            // left, right; mixing up the two orders still compiles.
            if (gAlbumArtManager && mSong && gCurrentDC && width > 0 && height > 0)
                gAlbumArtManager->DrawCover(mSong, *gCurrentDC, platform::Rect{x, y, x + width, y + height});
            return;
        default:
            break;
    }
    CGUIEntryData::DrawCell(fieldId, x, y, width, height, background, textColor, focused, flag, drawText, notFirst);
}

void CGUISongEntryData::DrawStatusCell(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t background) {
    const int32_t f = gLibraryText.fontSize;
    const CBigRect cell(y, y + height, x, x + width);
    FillRectRgb(CBigRect(y, y + std::min(f - 1, height), x, x + width), background);
    if (!GetEntry()) return;
    const char16_t* name = GetSongStatusImageName(mSong);
    if (!name) return;
    // Held until the icon has been copied out. The image is shared, and a row with another
    // background could otherwise change its tint between the tinting and the copy.
    CLockGuard guard(Shared().lock);
    CGUIImage* image = SharedImageNamed(name);
    if (!image) return;
    // The icon is laid over the row's own band so that it sits on the row opaquely.
    image->SetTintColor(background);
    CGUIBitmap* bitmap = image->GetBitmap();
    if (!bitmap) return;
    const int32_t left = x + 2;
    // Centres the icon in the height: a 16 pixel icon in a 20 pixel cell starts 2 pixels down. A
    // taller icon starts above the cell and is cut by the intersection below.
    const int32_t top = y + (height - bitmap->Height()) / 2;
    CBigRect icon(top, top + bitmap->Height(), left, left + bitmap->Width());
    if (IntersectRects(icon, cell, icon)) bitmap->BlitRect(left, top, icon);
}

void CGUISongEntryData::DrawColourDotCell(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t background) {
    const CBigRect cell(y, y + height, x, x + width);
    const int32_t top = y + height / 2 - kDotSize / 2;
    CBigRect band(top, y + height / 2, x + 1, x + width);
    if (IntersectRects(band, cell, band)) FillRectRgb(band, background);
    CEntry* entry = GetEntry();
    if (!entry) return;
    // A song without a stored colour counts as white, which GetColourDotColour turns into the grey
    // 0x999999.
    uint32_t trackColour = 0xFFFFFF;
    if (const void* data = entry->GetFieldData(kFieldColour)) std::memcpy(&trackColour, data, sizeof trackColour);
    const uint32_t dot = GetColourDotColour(trackColour & 0xFFFFFF);

    SharedRowImages& shared = Shared();
    CLockGuard guard(shared.lock);
    // One number stands for both colours, the dot in the upper half and the background in the
    // lower, so a single comparison tells whether a bitmap can be reused.
    const uint64_t wanted = uint64_t(dot) << 32 | (background & 0xFFFFFF);
    // Looks for a bitmap already painted this way and otherwise overwrites the one not used last.
    // With lastDot at 0, a light row paints bitmap 1 and the dark row after it bitmap 0; from then
    // on alternating rows with the same dot find theirs ready.
    size_t which = shared.dots[0].painted == wanted ? 0 : shared.dots[1].painted == wanted ? 1 : 1 - shared.lastDot;
    shared.lastDot = which;
    CGUIBitmap* bitmap = shared.dots[which].bitmap.get();
    if (!bitmap || !bitmap->mPixels) return;
    CBigRect shown(top, top + kDotSize, x + 1, x + 1 + kDotSize);
    if (shared.dots[which].painted == wanted) {
        if (IntersectRects(shown, cell, shown)) bitmap->BlitRect(x + 1, top, shown);
        return;
    }
    shared.dots[which].painted = wanted;
    // A disc of radius 3.125 pixels, its rim blended into the background over the next 0.75 pixel.
    const double centre = kDotSize / 2.0;
    for (int32_t py = 0; py < kDotSize; ++py) {
        for (int32_t px = 0; px < kDotSize; ++px) {
            // Measured from the middle of the pixel to the centre of the bitmap. That centre falls
            // between pixels 7 and 8, so the disc is symmetric.
            const double dx = px + 0.5 - centre;
            const double dy = py + 0.5 - centre;
            const double d = std::sqrt(dx * dx + dy * dy);
            uint32_t colour = background;
            if (d <= 3.125) {
                colour = dot;
            } else if (d < 3.875) {
                // The weight of the background, in 65536ths. At px 10 and py 10 both distances are
                // 2.5, the squared distance 12.5 is floored to 12, and its root less 3 is about
                // 0.46: the pixel takes some 46 percent background and 54 percent dot.
                const double q = std::floor(dx * dx + dy * dy);
                const uint32_t w = uint32_t(std::clamp(std::sqrt(q) - 3.0, 0.0, 1.0) * 65536.0);
                colour = 0;
                // Each channel is mixed on its own, and since the two weights add up to 65536 the
                // result stays within 8 bits and cannot spill into the next channel.
                for (int shift = 0; shift <= 16; shift += 8) {
                    const uint32_t b = (background >> shift) & 0xFF;
                    const uint32_t c = (dot >> shift) & 0xFF;
                    colour |= ((b * w + c * (65536 - w)) >> 16) << shift;
                }
            }
            // The stride is counted in pixels here, not bytes. The top byte is set so that each
            // pixel is opaque.
            bitmap->mPixels[size_t(py) * size_t(bitmap->mStride) + size_t(px)] = 0xFF000000 | colour;
        }
    }
    if (IntersectRects(shown, cell, shown)) bitmap->BlitRect(x + 1, top, shown);
}

void CGUISongEntryData::DrawWideTile(int32_t x, int32_t y, const std::vector<CEntryDataColumn*>& columns, bool focused,
                                     const EntryTileLayout& layout) {
    DrawTile(x, y, columns, focused, layout, false);
}

void CGUISongEntryData::DrawTallTile(int32_t x, int32_t y, const std::vector<CEntryDataColumn*>& columns, bool focused,
                                     const EntryTileLayout& layout) {
    DrawTile(x, y, columns, focused, layout, true);
}

// Paints in layers: the background first, then cover, fields and icons, and the border last.
// Positions in the layout are relative to the tile, so x and y are added to each.
void CGUISongEntryData::DrawTile(int32_t x, int32_t y, const std::vector<CEntryDataColumn*>& columns, bool focused,
                                 const EntryTileLayout& layout, bool tall) {
    const int32_t f = gLibraryText.fontSize;
    const int32_t mode = tall ? 3 : 2;
    const uint32_t background = GetBackgroundColor(focused, false, false);
    const uint32_t textColor = GetTextColor(focused);
    const uint32_t divider = GetThemeColor(kRGBTextDividingLine);
    const int32_t tileWidth = layout.tile.right - layout.tile.left;
    const int32_t tileHeight = layout.tile.bottom - layout.tile.top;
    FillRectRgb(CBigRect(y, y + tileHeight, x, x + tileWidth), background);

    // The cover, framed at its sides (all round in a tall tile).
    const int32_t artLeft = x + layout.art.left + 4;
    const int32_t artTop = y + layout.art.top + 4;
    // The frame sits 4 pixels inside the art box on either side, hence the 8. The cover starts one
    // pixel further in to leave the divider lines visible, and a side of 2 or less would leave it
    // no width.
    const int32_t side = layout.art.right - layout.art.left - 8;
    if (side > 2) {
        DrawCell(kFieldArt, artLeft + 1, artTop + 1, side - 2, side, nullptr, textColor, focused, false, false, false);
        DrawLineRgb(artLeft, artTop, artLeft, artTop + side - 1, divider);
        DrawLineRgb(artLeft + side - 1, artTop, artLeft + side - 1, artTop + side - 1, divider);
        if (tall) {
            DrawLineRgb(artLeft, artTop, artLeft + side - 1, artTop, divider);
            DrawLineRgb(artLeft, artTop + side - 1, artLeft + side - 1, artTop + side - 1, divider);
        }
    }

    // The title and the artist in bold.
    SelectFont(kLibraryTitleFont);
    for (CEntryDataColumn* column : columns) {
        if (!IsTileTitleField(column->mFieldId)) continue;
        CBigRect cell;
        if (!GetEntryCellRect(*column, mode, 0, 0, layout, cell)) continue;
        DrawCell(column->mFieldId, x + cell.left, y + cell.top, cell.right - cell.left, cell.bottom - cell.top,
                 &background, textColor, focused, false, true, false);
    }

    // The other chosen fields, each after its label.
    SelectFont(kLibraryTextFont);
    uint8_t labelRgb[3];
    uint8_t backgroundRgb[3];
    int32_t line = 0;
    for (CEntryDataColumn* column : columns) {
        if (!column->mUserColumn || IsTileTitleField(column->mFieldId)) continue;
        CBigRect cell;
        // The line is counted even if the field gets no rectangle, so the fields after it still
        // move on to the next line.
        if (!GetEntryCellRect(*column, mode, line++, 0, layout, cell)) continue;
        cell = CBigRect(y + cell.top, y + cell.bottom, x + cell.left, x + cell.right);
        if (const char16_t* title = GetEntryFieldDisplayName(column->mFieldId); title && *title) {
            const std::u16string label = std::u16string(title) + u":";
            // The label gets its text width plus 2 pixels but never more than the cell. The value
            // starts where the label ends, and when the label fills the cell the value is not
            // drawn at all.
            const int32_t labelWidth = std::min(GetTextWidth(label.c_str()) + 2, cell.right - cell.left);
            CBigRect box(cell.top, cell.bottom, cell.left, cell.left + labelWidth);
            SetTextColors(Rgb(GetLabelColor(focused), labelRgb), Rgb(background, backgroundRgb));
            DrawTextInRect(label.c_str(), &box, kLabelTextFormat);
            cell.left += labelWidth;
        }
        if (cell.right > cell.left)
            DrawCell(column->mFieldId, cell.left, cell.top, cell.right - cell.left, f, &background, textColor, focused,
                     false, true, false);
    }

    // The fixed columns stacked in the icon area, the last one on top.
    if (layout.iconArea.right > layout.iconArea.left) {
        int32_t top = y + layout.iconArea.top;
        for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
            CEntryDataColumn* column = *it;
            // User columns were drawn above and the cover has its own box, so only the remaining
            // fixed columns are stacked here.
            if (column->mUserColumn || column->mFieldId == kFieldArt) continue;
            const bool number = column->mFieldId == kFieldRowNumber;
            // The row number keeps its column's width and gets no background, which makes DrawCell
            // work out the row's colour itself. The others span the whole icon area.
            const int32_t width = number ? column->mWidth : layout.iconArea.right - layout.iconArea.left;
            DrawCell(column->mFieldId, x + layout.iconArea.left, top, width, f, number ? nullptr : &background,
                     textColor, focused, false, true, false);
            top += f;
        }
    }

    // The border comes last, so cells reaching the edge of the tile cannot paint over it. The
    // lines lie on the last pixel inside the tile, hence the 1 taken off.
    DrawLineRgb(x, y, x, y + tileHeight - 1, divider);
    DrawLineRgb(x + tileWidth - 1, y, x + tileWidth - 1, y + tileHeight - 1, divider);
    DrawLineRgb(x, y, x + tileWidth - 1, y, divider);
    DrawLineRgb(x, y + tileHeight - 1, x + tileWidth - 1, y + tileHeight - 1, divider);
}
