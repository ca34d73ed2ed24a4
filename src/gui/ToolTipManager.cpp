/*
 * Shows the tooltip of the element under the cursor and takes it away again. ParseMarkup strips
 * the tags from a line's text; Run, due about every 100 ms while enabled, compares the cursor with
 * its last position and calls ShowToolTip or Hide. ShowToolTip measures an entry on first use,
 * places the box, opens the popup region and draws into the popup layer; Hide closes the region
 * and marks the box for the back buffer. mHidden tells whether a box is open, and mBoxRect must
 * keep its rectangle until Hide has used it.
 */
#include "gui/ToolTipManager.h"

#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIElement.h"
#include "gui/HelpFile.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "platform/GdiBitmap.h"
#include "platform/Threads.h"

#include <algorithm>

CToolTipManager* gToolTipManager = nullptr;

namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The sizes are compared first because std::equal reads b for as many units as a has. Letters
// outside A to Z must match exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

void SetDrawColorRgb(uint32_t rgb) {
    uint8_t bytes[3];
    ColorToRgbBytes(rgb, bytes);
    SetDrawColor(bytes[0], bytes[1], bytes[2]);
}

// The element under a point of the window, or null.
CGUIElement* ElementUnder(int32_t x, int32_t y) {
    CGUIElement* root = gLayoutManager ? gLayoutManager->GetRoot() : nullptr;
    return root ? root->ElementAt(x, y) : nullptr;
}

CToolTipInfo MakeBuiltInEntry(std::u16string_view name, std::u16string_view line, int32_t width) {
    CToolTipInfo info;
    info.name = name;
    info.width = width;
    CToolTipData& data = info.lines.emplace_back();
    data.text = line;
    data.ParseMarkup();
    return info;
}

}  // namespace

// --- Markup ----------------------------------------------------------------------------------------

void CToolTipData::ParseMarkup() {
    // Self-closing tags first: "[t/]" is a tab, any other letter leaves nothing.
    for (size_t i = 0; i + 3 < text.size();) {
        // After an erase i stays where it is, since the next tag may have slid into its place;
        // after a tab it moves past the tab.
        if (text[i] == u'[' && IsAsciiLetter(text[i + 1]) && text[i + 2] == u'/' && text[i + 3] == u']') {
            if (text[i + 1] == u't') {
                text.replace(i, 4, 1, u'\t');
                ++i;
            } else {
                text.erase(i, 4);
            }
        } else {
            ++i;
        }
    }
    // Then the pairs. The scan stays at the opening tag's place, so tags inside a run are taken out too.
    for (size_t i = 0; i + 2 < text.size();) {
        if (text[i] != u'[' || !IsAsciiLetter(text[i + 1]) || text[i + 2] != u']') {
            ++i;
            continue;
        }
        const char16_t letter = text[i + 1];
        // The opening tag goes first, so end is already an index into the text without it:
        // "x[b]ab[/b]y" becomes "xab[/b]y", end is 3, and the run has start 1 and length 2 in
        // "xaby".
        text.erase(i, 3);
        const char16_t closing[4] = {u'[', u'/', letter, u']'};
        const size_t end = text.find(std::u16string_view(closing, 4), i);
        if (end == std::u16string::npos) continue;
        text.erase(end, 4);
        const Run run{static_cast<int32_t>(i), static_cast<int32_t>(end - i)};
        if (letter == u'b') bold.push_back(run);
        if (letter == u'i') italic.push_back(run);
    }
    // Tags taken out of a run after it was recorded shortened the text under it.
    const auto size = static_cast<int32_t>(text.size());
    // In "[b]a[i]b[/i][/b]" the bold run is recorded with length 9 while the inner tags still
    // stand; the text ends as "ab", so the run is cut to 2. Later removals lie at or after a run's
    // start, so the difference cannot go negative.
    for (std::vector<Run>* runs : {&bold, &italic})
        for (Run& run : *runs) run.length = std::min(run.length, size - run.start);
}

// --- The manager ---------------------------------------------------------------------------------

CToolTipManager::CToolTipManager() {
    Init();
    TooltipPlistReader(mEntries, GetHelpFilePath());
}

CToolTipManager::CToolTipManager(std::u16string_view helpPath) {
    Init();
    TooltipPlistReader(mEntries, helpPath);
}

void CToolTipManager::Init() {
    SetName(u"Tool Tips");
    mDefault = MakeBuiltInEntry(u"Default", u"The help.xml file has not been found", 200);
    mNoHelp = MakeBuiltInEntry(u"No Help Available", u"No help available", 100);
}

CToolTipManager::~CToolTipManager() {
    Hide();
    Deactivate();
}

// Entries are held by pointer, so a growing vector does not move them and pointers handed out
// earlier stay valid. A null entry is ignored.
void CToolTipManager::AddEntry(std::unique_ptr<CToolTipInfo> entry) {
    if (entry) mEntries.push_back(std::move(entry));
}

CToolTipInfo* CToolTipManager::FindToolTip(std::u16string_view name) {
    if (mEntries.empty()) return &mDefault;
    for (const auto& entry : mEntries)
        if (EqualsNoCase(entry->name, name)) return entry.get();
    return &mNoHelp;
}

void CToolTipManager::SetToolTipsEnabled(bool on) {
    mEnabled = on;
    if (on) {
        // Forgetting the last position makes a resting cursor count as moved, unless it is at 0,
        // 0, so its tooltip comes up without a movement.
        mLastX = 0;
        mLastY = 0;
    } else {
        Hide();
    }
}

void CToolTipManager::HideToolTip(const CBigRect* bounds) {
    Hide();
    if (bounds) mBounds = *bounds;
}

void CToolTipManager::Hide() {
    if (mHidden) return;
    mHidden = true;
    mShownElement = nullptr;
    SetPopupRect(nullptr, this);
    // The back buffer is copied over the box at the next flush.
    CGUIBitmap* const target = gDrawTarget;
    // AddDirtyRect takes no target, so the global one is switched for the call and put back.
    gDrawTarget = gBackBuffer;
    AddDirtyRect(mBoxRect);
    gDrawTarget = target;
}

float CToolTipManager::GetUrgency(uint32_t now) {
    if (!mEnabled) return -1.0f;
    // The unsigned subtraction stays right when the millisecond clock wraps. 150 ms after the last
    // run gives 0.05, 50 ms gives -0.05.
    return static_cast<float>(now - mLastRunTime.load()) / 1000.0f - 0.1f;
}

void CToolTipManager::Run() {
    // Stored before the early returns, so a look that finds nothing to do also puts off the next
    // one.
    mLastRunTime = platform::MillisecondClock();
    int32_t x = 0, y = 0;
    if (!gGUIWindow || !gGUIWindow->CursorPosition(x, y)) return;
    if (x == mLastX && y == mLastY) return;
    mLastX = x;
    mLastY = y;
    CGUIElement* element = ElementUnder(x, y);
    if (element && element->GetToolTip()) {
        mShowing = ShowToolTip(x, y);
    } else if (mShowing) {
        Hide();
        mShowing = false;
    }
}

bool CToolTipManager::ShowToolTip(int32_t x, int32_t y) {
    if (!mEnabled) return false;
    // Must come before mBoxRect is overwritten, since Hide marks the old box's rectangle for
    // repainting.
    Hide();
    CGUIElement* element = ElementUnder(x, y);
    CToolTipInfo* info = element ? element->GetToolTip() : nullptr;
    if (!info || !gPopupLayerBuffer || !gBackBuffer) return mEnabled;

    // Measuring needs a context with the font: the popup layer's, where the box is drawn.
    CGUIBitmap* const target = gDrawTarget;
    gDrawTarget = gPopupLayerBuffer;
    platform::GdiDc* dc = BeginDrawToTarget();
    if (!dc) {
        EndDrawToTarget();
        gDrawTarget = target;
        return mEnabled;
    }
    // Paired with the Restore below; there is no return between the two, so the font and colours
    // chosen for the box do not stay on the context.
    dc->Save();
    if (info->laidOutWidth == 0) LayOut(*info);

    // Below the cursor, moved left and up as far as it reaches past the bounds' right and bottom.
    const int32_t textHeight = info->textRect.bottom;
    // The order is top, bottom, left, right. With the cursor at 100, 50, a width of 200 and text
    // 32 high, the box runs from 70 to 118 down and from 100 to 316 across; bounds ending at 300
    // then shift it left by 16.
    mBoxRect = CBigRect(y + kCursorGap, y + textHeight + kCursorGap + 16, x, x + info->width + 16);
    if (mBounds.right > mBounds.left && mBounds.bottom > mBounds.top) {
        if (mBoxRect.right > mBounds.right) {
            const int32_t by = mBoxRect.right - mBounds.right;
            mBoxRect.left -= by;
            mBoxRect.right -= by;
        }
        if (mBoxRect.bottom > mBounds.bottom) {
            const int32_t by = mBoxRect.bottom - mBounds.bottom;
            mBoxRect.top -= by;
            mBoxRect.bottom -= by;
        }
    }

    // An open popup region: the back buffer's flush leaves the box alone until it is hidden.
    SetPopupRect(&mBoxRect, this);
    ActivatePopupClip(this);
    DrawBox(*info);
    AddDirtyRect(mBoxRect);
    ActivatePopupClip(nullptr);
    dc->Restore();
    EndDrawToTarget();
    gDrawTarget = target;
    ApplyClipRegion();
    mShownElement = element;
    mHidden = false;
    return mEnabled;
}

void CToolTipManager::LayOut(CToolTipInfo& info) {
    SelectFont(kPlainFont);
    // A width that leaves no room for text still wraps at one pixel rather than at a negative width.
    const int32_t wrapWidth = std::max(1, info.width - 16);
    int32_t height = 0;
    for (CToolTipData& line : info.lines) {
        CBigRect measured(0, 0, 0, 0);
        MeasureTextInRect(&measured, wrapWidth, line.text.c_str());
        line.lineHeight = measured.bottom - measured.top;
        height += line.lineHeight;
    }
    info.textRect = CBigRect(0, height, 0, info.width);
    // A nonzero width here keeps ShowToolTip from measuring the entry again.
    info.laidOutWidth = info.width;
}

void CToolTipManager::DrawBox(const CToolTipInfo& info) {
    // The frame is the whole box in the border colour with the inside filled over it.
    SetDrawColorRgb(GetThemeColor(kRGBToolTipBorder));
    FillRectForeground(&mBoxRect);
    const CBigRect inside(mBoxRect.top + 1, mBoxRect.bottom - 1, mBoxRect.left + 1, mBoxRect.right - 1);
    SetDrawColorRgb(GetThemeColor(kRGBToolTipBG));
    FillRectForeground(&inside);

    uint8_t textColour[3];
    ColorToRgbBytes(GetThemeColor(kRGBToolTipText), textColour);
    SetTextColors(textColour, nullptr);
    constexpr uint32_t kFormat = platform::TextFormat::kNoPrefix | platform::TextFormat::kExpandTabs |
                                 platform::TextFormat::kWordBreak | platform::TextFormat::kVCenter;
    const int32_t left = mBoxRect.left + kTextInsetLeft;
    const int32_t right = mBoxRect.right - kTextInsetRight;
    int32_t top = mBoxRect.top + kTextInsetTop;
    for (const CToolTipData& line : info.lines) {
        // One bold run puts the whole line in the bold font; the positions of the runs are not
        // used here.
        SelectFont(line.HasBold() ? kBoldFont : kPlainFont);
        size_t pieceStart = 0;
        for (int32_t piece = 0;; ++piece) {
            const size_t bar = line.text.find(u'|', pieceStart);
            const std::u16string text = line.text.substr(pieceStart, bar == std::u16string::npos ? bar : bar - pieceStart);
            // For "A|B" the pieces start at left and left + 48; from the sixteenth piece on they
            // share left + 720.
            const CBigRect rect(top, top + line.lineHeight + 2, left + kColumnStep * std::min(piece, kColumnStops), right);
            DrawTextInRect(text.c_str(), &rect, kFormat);
            if (bar == std::u16string::npos) break;
            pieceStart = bar + 1;
        }
        top += line.lineHeight;
    }
}

CToolTipInfo* FindToolTip(std::u16string_view name) {
    return gToolTipManager ? gToolTipManager->FindToolTip(name) : nullptr;
}
