#include "library/Crate.h"

#include "media/SongInfo.h"

#include <algorithm>
#include <thread>

CCrate::CCrate(std::u16string fullName) : mFullName(std::move(fullName)) { mShortName = ShortNameOf(mFullName); }

CCrate::~CCrate() = default;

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
    const std::vector<CSongEntry*> entries = CopyEntries();
    return std::any_of(entries.begin(), entries.end(), [driveId](CSongEntry* entry) {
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

