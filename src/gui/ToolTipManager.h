// The tooltips of the main window. While the help mode is on (the "Help Button" is on and the window
// has the focus), resting the cursor on an element whose layout entry names a tooltip shows a box
// with that tooltip's lines next to the cursor.
//
// CToolTipManager owns every tooltip entry (read once, at construction, from the help file of the
// user's language: gui/HelpFile) and two built-in ones: the entry every element gets while no help
// file was read, and the one for a name the file does not list. Elements find their entry once, when
// the layout is loaded, and keep the pointer; the entries live as long as the manager. The manager
// is a task of the GUI scheduler that looks at the cursor about ten times a second while tooltips are
// enabled, and draws the box on the canvas's popup layer as an open popup region, so that the
// elements redrawn under it do not paint over it; hiding the box closes the region and has the back
// buffer copied over its rectangle again.
//
// GUI thread only.
#pragma once

#include "core/BigRect.h"
#include "core/Task.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CGUIElement;

// One line of a tooltip: its text without the markup, its measured height and the runs the markup
// marked bold or italic (start and length in units of the text). Italic runs are kept, not drawn.
class CToolTipData {
public:
    struct Run {
        int32_t start;
        int32_t length;
        bool operator==(const Run&) const = default;
    };

    // Takes the markup out of the text and records the runs:
    // - "[x/]" (x a letter) is removed; "[t/]" leaves a tab in its place.
    // - "[x]" is removed together with the first "[/x]" after it; the text between becomes a bold run
    //   for b and an italic run for i (none for other letters). The run starts where the opening tag
    //   stood and counts the units between the tags; a run that tags removed later made reach past
    //   the end of the text is cut there. An opening tag without its closing tag is removed and makes
    //   no run.
    void ParseMarkup();
    bool HasBold() const { return !bold.empty(); }

    // As written, markup and all, until ParseMarkup takes the markup out.
    std::u16string text;
    int32_t lineHeight = 16;
    std::vector<Run> bold;
    std::vector<Run> italic;
};

// One named tooltip: its lines in file order, the width of its text column and, once it was shown,
// its measured layout.
class CToolTipInfo {
public:
    static constexpr int32_t kDefaultWidth = 300;

    std::u16string name;
    // Pixels of the text column.
    int32_t width = kDefaultWidth;
    std::vector<CToolTipData> lines;
    // 0 until the lines have been measured, then the width they were measured at.
    int32_t laidOutWidth = 0;
    // (0, sum of the line heights, 0, width) once measured.
    CBigRect textRect;
};

class CToolTipManager : public CTask {
public:
    // The box keeps this far below the cursor, and its text this far inside its edges.
    static constexpr int32_t kCursorGap = 20;
    static constexpr int32_t kTextInsetLeft = 8;
    static constexpr int32_t kTextInsetTop = 8;
    static constexpr int32_t kTextInsetRight = 4;
    // A line is split at each "|"; the pieces after the first start at these steps from the column's
    // left edge (the last step is used for any further piece).
    static constexpr int32_t kColumnStep = 48;
    static constexpr int32_t kColumnStops = 15;
    // Canvas fonts of plain lines and of lines with a bold run.
    static constexpr int32_t kPlainFont = 1;
    static constexpr int32_t kBoldFont = 2;

    // Reads the help file of the user's language (GetHelpFilePath).
    CToolTipManager();
    // Reads the help file at that path (for tests and tools).
    explicit CToolTipManager(std::u16string_view helpPath);
    // Hides a box still shown and leaves the scheduler.
    ~CToolTipManager() override;

    // Takes ownership of an entry made in code; it is looked up by name like those read.
    void AddEntry(std::unique_ptr<CToolTipInfo> entry);
    // The entry for an element's `tooltip` attribute: the default entry while no entry was read;
    // otherwise the first entry of that name, compared without regard to case (ASCII); else the
    // no-help entry.
    CToolTipInfo* FindToolTip(std::u16string_view name);
    CToolTipInfo* GetDefaultEntry() { return &mDefault; }
    CToolTipInfo* GetNoHelpEntry() { return &mNoHelp; }
    size_t EntryCount() const { return mEntries.size(); }

    // On: the cursor is looked at again from the next run on. Off: a box on screen is hidden.
    void SetToolTipsEnabled(bool on);
    bool AreToolTipsEnabled() const { return mEnabled; }
    // Hides the box on screen; a rectangle (the window's) becomes the one boxes are kept inside.
    void HideToolTip(const CBigRect* bounds);
    // Lays out and draws the tooltip of the element under the point (nothing while disabled);
    // answers whether tooltips are enabled.
    bool ShowToolTip(int32_t x, int32_t y);

    // Due once 100 ms have passed since the last run while enabled; never while disabled.
    float GetUrgency(uint32_t now) override;
    // Looks at the cursor: when it moved, shows the tooltip of the element under it, or hides the box
    // when that element has none.
    void Run() override;

    bool IsShowing() const { return mShowing; }
    // Whether a box is on screen now, and where (window coordinates).
    bool IsBoxOnScreen() const { return !mHidden; }
    const CBigRect& GetBoxRect() const { return mBoxRect; }
    // The element whose tooltip the box shows; null while none is shown.
    const CGUIElement* GetShownElement() const { return mShownElement; }
    const CBigRect& GetBounds() const { return mBounds; }

private:
    void Init();
    void Hide();
    // Measures the lines once, in the plain font, wrapped at the width less the box's margins.
    static void LayOut(CToolTipInfo& info);
    void DrawBox(const CToolTipInfo& info);

    std::vector<std::unique_ptr<CToolTipInfo>> mEntries;
    CToolTipInfo mDefault;
    CToolTipInfo mNoHelp;
    CBigRect mBounds;
    int32_t mLastX = 0;
    int32_t mLastY = 0;
    bool mShowing = false;
    bool mHidden = true;
    bool mEnabled = false;
    CGUIElement* mShownElement = nullptr;  // not owned; never followed
    CBigRect mBoxRect;
};

// Null while the manager does not exist.
extern CToolTipManager* gToolTipManager;

// The entry for an element's `tooltip` attribute: gToolTipManager's answer, null without a manager.
CToolTipInfo* FindToolTip(std::u16string_view name);
