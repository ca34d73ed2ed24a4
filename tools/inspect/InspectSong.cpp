/*
 * Takes a song from a path on the command line to a finished analysis, with printable messages for
 * each way it can fail. MakeSongForFile opens the path once as a test, then creates the song and
 * reads its info; ReportRefusedSong judges that info. ScanSongStream and AnalyseSong then drive
 * the song's scan and an overview filler in loops on the calling thread. File names and song texts
 * go through PrintableText before they are printed.
 */
#include "InspectSong.h"

#include "MessageIds.h"
#include "core/TextUtils.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "metadata/OverviewFiller.h"
#include "platform/FileNames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

CHeldSong::CHeldSong(CSongInfo* song) : mSong(song) {
    // The holder adds a reference of its own, and the destructor gives back just that one; a null
    // song is allowed and counts nothing.
    if (mSong) mSong->AddRef();
}

CHeldSong::~CHeldSong() {
    if (mSong) mSong->Release();
}

std::string PrintableText(std::string_view bytes) {
    // The file-name form keeps every byte: one that is not UTF-8 becomes a lone unit U+DC80..U+DCFF.
    const std::u16string units = platform::FileNameFromUtf8(bytes);
    std::string out;
    // Units before this index are already in the output. Plain units only move i on, so a run
    // without escapes is converted back to UTF-8 in one piece and its surrogate pairs stay whole.
    size_t written = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        // A low surrogate behind a high one is half of a real character: U+1F480 is D83D DC80, and
        // its second unit must not be taken for a stray byte. A lone U+DCE9 does stand for the
        // byte E9 and prints as "\xE9".
        const bool afterHighSurrogate = i > 0 && units[i - 1] >= 0xD800 && units[i - 1] <= 0xDBFF;
        char escape[8] = {};
        if (c == u'\n')
            std::memcpy(escape, "\\n", 2);
        else if (c == u'\r')
            std::memcpy(escape, "\\r", 2);
        else if (c == u'\t')
            std::memcpy(escape, "\\t", 2);
        else if (c < 0x20 || c == 0x7F)
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
        else if (c >= 0xDC80 && c <= 0xDCFF && !afterHighSurrogate)
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c - 0xDC00));
        else if (c >= 0x80 && c <= 0x9F)
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
        else
            continue;
        out += platform::FileNameToUtf8(std::u16string_view(units).substr(written, i - written));
        out += escape;
        written = i + 1;
    }
    out += platform::FileNameToUtf8(std::u16string_view(units).substr(written));
    return out;
}

CSongInfo* MakeSongForFile(const std::string& path) {
    const std::string printable = PrintableText(path);
    // The same open a song's format class makes: what it refuses is reported here, before any
    // field is read or printed.
    platform::OpenFailure failure = platform::OpenFailure::None;
    std::FILE* file = platform::OpenFile(platform::FileNameFromUtf8(path), "rb", &failure);
    // Kept before fclose, which may change errno; the unreadable case below prints it.
    const int error = errno;
    if (file) std::fclose(file);
    switch (failure) {
        case platform::OpenFailure::None:
            break;
        case platform::OpenFailure::Missing:
            std::fprintf(stderr, "velmar-inspect: \"%s\": no such file\n", printable.c_str());
            return nullptr;
        case platform::OpenFailure::NotAFile:
            std::fprintf(stderr, "velmar-inspect: \"%s\": %s\n", printable.c_str(),
                         Utf8FromWide(CSongInfo::kNotAFileText).c_str());
            return nullptr;
        case platform::OpenFailure::Unreadable:
            std::fprintf(stderr, "velmar-inspect: \"%s\": cannot be read (%s)\n", printable.c_str(),
                         std::strerror(error));
            return nullptr;
    }
    std::u16string name = platform::AbsolutePath(platform::FileNameFromUtf8(path));
    // Without an absolute form the path is used as it was given.
    if (name.empty()) name = platform::FileNameFromUtf8(path);
    CSongInfo* song = CreateSongForPath(0, std::move(name), false, false, false);
    if (!song) {
        std::fprintf(stderr, "velmar-inspect: no format reads \"%s\"\n", printable.c_str());
        return nullptr;
    }
    song->ReadInfo();
    return song;
}

bool ReportRefusedSong(CSongInfo* song, const std::string& path) {
    if (!song) return false;
    const char16_t* corrupt = song->IsCorrupt() ? song->GetCorruptReason() : nullptr;
    // A corrupt song with any other reason, if it can still be played, is not refused here; the
    // caller goes on with it.
    const bool saysUnsupported = corrupt && std::u16string_view(corrupt).starts_with(u"Unsupported file");
    if (!song->CannotPlay() && !saysUnsupported) return false;
    const char16_t* reason = song->IsUnsupported() ? song->GetUnsupportedReason() : corrupt;
    std::fprintf(stderr, "velmar-inspect: \"%s\": %s\n", PrintableText(path).c_str(),
                 reason ? PrintableText(reason).c_str() : "the file cannot be played");
    return true;
}

void ReportUnreadableSong(CSongInfo* song, const std::string& path, const char* what) {
    // The unsupported reason goes before the corrupt one. With neither, the message ends after
    // `what`, without a colon.
    const char16_t* reason = song ? (song->IsUnsupported() ? song->GetUnsupportedReason() : song->GetCorruptReason())
                                  : nullptr;
    std::fprintf(stderr, "velmar-inspect: \"%s\" could not be %s%s%s\n", PrintableText(path).c_str(), what,
                 reason ? ": " : "", reason ? PrintableText(reason).c_str() : "");
}

std::string PrintableText(const char16_t* text) { return text ? PrintableText(Utf8FromWide(text)) : std::string(); }

std::string FieldText(CSongInfo* song, int id) { return PrintableText(song ? song->GetFieldText(id) : nullptr); }

bool ScanSongStream(CSongInfo* song) {
    // A step that leaves the scan where it was (a file that does not open) ends the run; the scan
    // itself ends at the end of the file, also when it finds no frame.
    for (int32_t stalled = 0; !song->mStreamReady.load(std::memory_order_acquire) && stalled < 2;) {
        const float progress = song->mScanProgress;
        song->Run();
        // Only two steps in a row without progress end the loop; one that moves the scan sets the
        // count back to 0. Progress going 0.2, 0.2, 0.3 therefore carries on, while 0.2, 0.2, 0.2
        // stops.
        stalled = song->mScanProgress == progress ? stalled + 1 : 0;
    }
    return song->mStreamReady.load(std::memory_order_acquire);
}

int32_t AnalyseSong(CSongInfo* song, int32_t stepLimit, int32_t* steps) {
    const BlockGeometry geometry = COverviewFiller::MakeGeometry();
    // The filler is given the geometry's address, so the geometry is declared first and outlives
    // it.
    COverviewFiller filler(&geometry);
    filler.mYieldToDecks = false;
    filler.OnMessage(kSetAutoBpmButton, 1, 0);
    filler.OnMessage(kSetBeatGridButton, 1, 0);
    filler.SetSong(song);
    filler.SetEnabled(true);
    const int32_t taken = filler.RunToRest(stepLimit);
    if (steps) *steps = taken;
    // Read before the song is taken away, so the result does not depend on what detaching does to
    // the filler.
    const int32_t state = filler.GetState();
    filler.SetSong(nullptr);
    return state;
}
