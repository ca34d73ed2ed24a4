// CSongReviewManager (gSongReviewManager): the play history of the running program - its sessions,
// oldest first, grouped into periods; the live session that collects the tracks being played; the
// columns and sort of the history table; the warnings before the history is sent to the online
// playlist service. Sessions and entries are numbered from one counter, which goes on above the
// numbers of the stored history.
//
// The history is kept on the home volume (library/SongReviewJournal.h): once the volume's load has
// read it, the stored sessions join the history, older than those of this run, and from then on
// every change of a session - its fields, its entries, its removal - is handed to the history file
// at the next frame tick (or at once at the exit), as bytes that the drive thread writes. Sessions
// made before the stored history came in are numbered again above it before anything of them is
// written. A stored session that its run never ended ends at its last change.
//
// The deck manager posts kAddSongToReviewList (song, deck number) when a deck starts playing a
// newly loaded song; the track joins the live session, which starts when there is none.
//
// Threads: messages arrive on the GUI thread. The table lock guards the session list and the
// sessions' entries; the operations below that say so take it themselves, other users take it
// around their own walks.
//
// The history keeps one reference to each of its sessions and periods, and each session one to each
// of its entries: the track list's workers take references to the entries its rows show and let go
// of them later, and an object the history has let go of lives until they have.
#pragma once

#include "core/LinkedContainerList.h"
#include "core/MessageReceiver.h"
#include "library/EntryDataTable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CSongInfo;
class CSongReviewEntry;
class CSongReviewJournal;
class CSongReviewPeriod;
class CSongReviewSession;
class CSubmitSpins;

// The model name of the connected audio interface ("Disconnected" when none is connected), or null
// while nothing can tell. The controller that talks to the interface installs it at start-up (and
// takes it away before it goes); each new session stores the name it gives.
using ConnectedInterfaceName = const char16_t* (*)();
void SetConnectedInterfaceName(ConnectedInterfaceName source);

class CSongReviewManager : public CEntryDataTable, public CMessageReceiver {
public:
    CSongReviewManager();
    // Removes every session and period, announcing each.
    ~CSongReviewManager() override;

    // "period" (fixed) and "name".
    void AddDefaultColumns() override;
    // The defaults, then start time, end time, playtime, deck and notes.
    void ResetColumns() override;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // The next number for a session or an entry.
    int32_t TakeNumber() { return ++mCounter; }

    // A new session, numbered, with the connected interface's name, and added (not started).
    CSongReviewSession* NewSession();
    // Appends the session (the history takes a reference to it), groups it into a period and
    // announces it with its entries.
    void AddSession(CSongReviewSession* session);
    // A new session, started, expanded and holding a use of its entries.
    void StartLiveSession();
    // Ends the live session and posts kSessionEnding. Takes the table lock.
    void EndLiveSession();
    // The song joins the live session (started when there is none). Takes the table lock.
    void AddSongToReview(CSongInfo* song, int32_t deck);
    // Takes the session out of the history and its period (the period too when it is left empty)
    // and deletes it with its entries.
    void RemoveSession(CSongReviewSession* session);
    void RemoveEntryFromHistory(CSongReviewEntry* entry);
    // The history panel shows the session's entries (broadcasts kAddSessionsEntries once). The
    // caller holds the table lock; the second form takes it.
    void RequestEntries(CSongReviewSession* session);
    void RequestEntriesLocked(CSongReviewSession* session);
    // The history panel no longer shows them (kRemoveSessionsEntries). Takes the table lock.
    void HideEntries(CSongReviewSession* session);
    void ReleaseSessionEntries(CSongReviewSession* session);
    // Clears the recently-played marks of the sessions whose entries are in use; posts
    // kUpdateSongReviewList. Takes the table lock.
    void ClearAllRecentlyPlayed();
    // The path of the live session's newest entry of deck index + 1; false without one.
    bool GetLiveDeckEntryPath(int32_t deckIndex, std::u16string& path);
    // The sessions selected in the history panel, in selection order: what a one-shot submission
    // sends. The panel installs it; without one a submission sends no session.
    using SelectedSessions = std::vector<CSongReviewSession*> (*)();
    void SetSelectedSessionsSource(SelectedSessions source) { mSelectedSessions = source; }
    // The answers the warning popup gives (kSubmitMySpinsPopup), chosen before it opens.
    int32_t GetPopupYesMessage() const { return mPopupYes; }
    int32_t GetPopupNoMessage() const { return mPopupNo; }
    // The running submission, or null.
    CSubmitSpins* GetSubmission() const { return mSubmission.get(); }
    // Stops and deletes the running submission (the user's cancel, the finished run, the end).
    void EndSubmission();
    void SetSubmissionGuid(const char16_t* guid) { mSubmissionGuid = guid ? guid : u""; }
    const std::u16string& GetSubmissionGuid() const { return mSubmissionGuid; }

    // The home volume's history file, read: its sessions join the history (see above). Once per
    // journal. GUI thread.
    void AttachJournal(CSongReviewJournal* journal);
    // The journal goes with its volume: nothing more is written to it. GUI thread.
    void DetachJournal(const CSongReviewJournal* journal);
    CSongReviewJournal* GetJournal() const { return mJournal; }
    // A session's fields changed, with `entries` its entries too: it is written at the next frame
    // tick. Any thread.
    void NoteSessionChanged(CSongReviewSession* session, bool entries);
    // An entry of a session changed (its session is the one its session id names).
    void NoteEntryChanged(CSongReviewEntry* entry);
    // Hands every changed session to the history file now (the exit, before the home volume's drive
    // thread stops). GUI thread.
    void WriteChangedSessions();

    // The newest session (the live one while it has no end time), or null.
    CSongReviewSession* GetNewestSession();
    // The sessions, oldest first, and the periods in order of creation (under the table lock).
    CLinkedContainerList& GetSessions() { return mSessions; }
    CLinkedContainerList& GetPeriods() { return mPeriods; }
    // The period that holds the session, or null.
    CSongReviewPeriod* FindPeriod(const CSongReviewSession* session);

    // The export leaves out entries that never passed the play threshold.
    bool mHideUnplayed = true;
    bool mWarnBeforeLiveSubmission = true;
    bool mWarnBeforeSubmission = true;
    bool mPlaylistsEnabled = false;
    bool mLivePlaylistsEnabled = false;

private:
    void GroupIntoPeriod(CSongReviewSession* session);
    // The session of the number, or null.
    CSongReviewSession* FindSession(int32_t number);
    // A session of this history made from what the history file gave; null when its fields do not
    // read.
    CSongReviewSession* MakeStoredSession(std::vector<uint8_t>& fields, std::vector<CSongReviewEntry*>& entries);
    // Hands the session's changes to the history file, when there is one.
    void WriteSession(CSongReviewSession* session);
    // Starts the submission to the online playlist service, one-shot or live, on its own worker.
    void StartSubmission(bool live);

    CLinkedContainerList mSessions;
    CLinkedContainerList mPeriods;
    int32_t mCounter = 0;
    CSongReviewJournal* mJournal = nullptr;
    std::u16string mSubmissionGuid;
    std::unique_ptr<CSubmitSpins> mSubmission;
    SelectedSessions mSelectedSessions = nullptr;
    // The messages the warning popup answers with.
    int32_t mPopupYes = 0;
    int32_t mPopupNo = 0;
};

// Null until the global managers are made.
extern CSongReviewManager* gSongReviewManager;
