// CGUILibraryLayoutModeManager: the library's layout mode (how every track table draws its rows: 0
// one text row per track, 1 a list with art, 2 list tiles, 3 art tiles, 4 rows with art) and the
// link between the two library size settings (text size, cover size), their sliders and the settings
// store. One lives in the library panel for the panel's whole life; the mode starts at 0 on every
// run and only the text size is stored (Library_Font_Size, written when the manager goes).
//
// GUI thread only.
#pragma once

#include "core/MessageReceiver.h"

#include <cstdint>

class CGUILibraryLayoutModeManager : public CMessageReceiver {
public:
    // Joins the mode, size and preference messages.
    CGUILibraryLayoutModeManager();
    // Leaves them and stores the text size.
    ~CGUILibraryLayoutModeManager() override;

    // A mode message sets the mode, posts kChangedLibraryLayoutMode (mode, manager) every time and
    // scrolls the panel's current table to its current row; kGetLibraryLayoutMode writes the mode
    // through its first argument (an int32_t*); the slider messages apply the sliders' values;
    // kLoadPreferences reads the stored text size; a size change moves the sliders to it.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    int32_t GetLayoutMode() const { return mLayoutMode; }
    // The control layer's layout control sets the mode itself.
    void SetLayoutMode(int32_t mode) { mLayoutMode = mode; }

    // The stored Library_Font_Size, held to 17..37, becomes the text size; a missing value keeps it.
    void ReadFontSizeSetting();
    void WriteFontSizeSetting();
    // Each slider that exists and shows another value than the size is set to the size.
    void SyncSliders();

private:
    int32_t mLayoutMode = 0;
};
