// CGUIBrowsePanel: the library's browse columns, shown in the upper part of the library panel's right
// column while the "Browse Button" is on: genre, artist, album and bpm side by side, each the list of
// the distinct values of its field over the rows of the shown track list (BuildBrowseList: "All..."
// first, "???" last for rows without one). A value chosen in a column narrows the shown track list to
// the rows that have it, and the columns to its right to the values of those rows; "All..." lets
// every row through again. The lists follow the track list's rows and their values as they change,
// at most every kRefreshMs; a chosen value that is no longer listed becomes "All...".
//
// Each column is a list box (library font and row height) in a panel of its own with a vertical
// scroll bar, under a title band drawn as the tables' column headers are. GUI thread only.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIContainer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGUIListBox;
class CGUIListBoxScrollable;
class CGUISongContainer;

class CGUIBrowsePanel : public CGUIContainer, public CMessageReceiver {
public:
    static constexpr int32_t kColumnCount = 4;
    static constexpr uint32_t kRefreshMs = 250;

    CGUIBrowsePanel();
    ~CGUIBrowsePanel() override;
    CGUIBrowsePanel(const CGUIBrowsePanel&) = delete;
    CGUIBrowsePanel& operator=(const CGUIBrowsePanel&) = delete;

    // The track list the columns browse (null: none). Another list starts with "All..." in every
    // column; the list it leaves shows all its rows again.
    void SetTable(CGUISongContainer* table);
    CGUISongContainer* GetTable() const { return mTable; }

    // The column's list of values as shown, and the value chosen in it ("All..." for none).
    std::vector<std::u16string> GetValues(int32_t column) const;
    const std::u16string& GetChosen(int32_t column) const { return mChosen[size_t(column)]; }
    CGUIListBox& GetListBox(int32_t column);
    // The rectangle of the column's title band.
    CBigRect GetTitleRect(int32_t column) const;

    // The title band, then the columns.
    void Draw() override;
    // The columns side by side, equally wide, under the title band.
    void SetSize(int32_t width, int32_t height) override;
    // The columns' ticks, then the lists made again when the track list changed.
    void Tick() override;
    bool NeedsRedraw() override;
    // kBrowseValueChosen from one of the columns' list boxes.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    // The lists made from the track list's rows, each keeping its chosen value when it is still
    // listed; the track list shows the rows of the chosen values.
    void Rebuild();
    // The list box's rows become the values; the row of the chosen value is selected.
    void Fill(int32_t column, const std::vector<std::u16string>& values);

    std::array<std::unique_ptr<CGUIListBoxScrollable>, kColumnCount> mColumns;
    std::array<std::u16string, kColumnCount> mChosen;
    CGUISongContainer* mTable = nullptr;  // not owned
    // What the lists were made from, and when.
    uint64_t mRowsGeneration = 0;
    uint64_t mEntryChanges = 0;
    uint32_t mRebuiltAt = 0;
    bool mRebuildPending = true;
    // Set while the lists are filled: their selection changes are not the DJ's.
    bool mFilling = false;
    bool mTitlesDirty = true;
};
