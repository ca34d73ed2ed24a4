/*
 * Turns each entry of an M3U playlist into a library song through a callback, and adds it to the
 * crate if there is one.
 */
#include "library/LibraryContainer.h"

#include "library/Crate.h"
#include "library/DatabaseManager.h"
#include "library/SongFiles.h"
#include "media/SongInfo.h"

bool ReadM3UPlaylist(std::u16string_view path, CCrate* crate) {
    const bool read = ReadM3UEntries(path, [crate](const std::u16string& entry) {
        CSongInfo* song = gDatabaseManager ? gDatabaseManager->FindOrCreateSong(entry, false, true) : nullptr;
        if (song) {
            song->mInLibrary = true;
            if (crate) {
                // Locked for each add alone, so FindOrCreateSong runs outside this lock.
                crate->Lock();
                crate->AddSong(song, true);
                crate->Unlock();
            }
        }
        return false;
    });
    if (read && crate) crate->MarkForSaving();
    return read;
}
