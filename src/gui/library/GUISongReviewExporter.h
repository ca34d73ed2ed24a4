// CGUISongReviewExporter: the export part of the history panel. It fills the layout's "Export Format
// Menu" ("text", "csv", "m3u", and "Velmar Playlists" while the online playlist feature is on),
// keeps the history exporter's format in step with the checked item, disables "Export Review" while
// a live submission runs and the online item is chosen, tells the layout on every tick whether the
// panel's selection holds a session (kExportReviewVisible), and on "Export Review" writes the
// selected sessions to files or asks the history to send them to the online playlist service.
//
// The menu starts on "text" at every start of the program; nothing keeps the choice.
//
// GUI thread only. Its task runs while the history panel is in the layout.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <memory>

class CGUISongReviewManager;
class CSongReviewExporter;

inline constexpr const char16_t* kOnlinePlaylistsItem = u"Velmar Playlists";

class CGUISongReviewExporter : public CMessageReceiver, public CGUITaskElement {
public:
    // The formats, as the history exporter stores them.
    enum Format : int32_t { kOnline = 0, kText = 1, kCsv = 2, kM3u = 3 };

    explicit CGUISongReviewExporter(CGUISongReviewManager* owner);
    ~CGUISongReviewExporter() override;

    // Due on every tick while the owner panel is in the layout.
    float GetUrgency(uint32_t now) override;
    // Fills the menu once it exists, then announces whether a session is selected.
    void Run() override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    void FillFormatMenu();
    // The checked item's format goes to the history exporter.
    void ApplyChosenFormat();
    void UpdateExportButton();
    void AddOnlineItem();
    void RemoveOnlineItem();
    // Writes each selected session to its own file in the chosen format.
    void ExportSelectedSessions();

    int32_t GetFormat() const;
    bool IsMenuFilled() const { return mMenuFilled; }

private:
    std::unique_ptr<CSongReviewExporter> mExporter;
    CGUISongReviewManager* mOwner;
    bool mMenuFilled = false;
    bool mOnlineDisabled = false;
};
