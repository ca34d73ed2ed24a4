/*
 * Sorts whatever lies in a drop folder into the library. RunAutoImport makes the folders, lists
 * the entries, then moves them one by one: a directory gets its crate straight after its own move,
 * while song files gather in one shared folder that is imported once, after the loop. The scan is
 * asked for only after the move, so it gets the final path.
 */
#include "library/AutoImport.h"

#include "core/Folders.h"
#include "core/MessageBus.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/FolderScan.h"
#include "platform/FileNames.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <stdio.h>

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kSongExtensions = {".mp3", ".m4a", ".aif", ".wav", ".ogg"};

bool IsSongName(const std::string& name) {
    for (std::string_view extension : kSongExtensions)
        if (name.size() >= extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            return true;
    return false;
}

// Moves without ever replacing what is at the target, as a plain rename would.
bool MoveNoReplace(const fs::path& from, const fs::path& to) {
    // The kernel tests and renames in one step, so nothing can appear at the target between a
    // check and the move. It also fails when the paths lie on different file systems.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// The crate of the name, and a scan of the folder whose songs enter it.
void ImportIntoCrate(const fs::path& folder, const std::u16string& crateName) {
    if (gCrateManager) gCrateManager->FindOrCreateCrate(crateName);
    if (gDatabaseManager && gDatabaseManager->GetFolderScanner())
        gDatabaseManager->AddFolderToLibrary(platform::FileNameFromUtf8(folder.string()), crateName, true);
}

}  // namespace

void RunAutoImport() {
    std::u16string dataFolder;
    if (!GetAppDataFolder(dataFolder)) return;
    const fs::path data(platform::FileNameToUtf8(dataFolder));
    const fs::path autoImport = data / platform::FileNameToUtf8(kAutoImportFolderName);
    const fs::path imported = data / platform::FileNameToUtf8(kImportedFolderName);
    const fs::path latest = imported / platform::FileNameToUtf8(kLatestImportName);
    std::error_code error;
    // Parents come before children, since create_directory makes one level only; a folder that
    // exists already is no error.
    for (const fs::path& folder : {autoImport, imported, latest}) fs::create_directory(folder, error);

    // The listing is taken whole before anything moves out of the folder.
    std::vector<fs::path> entries;
    fs::directory_iterator it(autoImport, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(it->path());

    bool movedFile = false, movedAny = false;
    for (const fs::path& entry : entries) {
        const std::string name = entry.filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code kindError;
        // symlink_status does not follow links, so a link to a folder is no directory here and
        // moves only if its own name ends like a song's.
        if (fs::is_directory(fs::symlink_status(entry, kindError))) {
            // A dropped folder named like the latest-import folder finds that one already made
            // above, so its move fails and it stays.
            const fs::path target = imported / name;
            if (!MoveNoReplace(entry, target)) continue;
            movedAny = true;
            ImportIntoCrate(target, platform::FileNameFromUtf8(name));
        } else if (IsSongName(name)) {
            if (!MoveNoReplace(entry, latest / name)) continue;
            movedAny = movedFile = true;
        }
    }
    if (movedFile) ImportIntoCrate(latest, std::u16string(kLatestImportName));
    if (movedAny) PostBusMessage(kChangedCrates, 0, 0);
}
