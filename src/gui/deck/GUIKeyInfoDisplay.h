// CGUIKeyInfoDisplay: the musical key of the song loaded on one deck, in a small box captioned
// "KEY" with up to three characters of the song's key text. It takes no room while the song has no
// key: its width is 0, and its container lays the row out again whenever a key comes or goes. It
// follows its deck's song (kChangedSongDeck) and that song's edits (kChangedSongInfo). GUI thread.
#pragma once

#include "core/MessageReceiver.h"
#include "deck/DeckComponent.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string>
#include <string_view>

class CSongInfo;

class CGUIKeyInfoDisplay : public CGUITaskElement, public CDeckComponent, public CMessageReceiver {
public:
    static constexpr int32_t kWidthWithKey = 60;
    static constexpr size_t kShownCharacters = 3;

    CGUIKeyInfoDisplay(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    ~CGUIKeyInfoDisplay() override;

    // The deck's attributes, the element's, then `text_color` (a theme colour follows the profile)
    // and `bottom_line`; the width then becomes 0 until a key comes.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values) override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // While a key came or went or changed: takes the new text, the width that goes with it, and has
    // the container lay its children out again.
    void Tick() override;
    // Nothing without a key.
    void Draw() override;
    int32_t GetLayoutWidth() override { return mRect.right - mRect.left; }

    bool HasSong() const { return mSong != nullptr; }
    bool HasKey() const { return mHasKey; }
    const std::u16string& GetKeyText() const { return mKeyText; }
    // The first `count` characters of the text: a character of two UTF-16 units stays whole.
    static std::u16string_view FirstCharacters(std::u16string_view text, size_t count);

private:
    void AttachSong(CSongInfo* song);
    void CheckKey();

    CSongInfo* mSong = nullptr;  // a reference held
    std::u16string mKeyText;
    bool mHasKey = false;
    bool mKeyChanged = false;
    uint8_t mTextColor[3] = {204, 204, 204};
    int32_t mTextColorRow = -1;
    uint8_t mLineColor[3] = {};
    bool mBottomLine = false;
};
