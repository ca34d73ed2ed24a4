/*
 * Owns the list of crates and the three lists kept beside it, and carries out what is done to
 * crates as a whole: finding, making, moving, sorting and deleting them, and adding, replacing or
 * removing songs across them. Most lookups and changes of the list run under LockCrates, and where
 * a crate's own lock is needed as well it is taken second. Methods that make crates announce them
 * with posted messages after the list is unlocked. A reorder message comes back through OnMessage,
 * which sorts the list so that each sub-tree follows its parent and then has the order written.
 */
#include "library/CrateManager.h"

#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "library/Crate.h"
#include "library/SmartCrate.h"
#include "library/SmartCrateManager.h"
#include "library/SmartCrateRule.h"
#include "library/DatabaseManager.h"
#include "library/LibraryContainer.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewManager.h"
#include "library/SongReviewSession.h"
#include "media/SongInfo.h"
#include "online/Analytics.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

CCrateManager* gCrateManager = nullptr;

namespace {

// The constructor subscribes and the destructor unsubscribes from this one table, so a message
// added here needs only its case in OnMessage.
constexpr int32_t kManagerMessages[] = {kSortCrates, kReorderedCrates, kRemoveCrate, kReplaceSong};
// The highest number NewCrate tries before it gives up and returns null.
constexpr int32_t kHighestCrateNumber = 999;
constexpr uint32_t kRefusalMs = 3000;

std::u16string NumberedName(std::u16string_view base, int32_t number) {
    const std::string digits = std::to_string(number);
    return std::u16string(base) + std::u16string(digits.begin(), digits.end());
}

// The text after the last "/" of a path.
std::u16string LastPathPart(std::u16string_view path) {
    const size_t slash = path.rfind(u'/');
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// Where the full names of the parents end: before each run of exactly two "%" that has a name before
// it and something after it.
std::vector<size_t> ParentNameEnds(std::u16string_view name) {
    // For "A%%B%%C" the ends are 1 and 4, which gives the parents "A" and "A%%B". "A%%%B", "%%A"
    // and "A%%" give none: the run is too long, or nothing stands before or after it.
    std::vector<size_t> ends;
    size_t i = 0;
    while (i < name.size()) {
        if (name[i] != u'%') {
            ++i;
            continue;
        }
        size_t runEnd = i;
        while (runEnd < name.size() && name[runEnd] == u'%') ++runEnd;
        if (runEnd - i == 2 && i > 0 && runEnd < name.size()) ends.push_back(i);
        i = runEnd;
    }
    return ends;
}

// Both conditions look only at the song's status word, so the field and value arguments are there
// for the rule's function type. One is the exact opposite of the other, so a song matches one of
// the two built-in smart crates and never both.
bool IsVideoSong(CSongInfo* song, uint32_t, const void*) { return (song->GetStatusWord() & kStatusVideoFile) != 0; }
bool IsAudioSong(CSongInfo* song, uint32_t fieldId, const void* value) { return !IsVideoSong(song, fieldId, value); }

// A built-in smart crate: one rule on the song's status word, live update on, filled by the smart
// crate manager.
CSmartCrate* MakeBuiltInSmartCrate(std::u16string name, SmartCrateCondition condition) {
    auto* crate = new CSmartCrate(std::move(name));
    crate->AddRule(std::make_unique<CSmartCrateUInt32Rule>(kFieldStatus, condition, 0));
    // The crate is handed to the smart crate manager but not put in mCrates. Passes over the crate
    // list therefore miss it unless they add BuiltInLists themselves.
    if (gSmartCrateManager) gSmartCrateManager->AddSmartCrate(crate);
    return crate;
}

}  // namespace

CCrateManager::CCrateManager() {
    for (int32_t id : kManagerMessages) SubscribeInternalMessage(id, this);
    mTrackStack = new CCrate(u"Track Stack");
    mTrackStack->SetJournaled(false);
    mAllAudio = MakeBuiltInSmartCrate(u"All Audio...", &IsAudioSong);
    mAllVideos = MakeBuiltInSmartCrate(u"All Videos...", &IsVideoSong);
}

CCrateManager::~CCrateManager() {
    for (int32_t id : kManagerMessages) UnsubscribeInternalMessage(id, this);
    LockCrates();
    const int32_t crateCount = mCrates.Count();
    UnlockCrates();
    SendAnalyticsEvent("Library", "On Exit", "Total Number Of Crates", crateCount);
    // Written while the crates are still in the list, since the rest of the destructor empties it.
    if (gDatabaseManager) gDatabaseManager->WriteAllCrateOrders();
    delete mTrackStack;
    mTrackStack = nullptr;
    // Each leaves the smart crate manager when that still exists.
    delete mAllAudio;
    mAllAudio = nullptr;
    delete mAllVideos;
    mAllVideos = nullptr;
    std::vector<CCrate*> crates;
    LockCrates();
    for (void* item = mCrates.First(); item; item = mCrates.Next()) crates.push_back(static_cast<CCrate*>(item));
    // The pointers are copied out and the list emptied under the lock, so that no lookup can find
    // a crate while the loops below take the tree apart.
    mCrates.RemoveAll();
    UnlockCrates();
    // Sub-crates first, so that no crate outlives the parent it points at.
    for (auto it = crates.rbegin(); it != crates.rend(); ++it) (*it)->SetParent(nullptr);
    for (CCrate* crate : crates) delete crate;
}

void CCrateManager::LockCrates() {
    // The order is the list's lock, then the manager's. TryLockCrates takes them in the same
    // order, so two threads cannot each hold one and wait for the other.
    mCrates.Lock();
    mManagerLock.Lock();
}

bool CCrateManager::TryLockCrates() {
    if (!mCrates.TryLock()) return false;
    if (mManagerLock.TryLock()) return true;
    // The second lock was not free, so the first is given back: a false answer leaves the caller
    // holding neither.
    mCrates.Unlock();
    return false;
}

void CCrateManager::UnlockCrates() {
    mCrates.Unlock();
    mManagerLock.Unlock();
}

void CCrateManager::CollectCrates(CLinkedContainerList& list) {
    // Refusal is switched off for the copying and then put back as it was, so a crate the target
    // already holds is appended a second time. No lock is taken here; the caller holds the crate
    // list's.
    const bool refuses = list.RefusesDuplicates();
    list.SetRefuseDuplicates(false);
    for (void* item = mCrates.First(); item; item = mCrates.Next()) list.PushBack(item);
    list.SetRefuseDuplicates(refuses);
}

// Matches the full name exactly, parents included. The caller must hold LockCrates, and for as
// long as a missing name has to stay missing: the methods that create a crate look it up and
// insert it under one lock.
CCrate* CCrateManager::FindLocked(std::u16string_view fullName) {
    auto* crate = static_cast<CCrate*>(
        mCrates.FindItem([fullName](void* item) { return static_cast<CCrate*>(item)->GetName() == fullName; }));
    return crate;
}

CCrate* CCrateManager::FindCrateByName(std::u16string_view fullName) {
    LockCrates();
    CCrate* crate = FindLocked(fullName);
    UnlockCrates();
    return crate;
}

CCrate* CCrateManager::FindOrCreateCrate(std::u16string_view fullName) {
    if (fullName.empty()) return nullptr;
    // Each parent's full name is a prefix of the whole, so the loop cuts the name at growing
    // lengths: "A%%B" is tried as "A" and then as "A%%B". Going from the outside in means that the
    // parent exists before its child is made.
    std::vector<size_t> ends = ParentNameEnds(fullName);
    ends.push_back(fullName.size());
    std::vector<CCrate*> made;
    CCrate* parent = nullptr;
    CCrate* crate = nullptr;
    LockCrates();
    for (const size_t end : ends) {
        const std::u16string_view name = fullName.substr(0, end);
        crate = FindLocked(name);
        if (!crate) {
            crate = new CCrate(std::u16string(name));
            mCrates.PushBack(crate);
            // Only a crate made here gets a parent; one that was already listed keeps its place in
            // the tree.
            if (parent) crate->SetParent(parent);
            made.push_back(crate);
        }
        parent = crate;
    }
    UnlockCrates();
    // Sent after unlocking, parents before their children.
    for (CCrate* added : made) PostBusMessage(kAddedCrate, reinterpret_cast<intptr_t>(added), 0);
    return crate;
}

CCrate* CCrateManager::FindOrCreateSmartCrate(std::u16string_view fullName) {
    // The name is used whole: unlike FindOrCreateCrate, no parents are made for a name with "%%"
    // in it.
    if (fullName.empty()) return nullptr;
    LockCrates();
    CCrate* crate = FindLocked(fullName);
    CSmartCrate* made = nullptr;
    if (!crate) {
        made = new CSmartCrate(std::u16string(fullName));
        mCrates.PushBack(made);
        crate = made;
    }
    UnlockCrates();
    if (made) {
        if (gSmartCrateManager) gSmartCrateManager->AddSmartCrate(made);
        PostBusMessage(kAddedCrate, reinterpret_cast<intptr_t>(made), 0);
    }
    // The name may belong to an ordinary crate. That one is left alone and the answer is null, so
    // the caller must be ready for null even with a valid name.
    return crate->IsSmartCrate() ? crate : nullptr;
}

std::vector<CCrate*> CCrateManager::CopyCrates() {
    // A snapshot taken under the lock. First and Next keep their position in the list itself, so
    // two walks at once would disturb each other; callers that do longer work walk this copy
    // instead. The pointers hold no reference to the crates.
    std::vector<CCrate*> crates;
    LockCrates();
    for (void* item = mCrates.First(); item; item = mCrates.Next()) crates.push_back(static_cast<CCrate*>(item));
    UnlockCrates();
    return crates;
}

bool CCrateManager::IsBuiltInSmartCrate(const CCrate* list) const {
    // The Track Stack is not counted as one, although BuiltInLists returns it.
    return list && (list == mAllAudio || list == mAllVideos);
}

std::vector<CCrate*> CCrateManager::BuiltInLists() { return {mTrackStack, mAllAudio, mAllVideos}; }

void CCrateManager::StopBuiltInSmartCrates() {
    for (CSmartCrate* crate : {mAllAudio, mAllVideos}) {
        // Live update goes off first, so that the rules are taken from a crate that no longer
        // follows changes.
        crate->SetLiveUpdate(false);
        crate->ClearRules();
    }
}

std::u16string CCrateManager::MakeUniqueCrateName(const std::u16string& base) {
    LockCrates();
    std::u16string name = base;
    // The bare name comes first, then a number after a space: with "Set" and "Set 1" taken the
    // answer is "Set 2". The name is not reserved, so it is known to be free only until the lock
    // is released.
    for (int32_t number = 1; FindLocked(name); ++number) name = NumberedName(base + u" ", number);
    UnlockCrates();
    return name;
}

CCrate* CCrateManager::NewCrate(bool announceOrder) {
    CCrate* crate = nullptr;
    LockCrates();
    // Takes the lowest free number: with "crate 1" and "crate 3" in the list the new one is "crate
    // 2". The lookup and the insertion share one lock, so two threads cannot both pick it.
    for (int32_t number = 1; number <= kHighestCrateNumber && !crate; ++number) {
        std::u16string name = NumberedName(u"crate ", number);
        if (FindLocked(name)) continue;
        crate = new CCrate(std::move(name));
        mCrates.PushBack(crate);
    }
    UnlockCrates();
    if (!crate) return nullptr;
    for (int32_t id : {kAddedCrate, kFocusOnCrate, kWriteCrateProperties}) PostBusMessage(id, reinterpret_cast<intptr_t>(crate), 0);
    if (announceOrder) PostBusMessage(kReorderedCrates, reinterpret_cast<intptr_t>(crate), 0);
    mCrateCount.fetch_add(1, std::memory_order_acq_rel);
    return crate;
}

void CCrateManager::DeleteCrate(CCrate* crate) {
    if (!crate) return;
    LockCrates();
    // Membership decides who deletes. Only the call that takes the crate out of the list goes on,
    // so a second call for the same pointer stops before it uses the crate.
    const bool listed = mCrates.Contains(crate) != nullptr;
    if (listed) mCrates.Remove(crate);
    UnlockCrates();
    if (!listed) return;
    crate->Delete();
    int32_t count = mCrateCount.load(std::memory_order_acquire);
    // Lowers the count by one but never below zero. A failed exchange loads the current value into
    // count, so the test is made again with fresh data.
    while (count > 0 && !mCrateCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
    delete crate;
}

bool CCrateManager::CanMoveCrate(CCrate* crate, CCrate* newParent) {
    if (!crate || crate == newParent) return false;
    const std::u16string name = crate->MakeFullName(true, newParent);
    // The name compared is the full one the crate would have under newParent. An unchanged name is
    // let through, because the crate that already has it is this crate. A null newParent is
    // allowed.
    if (name != crate->GetName() && CrateExists(name)) {
        PostStatusTextForMs(false, u"You can't drop the crate here because a crate with the same name already exists", kRefusalMs);
        return false;
    }
    // Without this test the tree could become a ring, and a recursive walk such as the one in
    // MoveCrate would never end.
    if (newParent && crate->IsInSubTree(newParent)) {
        PostStatusTextForMs(false, u"You can't move the crate to be a subcrate of itself", kRefusalMs);
        return false;
    }
    return true;
}

bool CCrateManager::MoveCrate(CCrate* crate, CCrate* newParent) {
    if (!CanMoveCrate(crate, newParent)) return false;
    // The parent changes before the rename, since the full name is built from it. The short name
    // stays the same.
    if (!crate->SetParent(newParent)) return false;
    // Its full name (and its sub-crates') follow from the new parent, and its files with them.
    if (!crate->Rename(crate->GetShortName())) {
        // No volume to follow it: the names alone.
        const auto rename = [](auto& self, CCrate* renamed) -> void {
            // The crate is renamed before its sub-crates, because each of their names starts with
            // the name above. The lambda receives itself as an argument, which lets it call
            // itself.
            renamed->SetFullName(renamed->MakeFullName(false, nullptr));
            renamed->ForEachSubList([&self](CSubSongList* sub) {
                if (auto* child = dynamic_cast<CCrate*>(sub)) self(self, child);
            });
        };
        rename(rename, crate);
    }
    return true;
}

bool CCrateManager::IsSongInAnyCrate(CSongInfo* song) {
    if (!song) return false;
    const auto holds = [song](CCrate* crate) {
        crate->Lock();
        const bool held = crate->ContainsSong(song);
        crate->Unlock();
        return held;
    };
    if (holds(mTrackStack)) return true;
    for (void* item = mCrates.First(); item; item = mCrates.Next())
        if (holds(static_cast<CCrate*>(item))) return true;
    return false;
}

int32_t CCrateManager::CountSongInCrates(CSongInfo* song) {
    if (!song) return 0;
    int32_t count = 0;
    // The copy is made before LockCrates below and takes and releases that lock itself.
    std::vector<CCrate*> crates = CopyCrates();
    // Only the Track Stack joins the listed crates; the two built-in smart crates stay out of the
    // sum. Each crate adds its own count of the song, so a song listed twice in one crate counts
    // twice.
    crates.push_back(mTrackStack);
    LockCrates();
    for (CCrate* crate : crates) {
        crate->Lock();
        count += crate->GetSongCount(song);
        crate->Unlock();
    }
    UnlockCrates();
    return count;
}

void CCrateManager::RemoveSongsEverywhere(CLinkedContainerList& songs, bool journal) {
    LockCrates();
    for (void* item = mCrates.First(); item; item = mCrates.Next()) {
        auto* crate = static_cast<CCrate*>(item);
        // Only top-level crates are called directly; a sub-crate is not visited by this loop.
        if (crate->GetDepth() != 0) continue;
        crate->Lock();
        crate->RemoveSongs(songs, journal);
        crate->Unlock();
    }
    UnlockCrates();
    for (CCrate* list : BuiltInLists()) {
        list->Lock();
        list->RemoveSongs(songs, journal);
        list->Unlock();
    }
}

void CCrateManager::ClearAllCrates() {
    LockCrates();
    // The Track Stack is cleared last, after the crate list has been unlocked.
    mAllAudio->Clear();
    mAllVideos->Clear();
    for (void* item = mCrates.First(); item; item = mCrates.Next()) {
        auto* crate = static_cast<CCrate*>(item);
        // Clear empties the crate itself: its sub-crates keep their entries.
        if (crate->GetDepth() == 0) crate->Clear();
    }
    UnlockCrates();
    mTrackStack->Clear();
}

void CCrateManager::RemoveSongEverywhere(CSongInfo* song) {
    if (!song) return;
    // Works on a copy, so that the crate list is not locked while each crate removes the song.
    // Only one crate's lock is held at a time.
    std::vector<CCrate*> crates = CopyCrates();
    for (CCrate* list : BuiltInLists()) crates.push_back(list);
    for (CCrate* crate : crates) {
        crate->Lock();
        if (crate->ContainsSong(song)) crate->RemoveSongHere(song, true);
        crate->Unlock();
    }
}

void CCrateManager::ReplaceSongEverywhere(CSongInfo* oldSong, CSongInfo* newSong) {
    // Both songs are needed: a null replacement does not act as a removal.
    if (!oldSong || !newSong) return;
    std::vector<CCrate*> crates = CopyCrates();
    for (CCrate* list : BuiltInLists()) crates.push_back(list);
    LockCrates();
    for (CCrate* crate : crates) {
        crate->Lock();
        if (crate->ContainsSong(oldSong)) crate->ReplaceSong(oldSong, newSong);
        crate->Unlock();
    }
    UnlockCrates();
}

void CCrateManager::AddToRecordedCrate(CSongInfo* song) {
    CCrate* crate = FindCrateByName(u"Recorded");
    if (!crate) {
        LockCrates();
        // Looked up again because the lock was released after the first search and another thread
        // may have made the crate since. This search and the insertion are one locked step, and
        // only the thread that made the crate announces it.
        crate = FindLocked(u"Recorded");
        const bool made = !crate;
        if (made) {
            crate = new CCrate(u"Recorded");
            mCrates.PushBack(crate);
        }
        UnlockCrates();
        if (made) {
            PostBusMessage(kAddedCrate, reinterpret_cast<intptr_t>(crate), 0);
            PostBusMessage(kChangedCrates, 0, 0);
        }
    }
    // Calling with no song still leaves the crate in place, so this can be used just to create it.
    if (!song) return;
    song->mInLibrary = true;
    crate->Lock();
    crate->AddSong(song, true);
    crate->Unlock();
}

bool CCrateManager::IsInRecordedCrate(CSongInfo* song) {
    CCrate* crate = FindCrateByName(u"Recorded");
    if (!crate || !song) return false;
    crate->Lock();
    const bool held = crate->ContainsSong(song);
    crate->Unlock();
    return held;
}

CCrate* CCrateManager::CrateForDrop(const std::u16string& name) {
    // A drop never adds to a crate that already has the name; it goes to a new numbered crate
    // instead. That one can be null when all the numbers are taken.
    if (name.empty() || CrateExists(name)) return NewCrate(false);
    return FindOrCreateCrate(name);
}

bool CCrateManager::CreateCrateFromSession(CSongReviewSession* session) {
    std::u16string name;
    if (!session || !session->MakeFileSafeName(name)) return true;
    // Since the name is made unique first, two sessions called "Friday" end in the crates "Friday"
    // and "Friday 1".
    CCrate* crate = FindOrCreateCrate(MakeUniqueCrateName(name));
    if (!crate) return true;
    // Without a review manager there is no setting to ask, and unplayed entries are left out.
    const bool hideUnplayed = !gSongReviewManager || gSongReviewManager->mHideUnplayed;
    for (CSongReviewEntry* entry = session->FirstEntry(); entry; entry = session->NextEntry()) {
        if (hideUnplayed && !GetEntryBool(entry, kFieldReviewThreshold, false)) continue;
        const char16_t* path = entry->GetFieldText(kFieldPath);
        if (!path || !*path) continue;
        CSongInfo* song = gDatabaseManager ? gDatabaseManager->FindOrCreateSong(path, false, true) : nullptr;
        if (!song) continue;
        song->mInLibrary = true;
        crate->Lock();
        crate->AddSong(song, true);
        crate->Unlock();
    }
    PostBusMessage(kReorderedCrates, reinterpret_cast<intptr_t>(crate), 0);
    return true;
}

void CCrateManager::CreateCratesFromDrop(const std::vector<CrateDropItem>& items) {
    // The first item decides for the whole drop: if it is a session, only sessions are handled,
    // and otherwise sessions further on are skipped by the default case.
    if (!items.empty() && items.front().kind == CrateDropItem::kHistorySession) {
        if (!gSongReviewManager) return;
        gSongReviewManager->Lock();
        for (const CrateDropItem& item : items) {
            if (item.kind != CrateDropItem::kHistorySession || !item.session) continue;
            // The entries are held for the whole walk in CreateCrateFromSession and released right
            // after it, all with the review manager locked.
            item.session->AcquireEntries();
            CreateCrateFromSession(item.session);
            item.session->ReleaseEntries();
        }
        gSongReviewManager->Unlock();
        PostBusMessage(kChangedCrates, 0, 0);
        return;
    }
    CCrate* filesCrate = nullptr;
    for (const CrateDropItem& item : items) {
        switch (item.kind) {
            case CrateDropItem::kFile: {
                CSongInfo* song = gDatabaseManager ? gDatabaseManager->FindOrCreateSong(item.path, false, true) : nullptr;
                // The database's song is preferred; the one that came with the item serves only
                // when there is none.
                if (!song) song = item.song;
                if (!song) break;
                // All dropped files share one crate, made when the first usable song turns up, so
                // a drop without any leaves no empty crate behind.
                if (!filesCrate) filesCrate = NewCrate(false);
                if (!filesCrate) break;
                song->mInLibrary = true;
                filesCrate->Lock();
                filesCrate->AddSong(song, true);
                filesCrate->Unlock();
                break;
            }
            case CrateDropItem::kFolder: {
                // Trailing slashes go so that "/Music/House/" names the crate "House". A bare "/"
                // is kept; its last part is empty, and CrateForDrop then makes a numbered crate.
                std::u16string folder = item.path;
                while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
                CCrate* crate = CrateForDrop(LastPathPart(folder));
                if (!crate) break;
                if (gDatabaseManager) gDatabaseManager->AddFolderToLibrary(folder, crate->GetName(), true);
                break;
            }
            case CrateDropItem::kPlaylist: {
                // The whole extension goes: "Set.m3u8" names the crate "Set".
                std::u16string name = LastPathPart(item.path);
                // Only the last dot counts: "Live.2.m3u" becomes "Live.2". A name such as ".m3u"
                // becomes empty and ends as a numbered crate.
                const size_t dot = name.rfind(u'.');
                if (dot != std::u16string::npos) name.erase(dot);
                CCrate* crate = CrateForDrop(name);
                if (!crate) break;
                ReadM3UPlaylist(item.path, crate);
                PostBusMessage(kChangedCrates, 0, 0);
                break;
            }
            default:
                break;
        }
    }
    if (filesCrate) filesCrate->MarkChanged();
    PostBusMessage(kChangedCrates, 0, 0);
    // The crate is null when no file was dropped. OnMessage does not read it for this message, so
    // folders and playlists still get the list sorted and its order written.
    PostBusMessage(kReorderedCrates, reinterpret_cast<intptr_t>(filesCrate), 0);
}

bool CCrateManager::MoveCrateAfter(CCrate* crate, CCrate* anchor) {
    if (!crate || crate == anchor) return false;
    LockCrates();
    // Both must be in the list, otherwise nothing moves. A null anchor passes the test and goes on
    // to InsertAfter as it is.
    bool moved = mCrates.Contains(crate) && (!anchor || mCrates.Contains(anchor));
    if (moved) moved = mCrates.InsertAfter(crate, anchor);
    UnlockCrates();
    return moved;
}

void CCrateManager::SortCrates() {
    LockCrates();
    std::vector<CCrate*> work;
    for (void* item = mCrates.First(); item; item = mCrates.Next()) work.push_back(static_cast<CCrate*>(item));
    mCrates.RemoveAll();
    // Depth by depth, each crate from the back of the work list goes to the front or directly after
    // its parent: siblings keep their order and each crate ends up followed by its sub-tree.
    for (int32_t depth = 0; !work.empty(); ++depth) {
        // Take A, A%%x, B, A%%y. Depth 0 from the back puts B and then A at the front, giving A,
        // B. Depth 1 puts y and then x directly after A, giving A, x, y, B. Walking backwards also
        // lets erase remove an item without shifting those still to be visited.
        for (size_t i = work.size(); i > 0; --i) {
            CCrate* crate = work[i - 1];
            if (crate->GetDepth() != depth) continue;
            auto* parent = static_cast<CCrate*>(crate->GetParent());
            // A crate whose parent is not in the list goes to the front like a top-level one, so
            // it is not lost.
            if (parent && mCrates.Contains(parent))
                mCrates.InsertAfter(crate, parent);
            else
                mCrates.PushFront(crate);
            work.erase(work.begin() + static_cast<ptrdiff_t>(i - 1));
        }
    }
    UnlockCrates();
}

void CCrateManager::EndDriveLoad() {
    int32_t count = mLoadingDrives.load(std::memory_order_acquire);
    // Stops at zero, so an extra call does no harm; a plain subtraction would leave the count
    // negative.
    while (count > 0 && !mLoadingDrives.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
}

void CCrateManager::UncountCrateRead() {
    int32_t count = mCratesRead.load(std::memory_order_acquire);
    while (count > 0 && !mCratesRead.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
}

bool CCrateManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kSortCrates:
            SortCrates();
            return true;
        case kReorderedCrates:
            // Held over both steps, so that another reorder cannot sort the list again before this
            // one has asked for its order to be written.
            mReorderLock.Lock();
            SortCrates();
            // Each volume's thread writes its file: the frame tick that sorted does not wait on the disk.
            if (gDatabaseManager) gDatabaseManager->WriteAllCrateOrders(true);
            mReorderLock.Unlock();
            return true;
        case kRemoveCrate: {
            auto* crate = reinterpret_cast<CCrate*>(p);
            if (!crate) return true;
            LockCrates();
            // Takes the crate out of the list without deleting it, unlike DeleteCrate.
            mCrates.Remove(crate);
            UnlockCrates();
            BroadcastMessage(kChangedCrates, 0, 0);
            return true;
        }
        case kReplaceSong:
            if (p && q) ReplaceSongEverywhere(reinterpret_cast<CSongInfo*>(p), reinterpret_cast<CSongInfo*>(q));
            return true;
        default:
            return false;
    }
}

void CCrateManager::SetShowingSubListSongs(bool show) {
    // The exchange returns the old value in the same step, so only a call that really changes the
    // setting broadcasts, even when two threads set the same value at once.
    if (mShowSubListSongs.exchange(show, std::memory_order_acq_rel) == show) return;
    BroadcastMessage(kParentCratesShowSubcrateContentsChanged, show ? 1 : 0, 0);
}
