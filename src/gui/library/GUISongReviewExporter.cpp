/*
 * Drives the export controls of the history panel by looking its layout elements up by name on
 * each use and tolerating their absence. Run, called while the owner panel is attached, retries
 * filling the format menu until it exists and then keeps announcing whether a session is selected.
 * Menu and feature messages arrive in OnMessage, and each path that can change the checked item
 * ends in ApplyChosenFormat, which copies the choice into the exporter, and UpdateExportButton.
 * The export button then either writes files or broadcasts a submission request, depending on that
 * stored format.
 */
#include "gui/library/GUISongReviewExporter.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"
#include "gui/library/GUISongReviewManager.h"
#include "gui/panels/GUIPopupMenu.h"
#include "library/SongReviewExporter.h"

#include <array>
#include <utility>

namespace {

// The constructor and the destructor both walk this list, so an id added here is subscribed and
// unsubscribed together; it also needs a case in OnMessage.
constexpr std::array<int32_t, 4> kExporterMessages = {kExportReviewButton, kCloseMenu, kDisableSpinsButton,
                                                      kEnablePlaylists};

// The menu's items and the format each stands for, in the order the checked item is looked for.
constexpr std::pair<const char16_t*, int32_t> kFormatItems[] = {{kOnlinePlaylistsItem, CGUISongReviewExporter::kOnline},
                                                                {u"text", CGUISongReviewExporter::kText},
                                                                {u"csv", CGUISongReviewExporter::kCsv},
                                                                {u"m3u", CGUISongReviewExporter::kM3u}};

CGUIElement* Named(std::u16string_view name) { return gLayoutManager ? gLayoutManager->FindElement(name) : nullptr; }

// Null both when the element is missing and when an element of that name is not a popup menu;
// callers must check.
CGUIPopupMenu* FormatMenu() { return dynamic_cast<CGUIPopupMenu*>(Named(u"Export Format Menu")); }

}  // namespace

CGUISongReviewExporter::CGUISongReviewExporter(CGUISongReviewManager* owner)
    : mExporter(std::make_unique<CSongReviewExporter>()), mOwner(owner) {
    SetName(u"Review Exporter");
    for (int32_t id : kExporterMessages) SubscribeInternalMessage(id, this);
    Activate();
}

// Undoes the constructor's subscriptions and activation, so neither messages nor ticks reach a
// destroyed object.
CGUISongReviewExporter::~CGUISongReviewExporter() {
    for (int32_t id : kExporterMessages) UnsubscribeInternalMessage(id, this);
    Deactivate();
}

float CGUISongReviewExporter::GetUrgency(uint32_t) { return mOwner && mOwner->IsAttached() ? 1.0f : -1.0f; }

void CGUISongReviewExporter::Run() {
    FillFormatMenu();
    if (Named(u"Export Review Container"))
        BroadcastMessage(kExportReviewVisible, mOwner && mOwner->HasSelectedSession() ? 1 : 0,
                         reinterpret_cast<intptr_t>(this));
}

void CGUISongReviewExporter::FillFormatMenu() {
    // The flag is set only after a menu was found, so a layout without one is tried again on the
    // next run, and a filled menu never gets its items twice.
    if (mMenuFilled) return;
    CGUIPopupMenu* menu = FormatMenu();
    if (!menu) return;
    menu->SetOneOnly(true);
    menu->AddItem(u"text", true);
    menu->AddItem(u"csv", false);
    menu->AddItem(u"m3u", false);
    menu->EnableRender();
    menu->SetGroupName(u"review_export_format");
    ApplyChosenFormat();
    mMenuFilled = true;
}

int32_t CGUISongReviewExporter::GetFormat() const { return mExporter->mFormat; }

void CGUISongReviewExporter::ApplyChosenFormat() {
    CGUIPopupMenu* menu = FormatMenu();
    if (!menu) return;
    // Text is the fallback when no item is checked, for instance after the checked online item was
    // removed. With "csv" checked the loop skips online and text and stops at kCsv, 2. Without a
    // menu the earlier format stays.
    int32_t format = kText;
    for (const auto& [item, value] : kFormatItems)
        if (menu->IsItemChecked(item)) {
            format = value;
            break;
        }
    mExporter->mFormat = format;
}

void CGUISongReviewExporter::UpdateExportButton() {
    auto* button = dynamic_cast<CGUIButton*>(Named(u"Export Review"));
    CGUIPopupMenu* menu = FormatMenu();
    if (!button || !menu) return;
    // Both conditions are needed: while online sending is disabled, choosing "csv" must still
    // leave the button usable for files.
    if (mOnlineDisabled && menu->IsItemChecked(kOnlinePlaylistsItem))
        button->SetDisabled(true);
    else if (button->IsDisabled())
        button->SetDisabled(false);
}

void CGUISongReviewExporter::AddOnlineItem() {
    if (CGUIPopupMenu* menu = FormatMenu(); menu && !menu->HasOnlinePlaylistsItem()) {
        // The menu may not be filled yet: its single choice must hold for this first item too.
        menu->SetOneOnly(true);
        // Added checked, so switching the feature on also makes online the chosen format.
        menu->AddItem(kOnlinePlaylistsItem, true);
    }
    ApplyChosenFormat();
    UpdateExportButton();
}

void CGUISongReviewExporter::RemoveOnlineItem() {
    if (CGUIPopupMenu* menu = FormatMenu()) menu->RemoveItem(kOnlinePlaylistsItem);
    ApplyChosenFormat();
    UpdateExportButton();
}

void CGUISongReviewExporter::ExportSelectedSessions() {
    if (!mOwner) return;
    std::vector<CSongReviewSession*> sessions = mOwner->GetSelectedSessions();
    // An empty selection writes nothing.
    if (!sessions.empty()) mExporter->ExportSessions(sessions);
}

bool CGUISongReviewExporter::OnMessage(int32_t id, intptr_t p, intptr_t) {
    switch (id) {
        case kCloseMenu:
            // The test for zero matters because FormatMenu() may be null, and a zero parameter
            // would then match it.
            if (!p || p != reinterpret_cast<intptr_t>(FormatMenu())) return false;
            ApplyChosenFormat();
            UpdateExportButton();
            return true;
        case kExportReviewButton:
            // A panel without a history has nothing to export.
            if (!mOwner || !mOwner->GetModel()) return false;
            if (GetFormat() != kOnline)
                ExportSelectedSessions();
            else
                BroadcastMessage(kSubmitMySpins, 0, reinterpret_cast<intptr_t>(this));
            return true;
        case kDisableSpinsButton:
            // Remembered rather than applied once, because a later change of the checked item has
            // to weigh it again.
            mOnlineDisabled = p != 0;
            UpdateExportButton();
            return true;
        case kEnablePlaylists:
            if (p != 0)
                AddOnlineItem();
            else
                RemoveOnlineItem();
            return true;
        default:
            return false;
    }
}
