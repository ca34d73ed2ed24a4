#include "library/Crate.h"

#include "media/SongInfo.h"

#include <algorithm>
#include <thread>

CCrate::CCrate(std::u16string fullName) : mFullName(std::move(fullName)) { mShortName = ShortNameOf(mFullName); }

CCrate::~CCrate() {
    for (CSongEntry* entry : mEntries) entry->Release();
    mEntries.clear();
}

std::u16string CCrate::ShortNameOf(std::u16string_view fullName) {
    const size_t n = fullName.size();
    size_t i = n;
    while (i > 0) {
        if (fullName[i - 1] != u'%') {
            --i;
            continue;
        }
        size_t runStart = i;
        while (runStart > 0 && fullName[runStart - 1] == u'%') --runStart;
        // Only a run of exactly two with a name before it separates.
        if (i - runStart == 2 && runStart > 0) return i < n ? std::u16string(fullName.substr(i)) : std::u16string(fullName);
        i = runStart;
    }
    return std::u16string(fullName);
}

std::u16string CCrate::GetName() const {
    std::lock_guard<std::mutex> guard(mNameLock);
    return mFullName;
}

std::u16string CCrate::GetShortName() const {
    std::lock_guard<std::mutex> guard(mNameLock);
    return mShortName;
}

std::u16string CCrate::GetFileName() const { return GetName() + u".crate"; }

void CCrate::SetFullName(std::u16string fullName) {
    std::lock_guard<std::mutex> guard(mNameLock);
    mShortName = ShortNameOf(fullName);
    mFullName = std::move(fullName);
}

bool CCrate::HasSongOfDrive(uint16_t driveId) {
    CLockGuard guard(mEntryLock);
    return std::any_of(mEntries.begin(), mEntries.end(), [driveId](CSongEntry* entry) {
        CSongInfo* song = entry->GetSongInfo();
        return song && song->GetDriveId() == driveId;
    });
}

bool CCrate::TreeHasSongOfDrive(uint16_t driveId) {
    if (HasSongOfDrive(driveId)) return true;
    bool found = false;
    ForEachSubList([&found, driveId](CSubSongList* sub) {
        auto* crate = dynamic_cast<CCrate*>(sub);
        if (!found && crate && crate->TreeHasSongOfDrive(driveId)) found = true;
    });
    return found;
}

bool CCrate::AddKeptDrive(uint16_t driveId) {
    std::lock_guard<std::mutex> guard(mKeptLock);
    return !mKeptDrives.insert(driveId).second;
}

bool CCrate::IsKeptDrive(uint16_t driveId) {
    std::lock_guard<std::mutex> guard(mKeptLock);
    return mKeptDrives.count(driveId) != 0;
}

// --- Locking -------------------------------------------------------------------------------------

bool CCrate::Lock() {
    if (CSubSongList* parent = GetParent()) return parent->Lock();
    LockTree();
    // The entry locks of the tree, sub-crates before their parents, tried as the tree's own locks
    // are: one busy lets go of all taken and they are tried again.
    const std::vector<CSubSongList*>& below = GetLockedTree();
    std::vector<CLock*> taken;
    while (true) {
        bool all = true;
        for (auto it = below.rbegin(); all && it != below.rend(); ++it) {
            auto* crate = dynamic_cast<CCrate*>(*it);
            if (!crate) continue;
            if (crate->mEntryLock.TryLock())
                taken.push_back(&crate->mEntryLock);
            else
                all = false;
        }
        if (all && mEntryLock.TryLock()) {
            taken.push_back(&mEntryLock);
            break;
        }
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)->Unlock();
        taken.clear();
        std::this_thread::yield();
    }
    mEntryHolds.push_back(std::move(taken));
    return true;
}

void CCrate::Unlock() {
    if (CSubSongList* parent = GetParent()) {
        parent->Unlock();
        return;
    }
    if (!mEntryHolds.empty()) {
        const std::vector<CLock*> taken = std::move(mEntryHolds.back());
        mEntryHolds.pop_back();
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)->Unlock();
    }
    UnlockTree();
}

// --- Iteration and look-ups ----------------------------------------------------------------------

CSongInfo* CCrate::First() {
    CLockGuard guard(mEntryLock);
    mCursor = 0;
    return mEntries.empty() ? nullptr : mEntries[0]->GetSongInfo();
}

CSongInfo* CCrate::Next() {
    CLockGuard guard(mEntryLock);
    if (mCursor < static_cast<int32_t>(mEntries.size())) ++mCursor;
    return mCursor < static_cast<int32_t>(mEntries.size()) ? mEntries[mCursor]->GetSongInfo() : nullptr;
}

CSongInfo* CCrate::SeekTo(int32_t position) {
    CLockGuard guard(mEntryLock);
    const int32_t count = static_cast<int32_t>(mEntries.size());
    mCursor = position <= 0 || position >= count ? count : position;
    return mCursor < count ? mEntries[mCursor]->GetSongInfo() : nullptr;
}

int32_t CCrate::GetCount() {
    CLockGuard guard(mEntryLock);
    return static_cast<int32_t>(mEntries.size());
}

int32_t CCrate::IndexOf(const CSongEntry* entry) const {
    const auto it = std::find(mEntries.begin(), mEntries.end(), entry);
    return it == mEntries.end() ? -1 : static_cast<int32_t>(it - mEntries.begin());
}

bool CCrate::ContainsEntry(CSongEntry* entry) {
    CLockGuard guard(mEntryLock);
    return entry && IndexOf(entry) >= 0;
}

bool CCrate::ContainsSong(CSongInfo* song) { return FindEntry(song) != nullptr; }

int32_t CCrate::GetSongCount(CSongInfo* song) {
    CLockGuard guard(mEntryLock);
    return static_cast<int32_t>(
        std::count_if(mEntries.begin(), mEntries.end(), [song](CSongEntry* entry) { return entry->GetSongInfo() == song; }));
}

CSongEntry* CCrate::FindEntry(CSongInfo* song) {
    if (!song) return nullptr;
    CLockGuard guard(mEntryLock);
    for (CSongEntry* entry : mEntries)
        if (entry->GetSongInfo() == song) return entry;
    return nullptr;
}

// --- Changes -------------------------------------------------------------------------------------

bool CCrate::AddSongHere(CSongInfo* song, bool) {
    if (!song) return false;
    CLockGuard guard(mEntryLock);
    if (FindEntry(song)) return false;
    return InsertSongHere(song, static_cast<int32_t>(mEntries.size()));
}

bool CCrate::InsertSongHere(CSongInfo* song, int32_t position) {
    if (!song || position < 0) return false;
    CLockGuard guard(mEntryLock);
    if (position > static_cast<int32_t>(mEntries.size())) return false;
    auto* entry = new CSongEntry(song);
    entry->AddRef();
    mEntries.insert(mEntries.begin() + position, entry);
    LogAdded(entry);
    mModified = true;
    return true;
}

void CCrate::RemoveAt(size_t index) {
    CSongEntry* entry = mEntries[index];
    mEntries.erase(mEntries.begin() + static_cast<ptrdiff_t>(index));
    LogRemoved(entry);
    entry->Release();
    mModified = true;
}

void CCrate::RemoveSongHere(CSongInfo* song, bool) {
    if (!song) return;
    CLockGuard guard(mEntryLock);
    for (size_t i = mEntries.size(); i > 0; --i)
        if (mEntries[i - 1]->GetSongInfo() == song) RemoveAt(i - 1);
}

void CCrate::RemoveSongsHere(CLinkedContainerList& songs, bool journal, bool) {
    songs.Lock();
    for (void* item = songs.First(); item; item = songs.Next()) RemoveSongHere(static_cast<CSongInfo*>(item), journal);
    songs.Unlock();
}

void CCrate::RemoveEntryHere(CSongEntry* entry, bool) {
    CLockGuard guard(mEntryLock);
    const int32_t index = IndexOf(entry);
    if (index >= 0) RemoveAt(static_cast<size_t>(index));
}

void CCrate::RemoveEntriesHere(CLinkedContainerList& entries, bool journal) {
    entries.Lock();
    for (void* item = entries.First(); item; item = entries.Next()) RemoveEntryHere(static_cast<CSongEntry*>(item), journal);
    entries.Unlock();
}

bool CCrate::MoveEntry(CSongEntry* entry, CSongEntry* anchor) {
    if (!entry || entry == anchor) return false;
    CLockGuard guard(mEntryLock);
    const int32_t index = IndexOf(entry);
    if (index >= 0) {
        mEntries.erase(mEntries.begin() + index);
    } else {
        // An entry of another list is taken over.
        entry->AddRef();
    }
    const int32_t at = IndexOf(anchor);
    mEntries.insert(mEntries.begin() + (at + 1), entry);
    mModified = true;
    return true;
}

bool CCrate::ReplaceSong(CSongInfo* oldSong, CSongInfo* newSong) {
    if (!oldSong || !newSong || oldSong == newSong) return false;
    ForEachSubList([oldSong, newSong](CSubSongList* sub) { sub->ReplaceSong(oldSong, newSong); });
    CLockGuard guard(mEntryLock);
    const int32_t index = IndexOf(FindEntry(oldSong));
    if (index < 0) return false;
    if (!FindEntry(newSong)) InsertSongHere(newSong, index + 1);
    RemoveSongHere(oldSong, true);
    MarkChain();
    return true;
}

void CCrate::Reverse() {
    CLockGuard guard(mEntryLock);
    std::reverse(mEntries.begin(), mEntries.end());
    mModified = true;
}
