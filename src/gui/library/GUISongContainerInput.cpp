// How the track list is worked: its key commands (deleting, revealing and opening a song's file,
// the copy to the Track Stack), the end of an edit in place written into every selected song (the
// BPM with its locked grids and its doubling), the drag of the selected songs and the drops of
// rows, files, playlists, folders and crates.
#include "gui/library/GUISongContainer.h"

#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "core/Folders.h"
#include "core/LinkedContainerList.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIEditBox.h"
#include "gui/InputState.h"
#include "gui/panels/GUIConfirmationPopupWindow.h"
#include "library/Crate.h"
#include "library/DatabaseManager.h"
#include "library/LibraryContainer.h"
#include "library/SongFiles.h"
#include "library/SongList.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewManager.h"
#include "library/SongReviewSession.h"
#include "library/CrateManager.h"
#include "media/SongInfo.h"
#include "metadata/CoverImageFiles.h"
#include "metadata/SongWriterManager.h"
#include "platform/Shell.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kErrorTextMs = 3000;

// Null for a missing row, a row without an entry and an entry without a song, so callers test only
// the result. The pointer is borrowed: code that keeps the song beyond the lock takes its own
// reference, as DeleteSelectedSongs does.
CSongInfo* SongOf(CGUIEntryData* row) {
    CEntry* entry = row ? row->GetEntry() : nullptr;
    return entry ? entry->GetSongInfo() : nullptr;
}

bool Has(uint16_t modifiers, uint16_t bit) { return (modifiers & bit) != 0; }

// The confirmation popup's two lines, each at most kLineLength - 1 characters.
void AskConfirmation(const std::string& first, const std::string& second, CGUISongContainer* from) {
    constexpr size_t kLine = CGUIConfirmationPopupWindow::kLineLength;
    // The zeroed array supplies both terminators. The second line starts at the fixed offset kLine
    // however short the first is, so an empty second line is simply a zero there. Characters are
    // widened one by one, so only ASCII text comes through unchanged.
    char16_t texts[2 * kLine] = {};
    for (size_t i = 0; i < first.size() && i + 1 < kLine; ++i) texts[i] = char16_t(first[i]);
    for (size_t i = 0; i < second.size() && i + 1 < kLine; ++i) texts[kLine + i] = char16_t(second[i]);
    // The array lives on this stack frame, so its address is good only until the broadcast
    // returns. A receiver that shows the text later needs its own copy.
    BroadcastMessage(kPopupLibraryEditConfirmation, reinterpret_cast<intptr_t>(texts), reinterpret_cast<intptr_t>(from));
}

}  // namespace

// Keeps the leading digits, one point and at most two decimals, and stops at the first character
// that does not fit. Extra decimals are cut, not rounded: "128.456" gives "128.45", "12,5" gives
// "12" and "128 bpm" gives "128". A lone point at the end is kept.
std::u16string NormalizeNumberText(std::u16string_view text) {
    std::u16string out;
    size_t at = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') out += text[at++];
    if (at < text.size() && text[at] == u'.') {
        out += u'.';
        ++at;
        for (int32_t n = 0; n < 2 && at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++n) out += text[at++];
    }
    return out;
}

// Applies the factor, then doubles or halves it until the result lies strictly between 15 and 600.
// For 20 with factor 0.5 the product 10 is too low, the factor becomes 1 and the text is "20.00";
// for 320 with factor 2 the product 640 is halved back to "320.00". On false the caller's text is
// untouched.
bool ScaledBpmText(double bpm, double multiplier, std::u16string& text) {
    // A song without a tempo keeps it: no factor brings 0 into the range.
    if (!(bpm > 0.0) || !(multiplier > 0.0)) return false;
    while (bpm * multiplier <= 15.0) multiplier *= 2.0;
    while (bpm * multiplier >= 600.0) multiplier *= 0.5;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", bpm * multiplier);
    text.assign(buffer, buffer + std::char_traits<char>::length(buffer));
    return true;
}

// While a cell is being edited every key goes to the base table, so Delete and Backspace cannot
// reach the songs. Otherwise the keys handled here are consumed even when there is no song to act
// on.
bool CGUISongContainer::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    if (mEditBox) return CGUIEntryDataTable::OnKeyDown(key, modifiers, text);
    switch (key) {
        case keycode::kBackspace:
        case keycode::kDelete:
            DeleteSelectedSongs(modifiers);
            return true;
        case keycommand::kCtrlR:
        case keycommand::kCtrlO: {
            // TakeCurrentSong hands over a reference, so the path is copied and the song released
            // before the shell is called.
            CSongInfo* song = TakeCurrentSong();
            if (!song) return true;
            const std::u16string path = song->GetPath();
            song->Release();
            // Only opening checks that the file exists; revealing passes the path on as it is.
            if (key == keycommand::kCtrlR)
                platform::RevealPath(path);
            else if (FileExists(path.c_str()))
                platform::OpenPath(path);
            return true;
        }
        case keycommand::kAddToPrepare:
            return AddToTrackStack(true);
        default:
            return CGUIEntryDataTable::OnKeyDown(key, modifiers, text);
    }
}

// Chooses one of four outcomes from the modifiers and the kind of list. Ctrl+Shift recycles, Alt
// removes from the library, Ctrl alone removes from the library in the database list but only from
// the list elsewhere, and no modifier shows a hint. In the Track Stack a plain Delete already
// takes the songs off the list.
void CGUISongContainer::DeleteSelectedSongs(uint16_t modifiers) {
    uint8_t allowed = 0;
    // The answer comes back through the pointer. It stays 0, meaning protected, if no receiver
    // writes to it.
    BroadcastMessage(kQueryDeleteMode, reinterpret_cast<intptr_t>(&allowed), reinterpret_cast<intptr_t>(this));
    const bool trackStack = IsTrackStack();
    if (!allowed && !trackStack) {
        BroadcastMessage(kShowProtectLibraryMessage, 0, reinterpret_cast<intptr_t>(this));
        return;
    }
    const bool ctrl = Has(modifiers, kModifierCtrl);
    const bool recycle = ctrl && Has(modifiers, kModifierShift);
    // Recycling is tested before this, so Ctrl+Shift+Alt recycles, and Ctrl+Shift in the database
    // list does too.
    const bool removeFromLibrary = Has(modifiers, kModifierAlt) || (mKind == kKindDatabase && ctrl);
    // A numbered list deletes nothing under any modifiers. Leaving here, before references are
    // taken, means there is nothing to release.
    if (mKind == kKindNumbered) return;
    // The songs are copied out with a reference each, so they outlive their removal by the
    // receivers or the list, and later changes to the selection do not disturb the walk. No path
    // returns between here and the releasing loop at the end; a new early return would leak the
    // references.
    CLinkedContainerList songs;
    Lock();
    for (CGUIEntryData* row : mSelection)
        if (CSongInfo* song = SongOf(row)) {
            song->AddRef();
            songs.PushBack(song);
        }
    Unlock();
    if (recycle) {
        songs.Lock();
        BroadcastMessage(kRecycleSongs, reinterpret_cast<intptr_t>(&songs), reinterpret_cast<intptr_t>(this));
        songs.Unlock();
    } else if (removeFromLibrary) {
        songs.Lock();
        BroadcastMessage(kRemoveSongs, reinterpret_cast<intptr_t>(&songs), reinterpret_cast<intptr_t>(this));
        songs.Unlock();
    } else if (ctrl || trackStack) {
        // The cast gives null for a list that is not a crate, and such a list may still lose
        // songs. Only a smart crate is left alone, without a message.
        auto* crate = dynamic_cast<CCrate*>(mSongList);
        if (mSongList && !(crate && crate->IsSmartCrate())) {
            Lock();
            mSongList->RemoveSongs(songs, true);
            Unlock();
            // The rows are separate from the list, so the removal has to be pulled into the table
            // after the lock is let go.
            PullListChanges();
        }
    } else {
        BroadcastMessage(kShowCtrlDeleteMessage, 0, reinterpret_cast<intptr_t>(this));
    }
    for (void* item = songs.First(); item; item = songs.Next()) static_cast<CSongInfo*>(item)->Release();
}

// Uses the same gate as deleting: a protected library refuses edits except in the Track Stack. A
// refusal also broadcasts the protection message, so this is not a silent query.
bool CGUISongContainer::IsEditableField(int32_t fieldId) {
    uint8_t allowed = 0;
    BroadcastMessage(kQueryDeleteMode, reinterpret_cast<intptr_t>(&allowed), reinterpret_cast<intptr_t>(this));
    if (allowed || IsTrackStack()) return CGUIEntryDataTable::IsEditableField(fieldId);
    BroadcastMessage(kShowProtectLibraryMessage, 0, reinterpret_cast<intptr_t>(this));
    return false;
}

// The tag write is queued whether or not the song is in use; the extra broadcast goes out only for
// a song loaded on a deck.
void CGUISongContainer::QueueTagWriteAndNotify(CSongInfo* song) {
    if (gSongWriterManager) AddToWriterQueue(gSongWriterManager->mTagsQueue, song);
    if (gDeckManager && gDeckManager->IsSongLoadedOnAnyDeck(song))
        BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(mSongList));
}

// Can run twice for one edit. With confirm set, a change to several songs or to any BPM only asks
// and returns, leaving the edit box open with its text and multiplier. A later call with commit
// set and confirm clear does the writing. Without commit it just closes the box.
void CGUISongContainer::EndEdit(bool commit, bool confirm) {
    if (!mEditBox) return;
    const std::u16string text = mEditBox->Text();
    const char16_t* before = mEditEntry ? mEditEntry->GetFieldText(mEditField) : nullptr;
    // A missing field text counts as empty. The multiplier is checked as well because a doubling
    // is a change even when the text in the box still equals the old one.
    const bool changed = text != (before ? before : u"") || mEditBox->GetMultiplier() != 1.0f;
    if (commit && changed && mEditEntry && mEditField != 0) {
        if (confirm && (mSelection.size() > 1 || mEditField == kFieldBpm)) {
            AskEditConfirmation(true);
            return;
        }
        const double multiplier = mEditBox->GetMultiplier();
        for (CGUIEntryData* row : mSelection) {
            CSongInfo* song = SongOf(row);
            if (!song) continue;
            // Reading an idle song first means the comparison below and the queued rewrite start
            // from what the file holds now.
            if (IsSongIdle(song)) song->ReadInfo();
            if (mEditField == kFieldBpm) {
                // Checked again for each song, because a call with confirm clear has not
                // necessarily passed through AskEditConfirmation, which deselects locked songs.
                // Only the locked song is skipped; the loop goes on.
                if (song->IsGridLocked()) {
                    PostStatusTextForMs(false, u"Error: Unable to edit track, selected track is locked.", kErrorTextMs);
                    continue;
                }
                // Without a multiplier every selected song gets the typed tempo. With one, each
                // song is scaled from its own tempo and the typed text is ignored: doubling songs
                // at 70 and 90 gives "140.00" and "180.00". A song without a tempo is skipped.
                std::u16string bpmText = text;
                if (multiplier != 1.0 && !ScaledBpmText(song->mTempo.load(), multiplier, bpmText)) continue;
                bpmText = NormalizeNumberText(bpmText);
                const char16_t* current = song->GetFieldText(kFieldBpm);
                // The comparison is between texts, so "128" and "128.00" count as different and
                // the tempo is set.
                if (bpmText == (current ? current : u"")) continue;
                song->SetTempoText(bpmText.c_str());
                if (gSongWriterManager) AddToWriterQueue(gSongWriterManager->mTagsQueue, song);
                BroadcastMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(mSongList));
                continue;
            }
            const char16_t* current = song->GetFieldText(mEditField);
            // Only wide text fields are compared with the typed text; a field of another type is
            // written even if its value stays the same.
            if (GetEntryFieldType(mEditField) == kEntryTypeWideText && text == (current ? current : u"")) continue;
            song->SetFieldTextWithKey(text, mEditField);
            BroadcastMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(mSongList));
            QueueTagWriteAndNotify(song);
        }
    }
    // Everything has been written above, so the base is told not to commit and only ends the edit.
    // It comes last because the loop still needs the edit field and the selection.
    CGUIEntryDataTable::EndEdit(false, false);
}

// For fields other than the BPM this only asks. For the BPM it first takes the locked songs out of
// the selection, so the count in the question is the number of songs that can really change.
void CGUISongContainer::AskEditConfirmation(bool pending) {
    if (mEditField != kFieldBpm) {
        mConfirmPending = pending;
        AskConfirmation("Are you sure you want to edit " + std::to_string(mSelection.size()) + " tags?", "", this);
        return;
    }
    {
        SelectionBatch batch(*this);
        // The locked rows are collected first, since deselecting them inside the loop would change
        // the selection while it is being walked.
        std::vector<CGUIEntryData*> locked;
        for (CGUIEntryData* row : mSelection)
            if (CSongInfo* song = SongOf(row); song && song->IsGridLocked()) locked.push_back(row);
        for (CGUIEntryData* row : locked) DeselectRow(row);
    }
    if (mSelection.empty()) {
        // With nothing left to edit, the edit ends without a question. Commit is false, so this
        // call cannot lead back here.
        EndEdit(false, false);
        PostStatusTextForMs(false, u"Error: Unable to edit tracks, all selected tracks are locked.", kErrorTextMs);
        return;
    }
    // Set only once there is something to ask, and before the question is broadcast, so that a
    // receiver acting at once already finds it.
    mConfirmPending = pending;
    AskConfirmation(mSelection.size() == 1
                        ? std::string("Are you sure you want to edit this tag?")
                        : "Are you sure you want to edit " + std::to_string(mSelection.size()) + " tags?",
                    "Warning: Beat Grids may be edited!", this);
}

// --- Dragging out and dropping in ---------------------------------------------------------------------

bool CGUISongContainer::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    // The press point is stored before anyone handles the press, because OnMouseDrag measures its
    // distance from it. A press taken by OnCellPress does not reach the base table.
    mPressX = x;
    mPressY = y;
    return OnCellPress(x, y, modifiers) || CGUIEntryDataTable::OnMouseDown(x, y, modifiers);
}

bool CGUISongContainer::OnMouseDrag(int32_t x, int32_t y) {
    if (CGUIEntryDataTable::OnMouseDrag(x, y)) return true;
    // The drag starts once either axis has moved more than the slop; a smaller wobble during a
    // click is not a drag.
    if (std::abs(x - mPressX) <= kRowDragSlop && std::abs(y - mPressY) <= kRowDragSlop) return false;
    if (mSelection.empty()) return false;
    auto* drag = new CGUIDragonDrop(this);
    drag->mKind = CGUIDragonDrop::kLibraryTracks;
    Lock();
    for (CGUIEntryData* row : mSelection)
        if (CSongInfo* song = SongOf(row)) drag->AddTrack(song, u"", this, nullptr);
    Unlock();
    // The reference held here keeps the drag object alive until StartDrag has returned.
    drag->AddRef();
    drag->StartDrag();
    drag->Release();
    return true;
}

bool CGUISongContainer::CanAcceptDrop(CGUIDragonDrop*, int32_t, int32_t) { return mAcceptsDrops; }

// Looking at the first track is enough, as OnMouseDrag gives all tracks of a drag the same source.
// This governs the marker and its redraws; DropTableRows makes its own check before moving
// anything.
bool CGUISongContainer::IsReorderDrop(CGUIDragonDrop* drop) const {
    const DragonDropTrack* first = drop && drop->mKind == CGUIDragonDrop::kLibraryTracks ? drop->GetTrack(0) : nullptr;
    return first && first->sourceList == this && mModel->GetSortColumn() == kFieldRowNumber;
}

void CGUISongContainer::OnDragEnter(CGUIDragonDrop* drop, int32_t x, int32_t y) {
    SetMousePosition(x, y);
    SetDropMarkerShown(IsReorderDrop(drop));
    SetRedrawFlag(true);
}

void CGUISongContainer::OnDragOver(CGUIDragonDrop* drop, int32_t x, int32_t y) {
    if (!IsReorderDrop(drop)) return;
    SetMousePosition(x, y);
    SetRedrawFlag(true);
}

void CGUISongContainer::OnDragLeave(CGUIDragonDrop*, int32_t, int32_t) {
    SetDropMarkerShown(false);
    SetRedrawFlag(true);
}

// Returns false only without a drop or when the list takes none; a kind with no handler still
// counts as taken. The marker is hidden here as well as in OnDragLeave.
bool CGUISongContainer::Drop(CGUIDragonDrop* drop, int32_t x, int32_t y) {
    if (!drop || !mAcceptsDrops) return false;
    switch (drop->mKind) {
        case CGUIDragonDrop::kLibraryTracks: DropTableRows(drop, x, y); break;
        case CGUIDragonDrop::kFiles: DropFiles(drop, x, y); break;
        case CGUIDragonDrop::kLibraryLists: DropCrates(drop); break;
        case CGUIDragonDrop::kHistorySessions: DropHistory(drop); break;
        default: break;
    }
    SetDropMarkerShown(false);
    SetRedrawFlag(true);
    return true;
}

bool CGUISongContainer::AddSongToShownCrate(CSongInfo* song) {
    auto* crate = dynamic_cast<CCrate*>(mSongList);
    if (!song || !crate || crate->IsSmartCrate()) return false;
    Lock();
    const bool added = crate->AddSong(song, true);
    Unlock();
    return added;
}

// Rows from this same list are a reorder and end inside the first branch. Rows from elsewhere are
// added one by one, each item being a song, a path to a song, a playlist or an image.
void CGUISongContainer::DropTableRows(CGUIDragonDrop* drop, int32_t x, int32_t y) {
    if (!mSongList) return;
    const DragonDropTrack* first = drop->GetTrack(0);
    if (first && first->sourceList == this) {
        auto* crate = dynamic_cast<CCrate*>(mSongList);
        // Only a crate shown in its own order is reordered; any other drop onto itself is ignored.
        if (mKind != kKindCrate || !crate || mModel->GetSortColumn() != kFieldRowNumber) return;
        CSongInfo* moved = nullptr;
        Lock();
        CGUIEntryData* targetRow = RowAtPoint(x, y);
        // A point that has an index but no row of its own stands for the last row, so dropping in
        // the space below the rows moves the songs to the end of the list.
        if (!targetRow && !mDisplayedRows.empty() && IndexAtPoint(x, y) >= 0) targetRow = mDisplayedRows.back();
        auto* target = targetRow ? dynamic_cast<CSongEntry*>(targetRow->GetEntry()) : nullptr;
        // From the last to the first, each after the target: the dragged order is kept.
        std::vector<std::u16string> images;
        // With A B C D E and B and D dropped on E, D moves first (A B C E D), then B (A C E B D),
        // so B still comes before D. Walking forwards would give D before B.
        for (int32_t i = drop->GetItemCount(); i-- > 0;) {
            const DragonDropTrack* track = drop->GetTrack(i);
            if (track && !track->song && !track->path.empty()) images.push_back(track->path);
            if (!track || !track->song) continue;
            CSongEntry* entry = crate->FindEntry(track->song);
            if (!entry || entry == target) continue;
            crate->MoveEntry(entry, target);
            // The loop runs backwards, so this ends as the first dragged song that moved, and that
            // one is selected afterwards.
            moved = track->song;
        }
        Unlock();
        // SetArtForSelection takes the lock itself, so the covers wait until it has been released.
        for (const std::u16string& image : images) SetArtForSelection(image, x, y, false);
        PullListChanges();
        SortRows();
        Relayout();
        SelectSong(moved);
        crate->MarkChanged();
        return;
    }
    for (int32_t i = 0; i < drop->GetItemCount(); ++i) {
        const DragonDropTrack* track = drop->GetTrack(i);
        if (!track) continue;
        CSongInfo* song = track->song;
        // A path without a song is looked up or added in the database unless it names a playlist.
        // If that yields no song, the path falls through to the last branch and is tried as a
        // cover image.
        if (!song && !track->path.empty() && !IsM3UFileName(track->path.c_str()) && gDatabaseManager)
            song = gDatabaseManager->FindOrCreateSong(track->path);
        if (song) {
            if (mKind == kKindDatabase) song->SetFromITunes(false);
            // The result is ignored on purpose of the flow: in a list that is not a crate nothing
            // is added, and only the iTunes mark above has changed.
            AddSongToShownCrate(song);
        } else if (!track->path.empty() && IsM3UFileName(track->path.c_str())) {
            auto* crate = dynamic_cast<CCrate*>(mSongList);
            ReadM3UPlaylist(track->path, crate && !crate->IsSmartCrate() ? crate : nullptr);
            PostBusMessage(kChangedCrates, 0, 0);
        } else if (!track->path.empty()) {
            SetArtForSelection(track->path, x, y, false);
        }
    }
}

void CGUISongContainer::DropFiles(CGUIDragonDrop* drop, int32_t x, int32_t y) {
    if (!mSongList) return;
    auto* crate = dynamic_cast<CCrate*>(mSongList);
    // "All Audio..." and "All Videos..." list what the library holds: what is dropped on them goes
    // into the library, and they take it from there.
    const bool builtIn = gCrateManager && gCrateManager->IsBuiltInSmartCrate(crate);
    // The name stays empty for every list kind but a crate and for the built-in lists; a dropped
    // folder then goes into the library without a crate.
    const std::u16string crateName = mKind == kKindCrate && crate && !builtIn ? crate->GetName() : std::u16string();
    for (int32_t i = 0; i < drop->GetItemCount(); ++i) {
        const DragonDropFile* file = drop->GetFile(i);
        if (!file) continue;
        switch (file->kind) {
            case DragonDropFile::kAudio:
                // The song is looked up or created even for a built-in list, since that call is
                // what brings the file into the library. Only the adding to the list is skipped
                // there.
                if (CSongInfo* song = FindOrCreateSongByPath(file->path, false, false); song && !builtIn) {
                    Lock();
                    mSongList->AddSong(song, true);
                    Unlock();
                }
                break;
            case DragonDropFile::kFolder:
                if (!gDatabaseManager) break;
                if (crateName.empty())
                    gDatabaseManager->AddFolderToLibraryNoCrate(file->path);
                else
                    gDatabaseManager->AddFolderToLibrary(file->path, crateName, true);
                break;
            case DragonDropFile::kPlaylist:
                ReadM3UPlaylist(file->path, crate && !crate->IsSmartCrate() ? crate : nullptr);
                PostBusMessage(kChangedCrates, 0, 0);
                break;
            case DragonDropFile::kImage:
                SetArtForSelection(file->path, x, y, false);
                break;
            default:
                break;
        }
    }
    mSongList->MarkForSaving();
    if (mKind == kKindCrate) BroadcastMessage(kChangedCrates, 0, reinterpret_cast<intptr_t>(this));
}

void CGUISongContainer::DropCrates(CGUIDragonDrop* drop) {
    if (!mSongList) return;
    for (int32_t i = 0; i < drop->GetItemCount(); ++i) {
        auto* table = static_cast<const CGUISongContainer*>(drop->GetEntry(i));
        CSongList* other = table ? table->GetSongList() : nullptr;
        if (!other || other == mSongList) continue;
        // The other list's songs are copied out with a reference each before this table's lock is
        // taken. The two locks are therefore not held together here, and a song cannot vanish
        // between the two steps.
        std::vector<CSongInfo*> songs;
        other->Lock();
        for (CSongInfo* song = other->First(); song; song = other->Next()) {
            song->AddRef();
            songs.push_back(song);
        }
        other->Unlock();
        Lock();
        for (CSongInfo* song : songs) {
            if (mKind == kKindDatabase) song->SetFromITunes(false);
            mSongList->AddSong(song, true);
        }
        Unlock();
        for (CSongInfo* song : songs) song->Release();
    }
}

void CGUISongContainer::DropHistory(CGUIDragonDrop* drop) {
    if (!mSongList || !gCrateManager || !gSongReviewManager) return;
    // The paths are read under the history's lock, the songs found or made after it.
    std::vector<std::u16string> paths;
    gSongReviewManager->Lock();
    for (int32_t i = 0; i < drop->GetItemCount(); ++i) {
        auto* session = static_cast<CSongReviewSession*>(const_cast<void*>(drop->GetEntry(i)));
        if (!session) continue;
        session->AcquireEntries();
        for (CSongReviewEntry* entry = session->FirstEntry(); entry; entry = session->NextEntry())
            if (const char16_t* path = entry->GetFieldText(kFieldPath); path && *path) paths.emplace_back(path);
        session->ReleaseEntries();
    }
    gSongReviewManager->Unlock();
    for (const std::u16string& path : paths) {
        CSongInfo* song = gDatabaseManager ? gDatabaseManager->FindOrCreateSong(path, false, true) : nullptr;
        if (!song) continue;
        song->mInLibrary = true;
        Lock();
        mSongList->AddSong(song, true);
        Unlock();
    }
    mSongList->MarkForSaving();
    if (mKind == kKindCrate) BroadcastMessage(kChangedCrates, 0, reinterpret_cast<intptr_t>(this));
}

// Gives one cover to the whole selection, not just to the row under the pointer. Unless all is
// set, the drop must hit a selected row; a drop on an unselected row or on empty space changes
// nothing.
void CGUISongContainer::SetArtForSelection(const std::u16string& imagePath, int32_t x, int32_t y, bool all) {
    // Whatever the drop called it, only a file that starts as a PNG or a JPEG is a cover.
    if (!IsPngFile(imagePath) && !IsJpegFile(imagePath)) return;
    if (!all) {
        CGUIEntryData* row = RowAtPoint(x, y);
        if (!row || !row->IsSelected()) return;
    }
    Lock();
    for (CGUIEntryData* row : mSelection) {
        CSongInfo* song = SongOf(row);
        if (!song) continue;
        // An idle song's file is read first, so its rewrite keeps the tags it holds now.
        if (IsSongIdle(song)) song->ReadInfo();
        // The path is set before the song is queued, so the writer finds it there when it reaches
        // the song.
        song->SetPendingCoverPath(imagePath);
        if (gSongWriterManager) AddToWriterQueue(gSongWriterManager->mArtQueue, song);
    }
    Unlock();
}
