// The rows of the history panel: a period of the play history (kind 3), one session (kind 2) and one
// played track of a session (kind 1). Each shows one object of the history model: it says which of
// the object's fields a column shows, draws the open/closed triangle of periods and sessions, turns a
// click on the triangle into a collapse or expand of the model object (whose messages then make the
// panel add or remove the child rows), and colours tracks by whether they were played.
//
// The triangles are shared by every row of a kind: the first row makes them, the last one to go lets
// go of them.
//
// GUI thread only.
#pragma once

#include "gui/library/GUIEntryData.h"

#include <cstdint>

class CGUIImage;
class CGUISongReviewManager;
class CSongReviewEntry;
class CSongReviewPeriod;
class CSongReviewSession;

// The triangle box at the left of a name cell, and the room the cell's text leaves for it.
inline constexpr int32_t kReviewTriangleBox = 16;

class CGUISongReviewRow : public CGUITreeEntryData {
public:
    enum Kind : int32_t { kEntryRow = 1, kSessionRow = 2, kPeriodRow = 3 };

    CGUISongReviewRow(CEntry* entry, CGUISongReviewManager* panel, Kind kind);
    Kind GetKind() const { return mKind; }
    // Their cells show other fields than their columns' (and measure on the GUI thread).
    bool MeasuresCellsByEntryField() const override { return false; }

protected:
    // The base draws the cell's band without text or divider, then the triangle of the state and the
    // text after it.
    void DrawNameCell(int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t* background,
                      uint32_t textColor, bool collapsed, const char16_t* text, CGUIImage* const* triangles);
    // Whether a press at this offset into a name cell hits the triangle.
    static bool OnTriangle(int32_t x) { return x >= 0 && x <= kReviewTriangleBox; }

private:
    Kind mKind;
};

class CGUISongReviewSession : public CGUISongReviewRow {
public:
    CGUISongReviewSession(CSongReviewSession* session, CGUISongReviewManager* panel);
    ~CGUISongReviewSession() override;

    CSongReviewSession* GetSession() const;

    int32_t GetTotalHeight() override;
    // A press on the name cell's triangle opens or closes the session.
    bool OnCellClick(int32_t fieldId, int32_t x, int32_t y, uint16_t modifiers) override;
    // Only while the history exists.
    void SetSelected(bool selected) override;
    int32_t GetCellContentWidth(int32_t fieldId) override;
    int32_t GetFieldForColumn(int32_t fieldId) override;
    bool IsCollapsed() override;
    void SetCollapsed(bool collapsed) override;
    // The history removes the session with its tracks (its messages remove the rows).
    bool DeleteItem() override;
    int32_t GetCellIndent(int32_t fieldId) override;
    void DrawCell(int32_t fieldId, int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t* background,
                  uint32_t textColor, bool focused, bool flag, bool drawText, bool notFirst) override;

    // The shared triangles (collapsed, expanded) while a session row lives; for tests.
    static CGUIImage* const* SharedTriangles();
};

class CGUISongReviewPeriod : public CGUISongReviewRow {
public:
    CGUISongReviewPeriod(CSongReviewPeriod* period, CGUISongReviewManager* panel);
    ~CGUISongReviewPeriod() override;

    CSongReviewPeriod* GetPeriod() const;

    int32_t GetTotalHeight() override;
    bool OnCellClick(int32_t fieldId, int32_t x, int32_t y, uint16_t modifiers) override;
    int32_t GetCellContentWidth(int32_t fieldId) override;
    int32_t GetFieldForColumn(int32_t fieldId) override;
    bool IsCollapsed() override;
    void SetCollapsed(bool collapsed) override;
    // One band across the table: no dividers, the name in the "period" column only.
    void DrawCells(int32_t x, int32_t y, const CBigRect& tile, const std::vector<CEntryDataColumn*>& columns,
                   uint32_t background, uint32_t textColor, bool focused, bool flag) override;
    void DrawCell(int32_t fieldId, int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t* background,
                  uint32_t textColor, bool focused, bool flag, bool drawText, bool notFirst) override;
};

class CGUISongReviewEntry : public CGUISongReviewRow {
public:
    CGUISongReviewEntry(CSongReviewEntry* entry, CGUISongReviewManager* panel);

    CSongReviewEntry* GetReviewEntry() const;
    // Played: the played flag (field 50) is set.
    bool IsPlayed();

    // Hidden while the history hides tracks that were not played.
    bool IsVisible() override;
    int32_t GetCellContentWidth(int32_t fieldId) override;
    int32_t GetFieldForColumn(int32_t fieldId) override;
    // The history removes the track from its session (its message removes the row).
    bool DeleteItem() override;
    // The selection colours; a recently played track in its own colour; a track not played dimmed by
    // a third.
    uint32_t GetTextColor(bool focused) override;
    void DrawCell(int32_t fieldId, int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t* background,
                  uint32_t textColor, bool focused, bool flag, bool drawText, bool notFirst) override;
};

// A 0xRRGGBB colour with each channel less a third of itself: the text of a track not played.
uint32_t DimReviewTextColor(uint32_t rgb);
