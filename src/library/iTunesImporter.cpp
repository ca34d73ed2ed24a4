#include "library/iTunesImporter.h"

#include "library/ArraySongList.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/LibraryContainer.h"
#include "library/SongDatabase.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"

#include <algorithm>
#include <functional>

CiTunesImporter::~CiTunesImporter() { Clear(); }

bool CiTunesImporter::LoadLibrary(const std::optional<std::u16string>& path) {
    auto* all = new CiTunesList;
    all->kind = 4;
    all->name = u"Library";
    bool loaded = false;
    {
        CLockGuard listsHeld(listsLock);
        CLockGuard songListsHeld(songListsLock);
        CLockGuard tracksHeld(tracksLock);
        master = all;
        lists.insert(lists.begin(), all);
        loaded = Load(path);
        merged = false;
    }
    return loaded;
}

void CiTunesImporter::AddTrack(CiTunesTrack* track) {
    CLockGuard held(tracksLock);
    tracks.push_back(track);
    tracksById[track->trackId] = track;
    tracksByPath[track->song->GetPath()] = track;
    if (const char16_t* id = track->song->GetITunesId()) tracksByiTunesId[id] = track;
}

namespace {

int64_t DateAdded(CSongInfo* song) {
    int64_t added = 0;
    uint32_t size = sizeof added;
    if (!song->GetFieldStore().GetField(kFieldDateAdded, &added, size)) added = 0;
    return added;
}

// The newer iTunes texts onto the library's song.
void TakeTrackTexts(CSongInfo* from, CSongInfo* to) {
    static constexpr int32_t kTexts[] = {kFieldTitle, kFieldArtist, kFieldAlbum,   kFieldGenre,
                                         kFieldLength, kFieldComment, kFieldGrouping, kFieldBitrate};
    for (int32_t field : kTexts) {
        const std::u16string text = from->CopyFieldText(field);
        if (!text.empty()) to->SetFieldTextWithKey(text, field);
    }
    const std::u16string bpm = from->CopyFieldText(kFieldBpm);
    if (!bpm.empty() && to->CopyFieldText(kFieldBpm).empty()) to->SetTempoText(bpm.c_str());
    to->mFileWriteTime = from->mFileWriteTime;
    to->SetDateAdded(DateAdded(from));
    to->mTagsRead = true;
    to->mInLibrary = true;
}

}  // namespace

void CiTunesImporter::MergeWithDatabase() {
    if (!gDatabaseManager) return;
    CDatabase* database = gDatabaseManager->GetSongDatabase();
    {
        CLockGuard held(tracksLock);
        std::vector<CSongInfo*> left;
        database->ForEachSong([&](CSongInfo* song) {
            if (song->IsFromITunes() && !tracksByPath.contains(song->GetPath())) {
                song->AddRef();
                left.push_back(song);
            }
        });
        for (CSongInfo* song : left) {
            bool inCrate = false;
            if (gCrateManager) {
                gCrateManager->LockCrates();
                inCrate = gCrateManager->IsSongInAnyCrate(song);
                gCrateManager->UnlockCrates();
            }
            if (inCrate) {
                const char16_t* id = song->GetITunesId();
                const auto moved = id ? tracksByiTunesId.find(id) : tracksByiTunesId.end();
                if (moved == tracksByiTunesId.end()) {
                    song->SetFromITunes(false);
                    song->Release();
                    continue;
                }
                gCrateManager->ReplaceSongEverywhere(song, moved->second->song);
            }
            database->RemoveDatabaseSong(song, true);
            song->Release();
        }
        for (CiTunesTrack* track : tracks) {
            CSongInfo* held = database->AddSong(track->song, false, false);
            if (!held) {
                track->song->mTagsRead = true;
                track->song->mInLibrary = true;
                continue;
            }
            held->AddRef();
            {
                // The tag reader may be reading the library's song meanwhile, and the volume's
                // journal writing its record, both under its info lock.
                CLockGuard info(held->InfoLock());
                if (track->song->mFileWriteTime > held->mFileWriteTime) TakeTrackTexts(track->song, held);
                held->SetITunesId(track->trackId);
            }
            held->SetFromITunes(true);
            track->song->Release();
            track->song = held;
        }
    }
    BuildLibraryContainers();
    merged = true;
}

void CiTunesImporter::BuildLibraryContainers() {
    CLockGuard listsHeld(listsLock);
    CLockGuard songListsHeld(songListsLock);
    CiTunesList* all = nullptr;
    std::vector<CiTunesList*> pending;
    for (CiTunesList* record : lists) {
        auto* songList = new CArraySongList;
        songLists.push_back(songList);
        songList->Lock();
        for (const std::u16string& id : record->trackIds) {
            const auto track = tracksById.find(id);
            if (track != tracksById.end()) songList->AddSong(track->second->song, false);
        }
        songList->Unlock();
        record->songList = songList;
        if (record->kind == CLibraryContainer::kITunesLibrary) all = record;
        else pending.push_back(record);
    }
    std::unordered_map<CArraySongList*, CiTunesList*> owners;
    for (CiTunesList* record : lists) owners[record->songList] = record;
    for (CiTunesList* record : pending) {
        CiTunesList* parent = all;
        if (record->parentId) {
            parent = nullptr;
            for (CiTunesList* other : lists) {
                if (other->listId == *record->parentId) {
                    parent = other;
                    break;
                }
            }
        }
        // A folder that is its own ancestor would loop: such a record stays where it is.
        if (parent && parent != record) record->songList->SetParent(parent->songList);
    }
    // Tree order: each record below its parent's, siblings in the order iTunes gave them. A record
    // whose parent is no list (none named, or one naming no list) keeps its place among the top.
    std::vector<CiTunesList*> ordered;
    ordered.reserve(lists.size());
    std::function<void(CiTunesList*, int32_t)> place = [&](CiTunesList* record, int32_t depth) {
        ordered.push_back(record);
        if (depth >= 100) return;
        for (CiTunesList* child : lists)
            if (child->songList->GetParent() == record->songList) place(child, depth + 1);
    };
    for (CiTunesList* record : lists) {
        const auto* parentList = dynamic_cast<CArraySongList*>(record->songList->GetParent());
        if (!parentList || !owners.contains(const_cast<CArraySongList*>(parentList))) place(record, 0);
    }
    for (CiTunesList* record : lists)
        if (std::find(ordered.begin(), ordered.end(), record) == ordered.end()) ordered.push_back(record);
    lists = std::move(ordered);
    for (CiTunesList* record : lists) {
        auto* container = new CLibraryContainer;
        container->mKind = record->kind;
        container->SetName(record->name);
        container->mSongList = record->songList;
        containers.push_back(container);
    }
}

void CiTunesImporter::Clear() {
    master = nullptr;
    for (CLibraryContainer* container : containers) delete container;
    containers.clear();
    {
        CLockGuard held(listsLock);
        for (CiTunesList* list : lists) delete list;
        lists.clear();
    }
    {
        CLockGuard held(tracksLock);
        tracksById.clear();
        tracksByiTunesId.clear();
        tracksByPath.clear();
        for (CiTunesTrack* track : tracks) {
            track->song->Release();
            delete track;
        }
        tracks.clear();
    }
    {
        CLockGuard held(songListsLock);
        for (CArraySongList* list : songLists) delete list;
        songLists.clear();
    }
}
