/*
 * Imports an iTunes library file into song objects and playlists, and finds where that file lies.
 * Load streams the XML through a handler that tracks its place by a stack of element kinds,
 * collects the values of one track or playlist at a time, and hands the result to the importer
 * when the enclosing dict closes. Tracks become songs only if their location, file and kind allow
 * it; playlists refer to them by the track ID text. The free functions at the end turn location
 * URLs and dates into the program's forms and look up the library path, from the iTunes
 * preferences first and the music folder otherwise.
 */
#include "library/WiniTunesImporter.h"

#include "core/Base64.h"
#include "core/Folders.h"
#include "core/StatusBar.h"
#include "core/TextUtils.h"
#include "library/DatabaseManager.h"
#include "media/AiffInfo.h"
#include "media/Mp3Info.h"
#include "media/OggVorbisInfo.h"
#include "media/QtInfo.h"
#include "media/SongInfo.h"
#include "media/WaveInfo.h"
#include "platform/FileNames.h"
#include "platform/SaxReader.h"

#include <tinyxml2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

// Texts longer than this are cut: no value of a library entry is that long, and a hostile file
// must not make one text hold gigabytes.
constexpr size_t kMaxTextBytes = 64 * 1024;
// Elements nested deeper than this are not followed (a library is four levels deep).
constexpr size_t kMaxDepth = 256;
// The longest preferences "data" text taken.
constexpr size_t kMaxLocationText = 8192;

constexpr float kStatusMs = 3000.0f;

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Compares byte by byte with tolower and is meant for plain ASCII words. With texts of equal
// length it amounts to equality without regard to case, which ElementKind and
// PathFromiTunesLocation rely on.
bool ContainsNoCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < part.size() && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                                      std::tolower(static_cast<unsigned char>(part[k])))
            ++k;
        if (k == part.size()) return true;
    }
    return false;
}

// The letters build the handler's stack, where whole paths are compared as strings. "date" and
// "true" share 't'; an empty true element then adds no text to a date. Unknown elements get 'u',
// so they still take a place in the path and keep deeper ones from matching.
char ElementKind(std::string_view name) {
    struct Kind {
        std::string_view name;
        char kind;
    };
    static constexpr Kind kKinds[] = {{"key", 'k'},  {"string", 's'}, {"integer", 'i'}, {"date", 't'},
                                      {"dict", 'd'}, {"array", 'a'},  {"plist", 'p'},   {"false", 'f'},
                                      {"true", 't'}};
    for (const Kind& k : kKinds)
        if (name.size() == k.name.size() && ContainsNoCase(name, k.name)) return k.kind;
    return 'u';
}

// With 65530 bytes held, a piece of 10 adds only 6, reaching the limit of 65536; later pieces are
// dropped.
void AppendCapped(std::string& to, std::string_view text) {
    if (to.size() >= kMaxTextBytes) return;
    to.append(text.substr(0, kMaxTextBytes - to.size()));
}

// Values outside 32 bits stop at the nearest limit instead of wrapping: 3000000000 becomes
// 2147483647. Text without a leading number gives 0.
int32_t ParseInteger(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// One track as the file gives it. A number of -1 and an empty text mean that the key was absent,
// and FinishTrack then leaves the song's field alone, except for the dates, which become 0.
struct TrackHolder {
    std::string trackId, name, artist, album, genre, kind, comments, grouping, dateModified, dateAdded, location;
    int32_t size = -1, totalTime = -1, trackNumber = -1, bitRate = -1, sampleRate = -1, bpm = -1;
};

// Chooses the song class: the kind text first, else the file name.
CSongInfo* MakeSong(const std::string& kind, const std::u16string& path, bool known) {
    // No reference is taken here; the caller adds its own. Without a database the drive id is 0.
    const uint16_t drive = gDatabaseManager ? gDatabaseManager->GetDriveIdForPath(path.c_str()) : 0;
    // Video comes before all the audio tests, as a kind such as "MPEG-4 video file" would pass
    // those too.
    if (ContainsNoCase(kind, "video")) {
        auto* song = new CQtInfo(drive, path, false);
        song->SetVideoFile(true);
        return song;
    }
    // "MPEG-4" has to be tested before plain "MPEG", or such files would be opened as MP3.
    if (Contains(kind, "QuickTime") || ContainsNoCase(kind, "MPEG-4") || Contains(kind, "M4A") ||
        Contains(kind, "qt-aac") || Contains(kind, "AAC"))
        return new CQtInfo(drive, path, false);
    if (ContainsNoCase(kind, "MPEG")) return new CMp3Info(drive, path, false);
    if (ContainsNoCase(kind, "AIFF")) return new CAiffInfo(drive, path, false);
    if (ContainsNoCase(kind, "WAV")) return new CWaveInfo(drive, path, false);
    if (IsMp3File(path.c_str())) return new CMp3Info(drive, path, false);
    if (IsAiffFile(path.c_str())) return new CAiffInfo(drive, path, false);
    if (IsWaveFile(path.c_str())) return new CWaveInfo(drive, path, false);
    // A name that fits no known type still gets a song object rather than null, so the caller need
    // not check the result.
    if (!IsOggFile(path.c_str())) {
        auto* song = new CQtInfo(drive, path, false);
        if (known || !IsQuickTimeFile(path.c_str(), false, false))
            song->SetUnsupported(true, u"This format is not supported.", nullptr);
        return song;
    }
    return new COggVorbisInfo(drive, path, false);
}

// Receives the parser's events and keeps just the track or playlist being read. A track lies at
// plist, dict, dict, dict ("pddd"), a playlist at plist, dict, array, dict ("pdad"). A value
// belongs to the last key read, so the key must outlive the start of the value's element.
class CWiniTunesContentHandler : public platform::CSaxHandler {
public:
    explicit CWiniTunesContentHandler(CiTunesImporter& importer) : mImporter(importer) {}
    ~CWiniTunesContentHandler() override { delete mPlaylist; }

    int32_t playlistsRead = 0;

    void StartElement(std::string_view name) override {
        // Too deep an element is counted but not pushed, and EndElement counts it off again, so
        // the stack stays in step with the elements it holds.
        if (mStack.size() >= kMaxDepth) {
            ++mIgnoredDepth;
            return;
        }
        const char kind = ElementKind(name);
        mStack.push_back(kind);
        // Every start clears the value, but only a new key clears the key: for a key "Name"
        // followed by a string, mKey still says "Name" when the string ends.
        mValue.clear();
        if (kind == 'k') mKey.clear();
        if (kind == 'd') {
            if (mStack == "pddd") {
                mTrack = std::make_unique<TrackHolder>();
            } else if (mStack == "pdad") {
                delete mPlaylist;
                mPlaylist = new CiTunesList;
                // Kind 5 is the default; OnKey changes it to 6 or 8, and a name beginning with
                // "Party Shuffle" to 7. The last of these to be met in the file wins.
                mPlaylist->kind = 5;
                mHidden = false;
            }
        }
        // Only a playlist set invisible is hidden; "Visible" followed by true is an ordinary one.
        if (kind == 'f' && mKey == "Visible" && mPlaylist && !mTrack) mHidden = true;
    }

    void Characters(std::string_view text) override {
        if (mIgnoredDepth > 0 || mStack.empty()) return;
        // A parser may deliver one text in several pieces, so they are appended. Blanks between
        // elements arrive with a dict or array on top and are dropped.
        const char top = mStack.back();
        if (top == 'k') AppendCapped(mKey, text);
        else if (top == 's' || top == 'i' || top == 't') AppendCapped(mValue, text);
    }

    void EndElement(std::string_view) override {
        if (mIgnoredDepth > 0) {
            --mIgnoredDepth;
            return;
        }
        if (mStack.empty()) return;
        const char kind = mStack.back();
        mStack.pop_back();
        switch (kind) {
            case 'k': OnKey(); break;
            case 's':
            case 'i':
            case 't': OnValue(kind); break;
            case 'd':
                // The stack has already lost the closing element, so the paths are one letter
                // shorter than in StartElement. The dicts of a playlist's items close at "pdada"
                // and match neither.
                if (mStack == "pdd" && mTrack) {
                    FinishTrack(*mTrack);
                    mTrack.reset();
                } else if (mStack == "pda" && mPlaylist) {
                    FinishPlaylist();
                }
                break;
            default: break;
        }
    }

private:
    void OnKey() {
        // Inside a playlist the presence of the key alone decides the kind; the value that follows
        // is not consulted.
        if (!mPlaylist || mTrack) return;
        if (mKey == "Smart Info" || mKey == "Smart Criteria") mPlaylist->kind = 6;
        else if (mKey == "Folder") mPlaylist->kind = 8;
    }

    // An open track takes precedence over a playlist. Keys are compared exactly, case included,
    // and values under other keys are ignored.
    void OnValue(char kind) {
        if (mTrack) {
            TrackHolder& t = *mTrack;
            if (kind == 's') {
                std::string* field = mKey == "Name"       ? &t.name
                                     : mKey == "Artist"   ? &t.artist
                                     : mKey == "Album"    ? &t.album
                                     : mKey == "Genre"    ? &t.genre
                                     : mKey == "Kind"     ? &t.kind
                                     : mKey == "Location" ? &t.location
                                     : mKey == "Comments" ? &t.comments
                                     : mKey == "Grouping" ? &t.grouping
                                                          : nullptr;
                if (field) AppendCapped(*field, mValue);
            } else if (kind == 'i') {
                int32_t* field = mKey == "Size"           ? &t.size
                                 : mKey == "Total Time"   ? &t.totalTime
                                 : mKey == "Track Number" ? &t.trackNumber
                                 : mKey == "Bit Rate"     ? &t.bitRate
                                 : mKey == "Sample Rate"  ? &t.sampleRate
                                 : mKey == "BPM"          ? &t.bpm
                                                          : nullptr;
                if (field) *field = ParseInteger(mValue);
                else if (mKey == "Track ID") AppendCapped(t.trackId, mValue);
            } else if (mKey == "Date Modified") {
                AppendCapped(t.dateModified, mValue);
            } else if (mKey == "Date Added") {
                AppendCapped(t.dateAdded, mValue);
            }
        } else if (mPlaylist) {
            if (kind == 's') {
                if (mKey == "Name") {
                    mPlaylist->name += WideFromUtf8(mValue);
                    if (mPlaylist->name.starts_with(u"Party Shuffle")) mPlaylist->kind = 7;
                } else if (mKey == "Playlist Persistent ID") {
                    mPlaylist->listId += WideFromUtf8(mValue);
                } else if (mKey == "Parent Persistent ID") {
                    // The parent stays without a value unless the file names one, which keeps "no
                    // parent" apart from an empty id.
                    mPlaylist->parentId = mPlaylist->parentId.value_or(u"") + WideFromUtf8(mValue);
                }
            } else if (kind == 'i' && mKey == "Track ID") {
                // These values come from the dicts nested in the playlist's items, while the
                // playlist itself is still open, so the ids collect in playing order.
                mPlaylist->trackIds.push_back(WideFromUtf8(mValue));
            }
        }
    }

    // Turns the collected texts into a song, or drops the track without a message when its
    // location is not a file URL, its file is neither in the database nor on disk, or its kind is
    // empty or "Protected".
    void FinishTrack(const TrackHolder& t) {
        std::optional<std::u16string> path = PathFromiTunesLocation(t.location);
        if (!path || path->empty()) return;
        // As every path that enters the library: one file is one song however the location spells it.
        *path = platform::NormalPath(*path);
        // A song the database knows is accepted without looking for its file.
        const bool known = gDatabaseManager && gDatabaseManager->FindSong(path->c_str());
        if (!known && !FileExists(path->c_str())) return;
        if (t.kind.empty() || Contains(t.kind, "Protected")) return;
        CSongInfo* song = MakeSong(t.kind, *path, known);
        PostStatusText((u"Loading: iTunes Library - " + *path).c_str(), false, kStatusMs, 0.0f);
        // This reference holds the song while it is filled in; the release at the end gives it
        // back. A song that is not added below is let go there.
        song->AddRef();
        if (!t.name.empty()) song->SetTitle(WideFromUtf8(t.name));
        if (!t.artist.empty()) song->SetArtist(WideFromUtf8(t.artist));
        if (!t.album.empty()) song->SetAlbum(WideFromUtf8(t.album));
        if (!t.genre.empty()) song->SetGenre(WideFromUtf8(t.genre));
        if (!t.comments.empty()) song->SetComment(WideFromUtf8(t.comments));
        if (!t.grouping.empty()) song->SetGrouping(WideFromUtf8(t.grouping));
        song->mFileWriteTime = ParseiTunesDate(t.dateModified);
        song->SetDateAdded(ParseiTunesDate(t.dateAdded));
        song->SetCodecClass(WideFromUtf8(t.kind).c_str());
        // The file gives milliseconds: 215000 is passed on as 215.0 seconds.
        if (t.totalTime >= 0) song->SetLengthText(FormatLengthText(t.totalTime / 1000.0));
        if (t.bpm > 0) song->SetTempoText(WideFromUtf8(std::to_string(t.bpm)).c_str());
        if (t.trackNumber >= 0) song->SetTrackNumber(t.trackNumber);
        const std::u16string trackId = WideFromUtf8(t.trackId);
        song->SetITunesId(trackId);
        const uint16_t drive = gDatabaseManager ? gDatabaseManager->GetDriveIdForPath(path->c_str()) : 0;
        // Only a song on a drive that has a container is added, and no video. Its id also goes to
        // the master list, so that list follows the order of the added tracks.
        if (gDatabaseManager && drive != 0 && gDatabaseManager->GetDriveContainer(drive) && !song->IsVideoFile()) {
            if (mImporter.master) mImporter.master->trackIds.push_back(trackId);
            // The second reference goes with the CiTunesTrack and outlives the release below.
            song->AddRef();
            song->SetFromITunes(true);
            mImporter.AddTrack(new CiTunesTrack{song, trackId});
        }
        song->Release();
    }

    void FinishPlaylist() {
        if (mHidden) {
            delete mPlaylist;
        } else {
            PostStatusText((u"Loading: iTunes Library Playlists - " + mPlaylist->name).c_str(), false, kStatusMs, 0.0f);
            // Only the push needs the lock. From then on the importer's list holds the playlist,
            // so mPlaylist must be set to null or the destructor would delete it as well.
            CLockGuard held(mImporter.listsLock);
            mImporter.lists.push_back(mPlaylist);
            ++playlistsRead;
        }
        mPlaylist = nullptr;
        mHidden = false;
    }

    CiTunesImporter& mImporter;
    std::string mStack;  // one kind letter per open element
    size_t mIgnoredDepth = 0;
    std::string mKey;
    std::string mValue;
    std::unique_ptr<TrackHolder> mTrack;
    // Owned here only between its dict's start and end; the destructor deletes one left open when
    // the file breaks off.
    CiTunesList* mPlaylist = nullptr;
    bool mHidden = false;
};

// Base64 of the preferences' "data": blanks, line feeds and tabs skipped, ending at the first "=";
// a "=" after a whole group or after a lone character is a fault.
std::optional<std::vector<uint8_t>> DecodeLocationData(std::string_view text) {
    std::string clean;
    bool padded = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == '=') {
            padded = true;
            break;
        }
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!alphabet) return std::nullopt;
        clean.push_back(c);
    }
    // A lone last character carries only 6 bits, too few for a byte. "QUI=" leaves three
    // characters and gives two bytes, 'A' and 'B'.
    if (clean.size() % 4 == 1 || (padded && clean.size() % 4 == 0)) return std::nullopt;
    // The size is an upper bound with one byte to spare; the resize cuts it to what was decoded.
    std::vector<uint8_t> bytes(3 * clean.size() / 4 + 1);
    CBase64State state;
    bytes.resize(Base64DecodeBlock(clean.data(), clean.size(), bytes.data(), state));
    return bytes;
}

// Searches depth first, children before the element itself, and returns the key element, whose
// value is the next sibling. The depth limit bounds the recursion.
const tinyxml2::XMLElement* FindLocationKey(const tinyxml2::XMLElement* element, int depth) {
    if (depth > 64) return nullptr;
    for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (const tinyxml2::XMLElement* found = FindLocationKey(child, depth + 1)) return found;
        if (std::string_view(child->Name()) == "key" && child->GetText() &&
            std::string_view(child->GetText()) == "iTunes Library XML Location:1")
            return child;
    }
    return nullptr;
}

}  // namespace

// Refuses to run once containers exist, so a library is not loaded over another. Success means
// that at least one playlist not hidden was read; tracks alone do not count, and the parser's own
// result is not used.
bool CWiniTunesImporter::Load(const std::optional<std::u16string>& path) {
    if (!containers.empty()) return false;
    if (!path) return false;
    CWiniTunesContentHandler handler(*this);
    platform::ParseXmlFile(*path, handler);
    return handler.playlistsRead > 0;
}

std::optional<std::u16string> PathFromiTunesLocation(std::string_view url) {
    constexpr std::string_view kScheme = "file://";
    if (url.size() < kScheme.size() || !ContainsNoCase(url.substr(0, kScheme.size()), kScheme)) return std::nullopt;
    std::string_view rest = url.substr(kScheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(slash);  // the host is not part of the path
    std::string bytes;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            bytes.push_back(rest[i]);
            continue;
        }
        // Both digits must exist and be hexadecimal, so "%4" at the end fails here and stoi below
        // always gets a number it can read.
        if (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
            return std::nullopt;
        bytes.push_back(static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
    }
    // "/C:/Music" names a drive: its slashes go. "/home/dj" keeps its own.
    size_t start = 0;
    while (start < bytes.size() && (bytes[start] == '/' || bytes[start] == '\\')) ++start;
    // For a drive, `start` stays at its letter; otherwise it steps back to keep one separator, so
    // "//home/dj" becomes "/home/dj".
    const bool drive = bytes.size() >= start + 2 && std::isalpha(static_cast<unsigned char>(bytes[start])) && bytes[start + 1] == ':';
    if (!drive && start > 0) start -= 1;
    return platform::FileNameFromUtf8(std::string_view(bytes).substr(start));
}

// Reads the date as UTC: "1970-01-02T00:00:10Z" gives 86410. All six numbers must be there, while
// the closing Z is not checked. Missing or unreadable dates and those before 1970 give 0.
int64_t ParseiTunesDate(std::string_view text) {
    const std::string copy(text.substr(0, 64));
    int year, month, day, hour, minute, second;
    if (std::sscanf(copy.c_str(), "%d-%d-%dT%d:%d:%dZ", &year, &month, &day, &hour, &minute, &second) != 6) return 0;
    if (year < 1970 || year > 9999) return 0;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    const int64_t seconds = static_cast<int64_t>(timegm(&parts));
    return seconds < 0 ? 0 : seconds;
}

// Looks up the library key in the preferences file, decodes the data beside it and returns the
// path only if that file exists. Each failure on the way gives no value, which lets
// GetiTunesLibraryPath go on to its default.
std::optional<std::u16string> FindiTunesLibraryLocation(std::u16string_view prefsPath) {
    tinyxml2::XMLDocument doc;
    std::FILE* file = platform::OpenFile(prefsPath, "rb");
    if (!file) return std::nullopt;
    const tinyxml2::XMLError read = doc.LoadFile(file);
    std::fclose(file);
    if (read != tinyxml2::XML_SUCCESS || !doc.RootElement()) return std::nullopt;
    const tinyxml2::XMLElement* key = FindLocationKey(doc.RootElement(), 0);
    if (!key) return std::nullopt;
    const tinyxml2::XMLElement* data = key->NextSiblingElement();
    if (!data || std::string_view(data->Name()) != "data" || !data->GetText()) return std::nullopt;
    const std::string_view text = data->GetText();
    // The length is checked before any decoding, so an oversized text costs no buffer.
    if (text.size() > kMaxLocationText) return std::nullopt;
    const std::optional<std::vector<uint8_t>> bytes = DecodeLocationData(text);
    if (!bytes) return std::nullopt;
    std::u16string path;
    // The bytes are UTF-16 with the low byte first: 0x43 0x00 is 'C'. A zero unit ends the path,
    // and an odd last byte is ignored.
    for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
        const char16_t unit = static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8));
        if (unit == 0) break;
        path.push_back(unit);
    }
    if (path.empty() || !FileExists(path.c_str())) return std::nullopt;
    return path;
}

// XDG_DATA_HOME is preferred to HOME, and an empty variable counts as unset. The path from the
// preferences is known to exist, but the default in the music folder is returned unchecked, so the
// caller must expect a missing file.
std::optional<std::u16string> GetiTunesLibraryPath() {
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) data = std::string(home) + "/.local/share";
    if (!data.empty()) {
        if (auto found = FindiTunesLibraryLocation(platform::FileNameFromUtf8(data + "/Apple Computer/iTunes/iTunesPrefs.xml")))
            return found;
    }
    std::u16string music;
    if (!GetMyMusicFolder(music)) return std::nullopt;
    if (!music.empty() && music.back() != u'/') music += u'/';
    return music + u"iTunes/iTunes Music Library.xml";
}
