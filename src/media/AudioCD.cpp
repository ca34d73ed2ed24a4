/*
 * Keeps the audio discs that are present and turns each one's table of contents into songs.
 * RegisterAudioCD announces a disc, starts its thread and hands it to the manager; the thread then
 * reads the table once and fills the track list. Removal runs the other way: the disc is announced
 * as leaving, taken out of the manager, its thread stopped and the object deleted, whose
 * destructor withdraws the songs. The manager's lock covers its list only, and is not held while
 * messages are sent.
 */
#include "media/AudioCD.h"

#include "core/LinkedContainerList.h"
#include "core/MessageBus.h"
#include "library/ArraySongList.h"
#include "media/AudioCDInfo.h"

#include <algorithm>
#include <functional>

CAudioCDManager* gAudioCDManager = nullptr;

namespace {

// A drive id of its own for each device path: CD tracks are never stored in a library file, so the
// id only tells the discs' songs apart.
uint16_t DriveIdOfDevice(const std::string& device) {
    // The top bit is set, so ids lie between 0x8000 and 0xFFFF.
    return static_cast<uint16_t>(0x8000 | (std::hash<std::string>{}(device) & 0x7FFF));
}

}  // namespace

CAudioCD::CAudioCD(std::string device)
    : CThreadedTask(&CThreadedTask::StandardThreadProcedure),
      mDevice(std::move(device)),
      mDriveId(DriveIdOfDevice(mDevice)),
      mTrackList(std::make_unique<CArraySongList>()) {}

CAudioCD::~CAudioCD() {
    // Comes first, because the thread adds to mTrackList, which is read and then deleted below.
    StopThread();
    std::vector<CSongInfo*> songs;
    mTrackList->Lock();
    for (int32_t i = 0; i < mTrackList->GetCount(); ++i)
        if (CSongInfo* song = mTrackList->EntryAt(i) ? mTrackList->EntryAt(i)->GetSongInfo() : nullptr) {
            // Keeps the song alive through the broadcast and the end of the track list; the
            // matching Release is the last step.
            song->AddRef();
            songs.push_back(song);
        }
    mTrackList->Unlock();
    if (!songs.empty()) {
        // Lives on the stack, so receivers may use the pointer only during the broadcast.
        CLinkedContainerList list;
        list.SetRefuseDuplicates(false);
        for (CSongInfo* song : songs) list.PushBack(song);
        BroadcastMessage(kRemoveSongs, reinterpret_cast<intptr_t>(&list), reinterpret_cast<intptr_t>(this));
    }
    mTrackList.reset();
    for (CSongInfo* song : songs) song->Release();
}

void CAudioCD::DoWork() {
    // A later wake does nothing, otherwise the tracks would be listed twice.
    if (!mRead.load(std::memory_order_acquire)) ReadTableOfContents();
}

// Each length runs to the next entry of either kind, or to the lead-out for the last. Sound at
// 1000, data at 10000 and sound at 20000 with lead-out 30000 give track 1 (length 9000) and track
// 2 (length 10000). A damaged sound track is left out but still counted, so the numbers then have
// a gap.
std::vector<CAudioCD::Track> CAudioCD::SoundTracks(const platform::CdTableOfContents& toc) {
    std::vector<Track> tracks;
    int32_t dataTracks = 0;
    for (size_t i = 0; i < toc.tracks.size(); ++i) {
        const platform::CdTrackEntry& entry = toc.tracks[i];
        if (entry.data) {
            ++dataTracks;
            continue;
        }
        const int32_t next = i + 1 < toc.tracks.size() ? toc.tracks[i + 1].address : toc.leadOut;
        const int32_t length = next - entry.address;
        // A damaged table: a track of no length, or addresses out of order, is not listed.
        if (length <= 0 || entry.address < platform::kCdLeadInFrames) continue;
        tracks.push_back(Track{static_cast<int32_t>(i) + 1 - dataTracks, entry.address, length});
    }
    return tracks;
}

void CAudioCD::ReadTableOfContents() {
    platform::CdTableOfContents toc;
    std::unique_ptr<platform::AudioCdDrive> drive = platform::OpenAudioCd(mDevice);
    if (drive && drive->ReadTableOfContents(toc)) {
        for (const Track& track : SoundTracks(toc)) {
            auto* song = new CAudioCDInfo(mDriveId, mDevice, track.start, track.length, track.number);
            mTrackList->Lock();
            mTrackList->AddSongHere(song, false);
            mTrackList->Unlock();
        }
    }
    // Set after a failed read too, so an unreadable disc is not tried again. The release order
    // lets whoever sees IsRead() true see the complete list.
    mRead.store(true, std::memory_order_release);
}

CAudioCDManager::~CAudioCDManager() {
    for (;;) {
        CAudioCD* cd = nullptr;
        {
            CLockGuard guard(mLock);
            if (mDiscs.empty()) break;
            cd = mDiscs.front();
        }
        // The first message passes the address of the pointer together with the manager. A
        // receiver that returns nonzero must have removed the disc from the list, since the loop
        // takes the front again and would otherwise meet the same disc forever.
        CAudioCD** slot = &cd;
        if (BroadcastMessage(kRemoveAudioCD, reinterpret_cast<intptr_t>(slot), reinterpret_cast<intptr_t>(this)))
            continue;
        BroadcastMessage(kRemoveAudioCD, reinterpret_cast<intptr_t>(cd));
        Remove(cd);
        cd->StopThread();
        delete cd;
    }
}

void CAudioCDManager::Add(CAudioCD* cd) {
    CLockGuard guard(mLock);
    // A disc listed twice would be deleted twice at teardown.
    if (std::find(mDiscs.begin(), mDiscs.end(), cd) == mDiscs.end()) mDiscs.push_back(cd);
}

CAudioCD* CAudioCDManager::Find(const std::string& device) {
    CLockGuard guard(mLock);
    for (CAudioCD* cd : mDiscs)
        if (cd->GetDevice() == device) return cd;
    return nullptr;
}

std::string CAudioCDManager::DeviceOfDrive(uint16_t driveId) {
    CLockGuard guard(mLock);
    for (CAudioCD* cd : mDiscs)
        if (cd->GetDriveId() == driveId) return cd->GetDevice();
    return {};
}

CAudioCD* CAudioCDManager::Take(const std::string& device) {
    CLockGuard guard(mLock);
    for (auto it = mDiscs.begin(); it != mDiscs.end(); ++it)
        if ((*it)->GetDevice() == device) {
            CAudioCD* cd = *it;
            mDiscs.erase(it);
            return cd;
        }
    return nullptr;
}

// Only unlists the disc; deleting it stays with the caller.
bool CAudioCDManager::Remove(CAudioCD* cd) {
    CLockGuard guard(mLock);
    auto it = std::find(mDiscs.begin(), mDiscs.end(), cd);
    if (it == mDiscs.end()) return false;
    mDiscs.erase(it);
    return true;
}

int32_t CAudioCDManager::GetCount() {
    CLockGuard guard(mLock);
    return static_cast<int32_t>(mDiscs.size());
}

void RegisterAudioCD(CAudioCD* cd) {
    if (!cd) return;
    // Sent before the thread starts, so receivers hear of the disc before its tracks are read.
    BroadcastMessage(kAddAudioCD, reinterpret_cast<intptr_t>(cd));
    if (!cd->HasThread()) {
        cd->StartThread();
        cd->Wake();
    }
    if (gAudioCDManager) gAudioCDManager->Add(cd);
}

void UnregisterAudioCD(const std::string& device) {
    if (!gAudioCDManager) return;
    CAudioCD* cd = gAudioCDManager->Find(device);
    if (!cd) return;
    // Sent while the disc is still whole, so receivers can let go of it before it is deleted.
    BroadcastMessage(kRemoveAudioCD, reinterpret_cast<intptr_t>(cd));
    gAudioCDManager->Remove(cd);
    cd->StopThread();
    delete cd;
}

void RegisterPresentAudioCDs() {
    if (!gAudioCDManager) return;
    for (const std::string& device : platform::ListAudioCdDiscs())
        if (!gAudioCDManager->Find(device)) RegisterAudioCD(new CAudioCD(device));
}
