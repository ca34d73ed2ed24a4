// The song database file of a volume: any bytes replay into the song database without reading past
// them, sizing anything from a stored length or growing without bound. A file that replays as
// rewritable is rewritten; the rewritten file must read back as rewritable and rewrite to the very
// same bytes, so that what one start writes the next one keeps whole.
#include "../tests/support/TestHome.h"
#include "core/MessageBus.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/SongDatabase.h"
#include "library/SongDatabaseJournal.h"
#include "platform/FileNames.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A home and one volume folder in memory (a rewrite syncs its copy), with the library's managers,
// for the whole run.
struct Library {
    Library() {
        fs::remove_all(base);
        fs::create_directories(base + "/volume/_Velmar_");
        home = std::make_unique<TestHome>(base);
        gCrateManager = new CCrateManager;
        gDatabaseManager = new CDatabaseManager;
    }

    const std::string base = "/dev/shm/velmar-fuzz-songdb-" + std::to_string(::getpid());
    const std::string file = base + "/volume/_Velmar_/database V2";
    const std::u16string root = platform::FileNameFromUtf8(base + "/volume/");
    const uint16_t driveId = CDatabaseManager::GetDriveIdForRoot(root);
    std::unique_ptr<TestHome> home;
};

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteAll(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// Replays the volume's file into the song database; whether the journal may rewrite it, and the
// rewritten file's bytes when it did (empty when it did not or could not).
std::vector<uint8_t> ReplayAndRewrite(const Library& library, bool& rewritable) {
    CSongDatabaseJournal journal(library.driveId, library.root);
    journal.SetPath(platform::FileNameFromUtf8(library.base + "/volume/_Velmar_/database"));
    journal.Read();
    rewritable = journal.IsRewritable();
    std::vector<uint8_t> written;
    if (rewritable && journal.WriteAll()) written = ReadAll(library.file);
    gDatabaseManager->GetSongDatabase()->RemoveAllSongs();
    DiscardPostedMessages();
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Library library;
    fs::remove(library.base + "/volume/_Velmar_/database V2 (safe)");
    // What a damaged input's read kept of it, so that each damaged input is kept under one name.
    fs::remove(library.base + "/volume/_Velmar_/database V2 (damaged)");
    if (!WriteAll(library.file, data, size)) return 0;
    bool rewritable = false;
    const std::vector<uint8_t> first = ReplayAndRewrite(library, rewritable);
    if (first.empty()) return 0;
    const std::vector<uint8_t> second = ReplayAndRewrite(library, rewritable);
    if (!rewritable || second != first) __builtin_trap();
    return 0;
}
