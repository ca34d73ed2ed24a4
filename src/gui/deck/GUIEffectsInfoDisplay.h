// CGUIEffectsInfoDisplay: the text read-out of one effect slot: the name of its current, next or
// selected effect (lit while the slot is on), its depth, a parameter's value text, the deck it is
// inserted on, its tempo source, its beat time or the cue marker, one kind per element
// (`display_type`). Its values are the slot's outputs whose property is `effect_processor`, for
// the element's deck (the unit). A save of the unit's preset makes the parameter read-outs flash for
// three seconds, from a white background with a green caption to black with a white one. The
// tempo-source read-out is also a button: held, the unit chooses its tempo source automatically.
//
// GUI thread only: bus messages, outputs, the mouse and drawing all arrive there; the flash follows
// the millisecond clock.
#pragma once

#include "core/MessageReceiver.h"
#include "deck/UserOutputMessageReceiver.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CGUIEffectsInfoDisplay : public CGUITaskElement, public CMessageReceiver, public CUserOutputMessageReceiver {
public:
    enum Kind : int32_t {
        kCue = 0,
        kSelected = 1,
        kCurrent = 2,
        kDeckSelect = 3,
        kDepth = 4,
        kModFb = 5,
        kNext = 6,
        kX = 7,
        kTempoSource = 8,
        kTime = 9,
        kEffectP2 = 10,
    };
    static constexpr uint32_t kFlashMs = 3000;

    CGUIEffectsInfoDisplay() = default;
    // Leaves every bus list it joined.
    ~CGUIEffectsInfoDisplay() override;

    // The element's and the output receiver's attributes, the extra outputs (`update_io`,
    // `text_io`, `userio_source`, `userio_bpm`, `userio_free`, `userio_freeoutput`, `header_io`),
    // then `effect_processor`, `display_type` (a kind's name or number; anything else keeps the
    // kind), `text_color`, `background`, `highlight` (RRGGBB or a theme colour, which follows
    // profile changes), `halign`, `font`, `header_font`, `min_height`, `header_text`; then the bus
    // lists the kind needs.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values) override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // The slot's outputs whose property is `effect_processor`; each marks the element for redraw.
    void OnOutputValue(UserIO_MessageData* message) override;
    // The tempo-source read-out sends kEffectAutoMode 1 while pressed and 0 on release.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    // While a flash runs it redraws at every tick.
    void Tick() override;
    void Draw() override;

    Kind GetKind() const { return mKind; }
    int32_t GetEffectProcessor() const { return mEffectProcessor; }
    // The value row's text now (empty when it shows nothing).
    std::u16string GetValueText() const;
    bool IsFlashing() const;
    bool IsLit() const { return mOn; }

private:
    struct ThemedColor {
        uint32_t rgb = 0;
        int32_t row = -1;
    };
    static ThemedColor ParseThemedColor(std::u16string_view value);
    void Subscribe(int32_t id);
    // Milliseconds into the flash, held to kFlashMs.
    uint32_t FlashTime() const;
    void SendAutoMode(int32_t value);

    Kind mKind = kCurrent;
    int32_t mEffectProcessor = 0;
    int32_t mRowHeight = 30;
    int32_t mFont = 1;
    int32_t mHeaderFont = 1;
    ThemedColor mText, mBackground, mHighlight;
    uint32_t mAlign = 0x824;
    std::u16string mHeaderText, mHeaderOverride;
    int32_t mUpdateIo = -1;
    int32_t mHeaderIo = -1;
    std::u16string mEffectName, mValueText;
    bool mOn = false;
    float mValue = -1.0f;
    int32_t mTempoSource = 0;
    bool mManualTempo = false;
    float mBpm = 0.0f;
    bool mHasFraction = false;
    int32_t mNumerator = 0;
    int32_t mDenominator = 1;
    bool mFreeMode = false;
    bool mFlash = false;
    uint32_t mFlashStart = 0;
    std::vector<int32_t> mBusIds;
};
