/*
 * Turns objects of the play history (periods, sessions, tracks) into table rows by mapping each
 * column to a model field, then measuring and drawing that field. Rows keep no copy of the model's
 * state: collapsed, played and text are read from the entry on each call. Clicks and deletes go to
 * the model object or the history, and no row is added or removed here. Constructors and
 * destructors of session and period rows must stay paired, since each pair takes and gives back
 * one use of the shared triangle images. Tracks have no triangle and draw their own text over the
 * base's band.
 */
#include "gui/library/GUISongReviewRows.h"

#include "core/Lock.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/GUIBitmap.h"
#include "gui/ColorManager.h"
#include "gui/GUIImage.h"
#include "gui/LibraryMetrics.h"
#include "gui/SkinImages.h"
#include "gui/library/GUISongReviewManager.h"
#include "library/EntryDataTable.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewManager.h"
#include "library/SongReviewPeriod.h"
#include "library/SongReviewSession.h"

#include <algorithm>
#include <string>

namespace {

// A pair of shared triangles (collapsed, expanded) with the lock their slots are taken under.
struct TrianglePair {
    CGUIImage* images[2] = {};
    CLock lock;
};

// Built on the first call and then shared by all session rows. Periods have a pair of their own,
// so the last session row can let go of its images while period rows still use theirs.
TrianglePair& SessionTriangles() {
    static TrianglePair pair;
    return pair;
}

TrianglePair& PeriodTriangles() {
    static TrianglePair pair;
    return pair;
}

// Runs once per row constructed, so every row holds its own use of both images. The skin is
// searched only while a slot is empty; later rows pass null and share the image already there.
void AcquireTriangles(TrianglePair& pair) {
    static constexpr const char16_t* kNames[2] = {u"triangle_collapsed.png", u"triangle_expanded.png"};
    CLockGuard guard(pair.lock);
    // Only a starting tint: DrawNameCell sets the tint again whenever it is given a background.
    const uint32_t tint = GetThemeColor(kRGBSongUnselectedBG);
    for (int i = 0; i < 2; ++i)
        CGUIImage::AcquireSharedImage(&pair.images[i], pair.images[i] ? nullptr : FindSkinImage(kNames[i]), tint, nullptr);
}

// Gives back the one use that the row's constructor took, under the same lock, so a row being
// built cannot fill a slot while it is being emptied.
void ReleaseTriangles(TrianglePair& pair) {
    CLockGuard guard(pair.lock);
    // Each release may empty its slot, so the pointers are taken first.
    CGUIImage* held[2] = {pair.images[0], pair.images[1]};
    for (CGUIImage* image : held)
        if (image) image->Release();
}

// Runs the change on the history under its table lock; false without a history.
template <typename Change>
bool ChangeHistory(Change change) {
    // The pointer is read once and tested before the lock is built, because the lock needs a
    // history to hold. True means that the change was run, not that it altered anything.
    CSongReviewManager* history = gSongReviewManager;
    if (!history) return false;
    CEntryDataTableLock lock(history);
    change(*history);
    return true;
}

// Field 0 stands for a column in which the row shows nothing, so it measures 0 without asking the
// entry. A missing entry measures 0 too.
int32_t TextWidth(CEntry* entry, int32_t field) { return entry && field != 0 ? entry->GetFieldTextWidth(field) : 0; }

}  // namespace

// Works on the three low bytes one at a time, so no channel borrows from its neighbour, and drops
// the top byte. The division rounds down: 0xC08040 has channels 192, 128 and 64, which lose 64, 42
// and 21 and give 0x80562B.
uint32_t DimReviewTextColor(uint32_t rgb) {
    uint32_t dimmed = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t channel = (rgb >> shift) & 0xFF;
        dimmed |= (channel - channel / 3) << shift;
    }
    return dimmed;
}

// --- Every history row -----------------------------------------------------------------------------

CGUISongReviewRow::CGUISongReviewRow(CEntry* entry, CGUISongReviewManager* panel, Kind kind)
    : CGUITreeEntryData(entry, panel), mKind(kind) {}

void CGUISongReviewRow::DrawNameCell(int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t* background,
                                     uint32_t textColor, bool collapsed, const char16_t* text,
                                     CGUIImage* const* triangles) {
    CGUIEntryData::DrawCell(0, x, y, width, height, background, textColor, false, false, false, false);
    if (CGUIImage* triangle = triangles[collapsed ? 0 : 1]) {
        // The image is shared by all rows of the kind, which may have different backgrounds, so
        // the tint is set right before each draw. Without a background it keeps the tint of the
        // last draw.
        if (background) triangle->SetTintColor(*background);
        if (CGUIBitmap* bitmap = triangle->GetBitmap()) {
            // Centres the 16 pixel box in the row, then the image in the box. With a row 20 high
            // and a 10 by 10 image, the box starts at y + 2 and the image is drawn at x + 4, y +
            // 5.
            const int32_t boxTop = y + (height - kReviewTriangleBox) / 2;
            // The image sits in the middle of its box.
            triangle->DrawAt(x + 1 + (kReviewTriangleBox - bitmap->Width()) / 2,
                             boxTop + (kReviewTriangleBox - bitmap->Height()) / 2);
        }
    }
    if (!text || !*text) return;
    uint8_t textRgb[3];
    ColorToRgbBytes(textColor, textRgb);
    SetTextColors(textRgb, nullptr);
    // The rectangle takes top, bottom, left, right. The text starts after the triangle box, the
    // same offset that GetCellContentWidth adds, so a column sized to its content has room for
    // both.
    DrawCellText(CBigRect(y, y + height, x + kReviewTriangleBox, x + width), text);
}

// --- Session rows ---------------------------------------------------------------------------------

CGUISongReviewSession::CGUISongReviewSession(CSongReviewSession* session, CGUISongReviewManager* panel)
    : CGUISongReviewRow(session, panel, kSessionRow) {
    AcquireTriangles(SessionTriangles());
}

CGUISongReviewSession::~CGUISongReviewSession() { ReleaseTriangles(SessionTriangles()); }

CGUIImage* const* CGUISongReviewSession::SharedTriangles() { return SessionTriangles().images; }

CSongReviewSession* CGUISongReviewSession::GetSession() const { return static_cast<CSongReviewSession*>(GetEntry()); }

// The row's own height plus one font size per track: with a row height of 20, a font size of 14
// and 5 tracks, 20 + 70 = 90. A row that is not visible takes no room at all.
int32_t CGUISongReviewSession::GetTotalHeight() {
    if (!IsVisible()) return 0;
    CSongReviewSession* session = GetSession();
    return mRowHeight + (session ? session->CountEntries() * gLibraryText.fontSize : 0);
}

bool CGUISongReviewSession::OnCellClick(int32_t fieldId, int32_t x, int32_t, uint16_t) {
    CSongReviewSession* session = GetSession();
    // The column is mapped first, so the title column counts as the name cell. False tells the
    // caller that the click was not used here.
    if (!session || GetFieldForColumn(fieldId) != kFieldSessionName || !OnTriangle(x)) return false;
    session->ToggleCollapsed();
    AskTableToRedraw();
    return true;
}

// Without a history the call is dropped whole, so clearing a selection has no effect then either.
void CGUISongReviewSession::SetSelected(bool selected) {
    if (gSongReviewManager) CGUIEntryData::SetSelected(selected);
}

int32_t CGUISongReviewSession::GetCellContentWidth(int32_t fieldId) {
    CSongReviewSession* session = GetSession();
    const int32_t field = GetFieldForColumn(fieldId);
    if (field == kFieldSessionName) return kReviewTriangleBox + TextWidth(session, field);
    if (field == kFieldSessionEnd) {
        const int32_t width = TextWidth(session, field);
        // A session still running says it can be ended there.
        return width > 0 ? width : GetTextWidth(u"click to end");
    }
    return TextWidth(session, field);
}

// Lets sessions share the columns made for tracks: the title column shows the session's name, the
// length column its length. Artist, album and tempo have no session counterpart and give 0, which
// measures as empty. Other ids pass through unchanged.
int32_t CGUISongReviewSession::GetFieldForColumn(int32_t fieldId) {
    switch (fieldId) {
        case kFieldTitle: return kFieldSessionName;
        case kFieldArtist:
        case kFieldAlbum:
        case kFieldBpmRounded: return 0;
        case kFieldLength: return kFieldSessionLength;
        case kFieldComment: return kFieldSessionComment;
        case kFieldStartPlayTime: return kFieldSessionStart;
        case kFieldEndPlayTime: return kFieldSessionEnd;
        default: return fieldId;
    }
}

// A row without a session, or a session without the flag, reads as open.
bool CGUISongReviewSession::IsCollapsed() {
    CSongReviewSession* session = GetSession();
    return session && GetEntryBool(session, kFieldSessionCollapsed, false);
}

void CGUISongReviewSession::SetCollapsed(bool collapsed) {
    CSongReviewSession* session = GetSession();
    // The session holds one use of its tracks while open: asking twice for the same state would
    // count it twice.
    if (session && collapsed != IsCollapsed()) session->SetCollapsed(collapsed);
}

bool CGUISongReviewSession::DeleteItem() {
    CSongReviewSession* session = GetSession();
    return ChangeHistory([session](CSongReviewManager& history) { history.RemoveSession(session); });
}

// Accepts the session's own name field as well as the title column that shows it, so callers may
// pass either id.
int32_t CGUISongReviewSession::GetCellIndent(int32_t fieldId) {
    return fieldId == kFieldSessionName || fieldId == kFieldTitle ? kReviewTriangleBox : 0;
}

void CGUISongReviewSession::DrawCell(int32_t fieldId, int32_t x, int32_t y, int32_t width, int32_t height,
                                     const uint32_t* background, uint32_t textColor, bool focused, bool flag,
                                     bool drawText, bool notFirst) {
    if (GetFieldForColumn(fieldId) != kFieldSessionName) {
        CGUIEntryData::DrawCell(fieldId, x, y, width, height, background, textColor, focused, flag, drawText, notFirst);
        return;
    }
    CSongReviewSession* session = GetSession();
    DrawNameCell(x, y, width, height, background, textColor, IsCollapsed(),
                 session ? session->GetFieldText(kFieldSessionName) : nullptr, SessionTriangles().images);
}

// --- Period rows ----------------------------------------------------------------------------------

CGUISongReviewPeriod::CGUISongReviewPeriod(CSongReviewPeriod* period, CGUISongReviewManager* panel)
    : CGUISongReviewRow(period, panel, kPeriodRow) {
    AcquireTriangles(PeriodTriangles());
}

CGUISongReviewPeriod::~CGUISongReviewPeriod() { ReleaseTriangles(PeriodTriangles()); }

CSongReviewPeriod* CGUISongReviewPeriod::GetPeriod() const { return static_cast<CSongReviewPeriod*>(GetEntry()); }

// Same sum as for a session, with one font size per session of the period: 20 + 3 * 14 = 62 for
// three sessions. Visibility is not asked here.
int32_t CGUISongReviewPeriod::GetTotalHeight() {
    CSongReviewPeriod* period = GetPeriod();
    return mRowHeight + (period ? period->GetSessions().Count() * gLibraryText.fontSize : 0);
}

bool CGUISongReviewPeriod::OnCellClick(int32_t fieldId, int32_t x, int32_t, uint16_t) {
    CSongReviewPeriod* period = GetPeriod();
    if (!period || fieldId != kFieldPeriod || !OnTriangle(x)) return false;
    period->ToggleCollapsed();
    AskTableToRedraw();
    return true;
}

int32_t CGUISongReviewPeriod::GetCellContentWidth(int32_t fieldId) {
    const int32_t field = GetFieldForColumn(fieldId);
    const int32_t width = TextWidth(GetPeriod(), field);
    return fieldId == kFieldPeriod ? kReviewTriangleBox + width : width;
}

// Every other column maps to 0, so only the period column has a content width.
int32_t CGUISongReviewPeriod::GetFieldForColumn(int32_t fieldId) { return fieldId == kFieldPeriod ? kFieldPeriod : 0; }

bool CGUISongReviewPeriod::IsCollapsed() {
    CSongReviewPeriod* period = GetPeriod();
    return period && period->IsCollapsed();
}

void CGUISongReviewPeriod::SetCollapsed(bool collapsed) {
    CSongReviewPeriod* period = GetPeriod();
    if (period && collapsed != period->IsCollapsed()) period->SetCollapsed(collapsed);
}

// Cells are laid side by side from x by column width: widths of 100 and 50 put the second cell at
// x + 100. Passing false for notFirst to each cell treats none of them as following another.
void CGUISongReviewPeriod::DrawCells(int32_t x, int32_t y, const CBigRect& tile,
                                     const std::vector<CEntryDataColumn*>& columns, uint32_t background,
                                     uint32_t textColor, bool focused, bool flag) {
    const int32_t height = tile.bottom - tile.top;
    for (CEntryDataColumn* column : columns) {
        DrawCell(column->mFieldId, x, y, column->mWidth, height, &background, textColor, focused, flag, true, false);
        x += column->mWidth;
    }
}

void CGUISongReviewPeriod::DrawCell(int32_t fieldId, int32_t x, int32_t y, int32_t width, int32_t height,
                                    const uint32_t* background, uint32_t textColor, bool, bool, bool, bool) {
    // The other columns only continue the band. With a null background the cell is left as it was.
    if (fieldId != kFieldPeriod) {
        if (background) FillRectRgb(CBigRect(y, y + height, x, x + width), *background);
        return;
    }
    CSongReviewPeriod* period = GetPeriod();
    // One pixel further, over the divider the next cell would draw.
    DrawNameCell(x, y, width + 1, height, background, textColor, IsCollapsed(),
                 period ? period->GetFieldText(kFieldPeriod) : nullptr, PeriodTriangles().images);
}

// --- Entry rows -----------------------------------------------------------------------------------

CGUISongReviewEntry::CGUISongReviewEntry(CSongReviewEntry* entry, CGUISongReviewManager* panel)
    : CGUISongReviewRow(entry, panel, kEntryRow) {}

CSongReviewEntry* CGUISongReviewEntry::GetReviewEntry() const { return static_cast<CSongReviewEntry*>(GetEntry()); }

// A missing entry or an unset flag counts as not played, so such a track is dimmed, and hidden
// when the history hides unplayed ones.
bool CGUISongReviewEntry::IsPlayed() { CEntry* entry = GetEntry();
    return entry && GetEntryBool(entry, kFieldReviewThreshold, false); }

bool CGUISongReviewEntry::IsVisible() {
    if (!gSongReviewManager || !gSongReviewManager->mHideUnplayed) return true;
    return IsPlayed();
}

int32_t CGUISongReviewEntry::GetCellContentWidth(int32_t fieldId) {
    CSongReviewEntry* entry = GetReviewEntry();
    if (!entry) return 0;
    // The deck column is measured from the display text, the same string that DrawCell puts on
    // screen, instead of the width kept for a stored field.
    if (fieldId == CSongReviewEntry::kDeckField) {
        const std::u16string text = entry->GetDisplayText(fieldId);
        return text.empty() ? 0 : GetTextWidth(text.c_str());
    }
    return entry->GetFieldTextWidth(GetFieldForColumn(fieldId));
}

int32_t CGUISongReviewEntry::GetFieldForColumn(int32_t fieldId) { return CSongReviewEntry::MapColumnField(fieldId); }

bool CGUISongReviewEntry::DeleteItem() {
    CSongReviewEntry* entry = GetReviewEntry();
    return ChangeHistory([entry](CSongReviewManager& history) { history.RemoveEntryFromHistory(entry); });
}

uint32_t CGUISongReviewEntry::GetTextColor(bool focused) {
    uint32_t color = CGUIEntryData::GetTextColor(focused);
    // Tested before the recent flag, so an unplayed track is dimmed even if it is marked as
    // recently played. The dimming starts from the base's colour and so follows the selection.
    if (!IsPlayed()) return DimReviewTextColor(color);
    CEntry* entry = GetEntry();
    const auto* recent = entry ? static_cast<const uint8_t*>(entry->GetFieldData(kFieldRecentlyPlayed)) : nullptr;
    // Replaces the base's colour entirely, also on a selected row. Only a stored value of exactly
    // 1 counts.
    if (recent && *recent == 1) color = GetThemeColor(kRGBRecentlyPlayedText);
    return color;
}

void CGUISongReviewEntry::DrawCell(int32_t fieldId, int32_t x, int32_t y, int32_t width, int32_t height,
                                   const uint32_t* background, uint32_t textColor, bool focused, bool flag,
                                   bool drawText, bool notFirst) {
    CSongReviewEntry* entry = GetReviewEntry();
    const std::u16string text = entry ? entry->GetDisplayText(GetFieldForColumn(fieldId)) : std::u16string();
    // The band and divider only: a tempo of 0 shows nothing rather than the stored "0".
    CGUIEntryData::DrawCell(fieldId, x, y, width, height, background, textColor, focused, flag, false, notFirst);
    // The band is already drawn at this point, so a cell with no text still shows its background.
    if (!drawText || text.empty()) return;
    uint8_t textRgb[3];
    ColorToRgbBytes(textColor, textRgb);
    SetTextColors(textRgb, nullptr);
    DrawCellText(CBigRect(y, y + height, x, x + width), text.c_str());
}
