/*
 * Changes the beat grid of the song a deck is playing. Marker edits pass through EditGrid, which
 * holds the song, locks a page, runs the edit and then asks the engine to re-align. Keeping,
 * restoring and dropping a copy work on the song's grid holder directly, and a restore needs an
 * earlier keep.
 */
#include "deck/BeatGridEditing.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/BeatGridHolder.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/TurntableDecoder.h"
#include "media/SongInfo.h"
#include "metadata/SongWriterManager.h"

namespace {

// The deck's song, held for the edit, and its grid.
class EditTarget {
public:
    // The reference taken here lasts as long as this object, so the holder and page reached
    // through the song must not be used after it.
    explicit EditTarget(CTurntableDecoder* engine) : mSong(engine ? engine->AcquireSong() : nullptr) {}
    ~EditTarget() {
        if (mSong) mSong->Release();
    }
    EditTarget(const EditTarget&) = delete;
    EditTarget& operator=(const EditTarget&) = delete;

    CSongInfo* Song() const { return mSong; }
    // The song's grid when it has both pages, else null.
    CBeatGridHolder* Holder() const {
        if (!mSong) return nullptr;
        CBeatGridHolder& holder = mSong->GetBeatGridHolder();
        return holder.HasPages() ? &holder : nullptr;
    }

private:
    CSongInfo* mSong;
};

// Runs an edit on the locked page, then counts it as an edit and lets the engine re-align its sync.
template <class Edit>
bool EditGrid(CTurntableDecoder* engine, Edit edit) {
    const EditTarget target(engine);
    CBeatGridHolder* holder = target.Holder();
    if (!holder) return false;
    CBeatGrid* page = holder->LockGrid();
    if (!page) return false;
    edit(*target.Song(), *page);
    holder->MarkEdited();
    holder->Unlock();
    // The engine needs no null check here: a holder exists only if the engine gave a song.
    engine->SetEngagePending(true);
    return true;
}

}  // namespace

bool AddBeatGridMarker(CTurntableDecoder* engine, double seconds) {
    double at = seconds;
    // The buffer answers under its own lock, taken before the grid's.
    if (CScratchDynBuffer* buffer = engine ? engine->mDecodedAudio.load() : nullptr) {
        double transient = 0.0;
        if (buffer->FindNextTransient(0.1, seconds, transient)) at = transient;
    }
    return EditGrid(engine, [at](CSongInfo& song, CBeatGrid& page) {
        // The marker position is counted in grid steps, not seconds: 12 s with a step of 0.01 s
        // gives 1200.
        page.SetSingleMarker(at / page.GetStepDuration(), song.mTempo.load());
    });
}

bool RemoveBeatGridMarker(CTurntableDecoder* engine, double seconds) {
    return EditGrid(engine, [seconds](CSongInfo&, CBeatGrid& page) {
        // When no marker is found the page stays as it is, yet the call still counts as an edit
        // and answers true.
        if (CBeatGridMarker* marker = page.FindNearestMarker(seconds)) page.RemoveMarker(marker);
    });
}

bool ClearBeatGrid(CTurntableDecoder* engine) {
    return EditGrid(engine, [](CSongInfo&, CBeatGrid& page) {
        while (page.GetCount() > 0) page.RemoveMarker(page.FindNearestMarker(0.0));
    });
}

bool ShiftDeckBeatGrid(CTurntableDecoder* engine, double deltaSeconds) {
    return EditGrid(engine, [deltaSeconds](CSongInfo&, CBeatGrid& page) { page.ShiftAllMarkers(deltaSeconds); });
}

bool SaveDeckBeatGrid(CTurntableDecoder* engine) {
    const EditTarget target(engine);
    CSongInfo* song = target.Song();
    if (!song || song->IsGridLocked()) return false;
    // The tempo is renewed first, so the playlists and the tag writer are told only once the song
    // carries it.
    song->UpdateTempoFromGrid();
    BroadcastMessage(kUpdateVisiblePlaylists, 0, 0);
    song->GetBeatGridHolder().mGridOrigin = 3;
    if (gSongWriterManager) AddToWriterQueue(gSongWriterManager->mTagsQueue, song);
    BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), 0);
    return true;
}

bool KeepDeckBeatGridCopy(CTurntableDecoder* engine) {
    const EditTarget target(engine);
    CBeatGridHolder* holder = target.Holder();
    if (!holder) return false;
    // The copy is kept in the song's holder, not with the deck, so after another song is loaded a
    // restore looks in that song's holder.
    holder->ReplaceGridPointer(holder->CloneGrid());
    return true;
}

bool RestoreDeckBeatGridCopy(CTurntableDecoder* engine) {
    const EditTarget target(engine);
    CBeatGridHolder* holder = target.Holder();
    // The grid receives a clone of the kept copy, so the copy itself can be dropped below. A
    // second restore then answers false until a new copy is kept.
    CBeatGrid* copy = holder ? holder->CloneEditPage() : nullptr;
    if (!copy) return false;
    holder->SetGrid(copy);
    holder->ReplaceGridPointer(nullptr);
    engine->SetEngagePending(true);
    return true;
}

void DropDeckBeatGridCopy(CTurntableDecoder* engine) {
    const EditTarget target(engine);
    if (CBeatGridHolder* holder = target.Holder()) holder->ReplaceGridPointer(nullptr);
}
