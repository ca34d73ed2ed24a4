// The iTunes library reader on a small library written here on a volume of the test's own: which
// tracks become library songs and with what, which playlists are kept and how, and what the reader
// makes of locations, dates, the preferences file and files built to hurt it.
#include "LibraryScope.h"

#include "core/Base64.h"
#include "core/Folders.h"
#include "core/Lock.h"
#include "library/LibraryContainer.h"
#include "library/WiniTunesImporter.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

// Keys and values go into the XML as they are, without escaping, so a caller must not pass a bare
// "&" or "<".
std::string Key(const std::string& key) { return "<key>" + key + "</key>"; }
std::string Str(const std::string& key, const std::string& value) { return Key(key) + "<string>" + value + "</string>"; }
std::string Int(const std::string& key, long long value) { return Key(key) + "<integer>" + std::to_string(value) + "</integer>"; }

// The id is used twice, as the key in the Tracks dictionary and as "Track ID" inside it, and it
// also makes the name: 101 gives "Song 101". Whatever is in extra has to be complete key and value
// pairs.
std::string Track(int id, const std::string& kind, const std::string& location, const std::string& extra = "") {
    return Key(std::to_string(id)) + "<dict>" + Int("Track ID", id) + Str("Name", "Song " + std::to_string(id)) +
           Str("Kind", kind) + Str("Location", location) + extra + "</dict>";
}

// The ids are not checked against the tracks, which lets a test list an id that names no track.
std::string Playlist(const std::string& body, const std::vector<int>& items) {
    std::string out = "<dict>" + body + Key("Playlist Items") + "<array>";
    for (int id : items) out += "<dict>" + Int("Track ID", id) + "</dict>";
    return out + "</array></dict>";
}

std::string Plist(const std::string& tracks, const std::string& playlists) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>" + Int("Major Version", 1) + Key("Tracks") + "<dict>" + tracks + "</dict>" +
           Key("Playlists") + "<array>" + playlists + "</array></dict></plist>\n";
}

// The file holds a single byte: enough for a location to name an existing file, but no tags that
// could supply a title or artist.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// The stream is a temporary, so the file is flushed and closed before the path is returned and the
// caller can read it at once.
std::string WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The small library: six tracks of which two are taken, and six playlists of which five are kept.
std::string FixtureLibrary(const std::string& folder) {
    Touch(folder + "/My Song.mp3");
    Touch(folder + "/tune.m4a");
    Touch(folder + "/locked.m4p");
    Touch(folder + "/clip.m4v");
    // The folder has to exist for the location "Sub/.././tune.m4a" to lead to a file on disk.
    // "gone.mp3", in contrast, is not created, since track 105 stands for a missing file.
    std::filesystem::create_directory(folder + "/Sub");
    const std::string url = "file://" + folder;
    // Track 101 alone carries texts, numbers and dates. Track 104 has no modification date, and
    // the merge test depends on that to let the library's own title win.
    const std::string tracks =
        Track(101, "MPEG audio file", url + "/My%20Song.mp3",
              Str("Artist", "Ann") + Str("Album Artist", "Various") + Str("Album", "First") + Str("Genre", "House") +
                  Int("Total Time", 205500) + Int("BPM", 128) + Int("Track Number", 3) +
                  Key("Date Added") + "<date>2014-03-01T10:00:00Z</date>" +
                  Key("Date Modified") + "<date>2099-01-01T00:00:00Z</date>") +
        Track(102, "Protected AAC audio file", url + "/locked.m4p") +
        Track(103, "MPEG-4 video file", url + "/clip.m4v") +
        Track(104, "MPEG-4 audio file", url + "/Sub/.././tune.m4a") +
        Track(105, "MPEG audio file", url + "/gone.mp3") +
        Track(106, "MPEG audio file", "http://example.invalid/a.mp3");
    // The order and the leading Name matter: the test with damaged files cuts the text right where
    // "Recent" starts, leaving three whole playlists. "Friday" points to "Sets" through F1 and
    // lists 999, which no track has.
    const std::string playlists =
        Playlist(Str("Name", "Library") + Key("Master") + "<true/>" + Key("Visible") + "<false/>", {101, 104}) +
        Playlist(Str("Name", "Sets") + Str("Playlist Persistent ID", "F1") + Key("Folder") + "<true/>", {}) +
        Playlist(Str("Name", "Friday") + Str("Playlist Persistent ID", "P1") + Str("Parent Persistent ID", "F1") +
                     Key("Visible") + "<true/>",
                 {104, 101, 999}) +
        Playlist(Str("Name", "Recent") + Key("Smart Info") + "<data>AQE=</data>", {101}) +
        Playlist(Str("Name", "Party Shuffle"), {}) +
        Playlist(Str("Name", "Plain"), {104});
    return WriteFile(folder + "/iTunes Music Library.xml", Plist(tracks, playlists));
}

std::u16string W(const std::string& text) { return platform::FileNameFromUtf8(text); }

}  // namespace

TEST(iTunesImport, ReadsTracksAndPlaylistsOfAFixtureLibrary) {
    LibraryVolume volume;
    volume.Load();
    const std::string file = FixtureLibrary(volume.volume);
    CWiniTunesImporter importer;
    ASSERT_TRUE(importer.LoadLibrary(W(file)));

    // Taken: the MP3 and the MPEG-4 audio track; not the protected one, the video, the missing file
    // or the URL that names no file.
    ASSERT_EQ(importer.tracks.size(), 2u);
    // Stops the test on a mismatch, because the next line reads through this pointer.
    ASSERT_EQ(importer.master, importer.lists.front());
    EXPECT_EQ(importer.master->trackIds, (std::vector<std::u16string>{u"101", u"104"}));
    // With at(), a missing id throws and fails the test here instead of handing on a null track.
    CiTunesTrack* first = importer.tracksById.at(u"101");
    EXPECT_EQ(importer.tracksByiTunesId.at(u"101"), first);
    EXPECT_EQ(importer.tracksByPath.at(W(volume.volume + "/My Song.mp3")), first);
    CSongInfo* song = first->song;
    EXPECT_TRUE(song->IsFromITunes());
    EXPECT_FALSE(song->IsVideoFile());
    EXPECT_EQ(song->CopyFieldText(kFieldTitle), u"Song 101");
    EXPECT_EQ(song->CopyFieldText(kFieldArtist), u"Ann");
    EXPECT_EQ(song->CopyFieldText(kFieldAlbum), u"First");  // "Album Artist" is a key of its own
    EXPECT_EQ(song->CopyFieldText(kFieldGenre), u"House");
    // 205500 milliseconds are 205.5 seconds, that is 3 minutes and 25.5 seconds.
    EXPECT_EQ(song->CopyFieldText(kFieldLength), u"03:25.50");
    EXPECT_EQ(song->CopyFieldText(kFieldBpm), u"128.00");
    // This is 2099-01-01T00:00:00Z in seconds since 1970: the stamp comes from "Date Modified",
    // not from "Date Added" and not from the file, which was written a moment ago.
    EXPECT_EQ(song->mFileWriteTime, 4070908800);
    EXPECT_EQ(std::u16string(song->GetITunesId()), u"101");
    const CSongInfo* tune = importer.tracksById.at(u"104")->song;
    EXPECT_EQ(tune->GetPath(), W(volume.volume + "/tune.m4a"));  // the location's "." and ".." go
    EXPECT_FALSE(tune->IsVideoFile());
    EXPECT_TRUE(tune->IsFromITunes());

    // iTunes' own "Library" is set invisible and dropped; the rest keep their kinds, ids and items.
    std::map<std::u16string, const CiTunesList*> byName;
    for (const CiTunesList* list : importer.lists) byName[list->name] = list;
    ASSERT_EQ(importer.lists.size(), 6u);
    // "Friday" and "Plain" share a kind, so a parent, a persistent id or an explicit Visible does
    // not change it. "Party Shuffle" has nothing but its name and an empty item list to set it
    // apart.
    EXPECT_EQ(byName.at(u"Library")->kind, 4);
    EXPECT_EQ(byName.at(u"Sets")->kind, 8);
    EXPECT_EQ(byName.at(u"Friday")->kind, 5);
    EXPECT_EQ(byName.at(u"Recent")->kind, 6);
    EXPECT_EQ(byName.at(u"Party Shuffle")->kind, 7);
    EXPECT_EQ(byName.at(u"Plain")->kind, 5);
    EXPECT_EQ(byName.at(u"Friday")->parentId, std::optional<std::u16string>(u"F1"));
    EXPECT_EQ(byName.at(u"Friday")->listId, u"P1");
    // The ids stay in the order of the file, and 999 is kept although it names no track; it is
    // passed over only when the merge fills the song list.
    EXPECT_EQ(byName.at(u"Friday")->trackIds, (std::vector<std::u16string>{u"104", u"101", u"999"}));
    // A list without a parent has no value at all, which differs from an empty id.
    EXPECT_FALSE(byName.at(u"Plain")->parentId.has_value());

    importer.Clear();
    EXPECT_TRUE(importer.tracks.empty());
    EXPECT_TRUE(importer.tracksByiTunesId.empty());
    EXPECT_TRUE(importer.lists.empty());
}

TEST(iTunesImport, LocationsAndDates) {
    // The scheme matches in either case and a host is dropped. A path with a drive letter also
    // loses its leading slash, while a plain path keeps it. Escapes are bytes of UTF-8, so %C3%A9
    // becomes one "é". A cut escape (%2), one that is not hexadecimal (%zz) or a host with no path
    // after it gives no path.
    const struct {
        const char* url;
        std::optional<std::u16string> path;
    } locations[] = {
        {"file://localhost/C:/Music/My%20Song.mp3", u"C:/Music/My Song.mp3"},
        {"file:///home/dj/caf%C3%A9.mp3", u"/home/dj/café.mp3"},
        {"file://localhost/home/dj/a.mp3", u"/home/dj/a.mp3"},
        {"FILE:///D:/x.wav", u"D:/x.wav"},
        {"http://host/a.mp3", std::nullopt},
        {"file:///a%2", std::nullopt},
        {"file:///a%zz.mp3", std::nullopt},
        {"file://nohostpath", std::nullopt},
    };
    for (const auto& c : locations) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(PathFromiTunesLocation(c.url), c.path);
    }
    // A time before 1970 and text that is not a full date with time both give 0, the same value as
    // the epoch itself, so 0 cannot be told apart from "no date".
    const struct {
        const char* text;
        int64_t seconds;
    } dates[] = {
        {"2014-03-01T10:00:00Z", 1393668000},  // UTC, whatever the local zone
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:01Z", 1},
        {"1969-12-31T23:59:59Z", 0},
        {"2014-03-01", 0},
        {"", 0},
    };
    // New York is five hours behind UTC on that day in March, so a parser using local time would
    // return 1393686000 instead of 1393668000. The call to tzset makes the C library take up the
    // new zone.
    setenv("TZ", "America/New_York", 1);
    tzset();
    for (const auto& c : dates) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseiTunesDate(c.text), c.seconds);
    }
    unsetenv("TZ");
    tzset();
}

// The preferences are looked up below XDG_DATA_HOME, so the test points that variable at its own
// folder and puts it back at the end.
TEST(iTunesImport, ThePreferencesNameTheLibraryElseTheMusicFolderHoldsIt) {
    const std::string data = LibraryScope::TestFolder() + "/data";
    std::filesystem::create_directories(data + "/Apple Computer/iTunes");
    const std::string library = WriteFile(LibraryScope::TestFolder() + "/Elsewhere.xml", Plist("", ""));
    // The location is a UTF-16 path in base64, as the preferences keep it.
    std::string utf16;
    // Each byte is followed by a zero byte, which is little-endian UTF-16 for ASCII only; the path
    // of the test folder must therefore be plain ASCII.
    for (char c : library) utf16 += std::string{c, '\0'};
    while (utf16.size() % 3 != 0) utf16 += '\0';  // whole groups: the encoder here writes no padding
    // Every 3 bytes become 4 characters, with some room to spare, and the resize below cuts the
    // text to the length really written. A path of 31 characters makes 62 bytes, is filled up to
    // 63 and gives 84 characters. The zero byte added must not show up in the path that is read
    // back.
    std::string encoded(4 * utf16.size() / 3 + 64, '\0');
    CBase64State state;
    encoded.resize(Base64Encode(reinterpret_cast<const uint8_t*>(utf16.data()), utf16.size(), encoded.data(), state));
    const std::string prefs = data + "/Apple Computer/iTunes/iTunesPrefs.xml";
    const char* old = std::getenv("XDG_DATA_HOME");
    // The value is copied because setenv may invalidate the pointer from getenv; after that, old
    // is only tested for null.
    const std::string oldValue = old ? old : "";
    setenv("XDG_DATA_HOME", data.c_str(), 1);

    // The line break after the data is deliberate: white space around the base64 text must not
    // spoil it.
    WriteFile(prefs, "<plist><dict><key>User Preferences</key><dict><key>iTunes Library XML Location:1</key><data>" +
                         encoded + "\n</data></dict></dict></plist>");
    EXPECT_EQ(GetiTunesLibraryPath(), W(library));

    std::u16string music;
    ASSERT_TRUE(GetMyMusicFolder(music));
    // The slash is added only where it is missing, so the expected path never has two in a row.
    if (music.back() != u'/') music += u'/';
    const std::u16string fallback = music + u"iTunes/iTunes Music Library.xml";
    // In turn: no such key, a stray "=" after whole base64 groups, a string where data is
    // expected, a file cut inside the key, and an empty file. Each must lead to the library in the
    // Music folder, not to an empty or half-read path.
    for (const std::string& broken : {std::string("<plist><dict></dict></plist>"),
                                      "<plist><key>iTunes Library XML Location:1</key><data>" + encoded + "=</data></plist>",
                                      std::string("<plist><key>iTunes Library XML Location:1</key><string>x</string></plist>"),
                                      std::string("<plist><key>iTunes Library XML Loc"), std::string()}) {
        SCOPED_TRACE(broken);
        WriteFile(prefs, broken);
        EXPECT_EQ(GetiTunesLibraryPath(), fallback);
    }
    if (old) setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

TEST(iTunesImport, HostileFilesGiveNothingOrWhatCameBeforeTheFault) {
    LibraryVolume volume;
    volume.Load();
    // Building the fixture also creates its media files, which the cut copy of the library still
    // needs for its two tracks to be taken.
    const testfiles::Bytes fixture = testfiles::ReadBytes(FixtureLibrary(volume.volume));
    const std::string whole(fixture.begin(), fixture.end());
    std::string deep = "<plist>";
    // The levels are opened and never closed, so the depth alone has to be survived, without
    // running out of stack.
    for (int i = 0; i < 10000; ++i) deep += "<dict>";
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    // Each entity stands for ten of the one before: b is 10 times a, c is 100 times, and j would
    // be a thousand million times. A reader that expanded it in full would run out of memory.
    for (char e = 'b'; e <= 'j'; ++e)
        bomb += std::string("<!ENTITY ") + e + " \"" + [&] { std::string r; for (int i = 0; i < 10; ++i) r += std::string("&") + char(e - 1) + ";"; return r; }() + "\">";
    bomb += "]><plist><dict><key>Playlists</key><array><dict><key>Name</key><string>&j;</string></dict></array></dict></plist>";
    const std::string huge = Plist("", "<dict><key>Name</key><string>" + std::string(50u << 20, 'n') + "</string></dict>");
    // Ends just before the fourth playlist, with the array and the outer dictionaries left open.
    // The three complete playlists must survive. Should the search text no longer match, substr
    // would return the whole file and the counts below would fail.
    const std::string cut = whole.substr(0, whole.find("<dict><key>Name</key><string>Recent"));
    // C3 opens a sequence of two bytes, but 28 cannot continue one.
    const std::string badUtf8 = Plist("", "<dict><key>Name</key><string>\xC3\x28</string></dict>");
    const struct {
        const char* what;
        // A reference, so that the 50 MB text is not copied; the strings above have to outlive the
        // table.
        const std::string& bytes;
        bool loaded;
        // The list count can include one that the file does not hold: the file with the single
        // huge name gives 2, and a refused file still leaves 1. The cut file brings its own
        // master, so it gives exactly its 3.
        size_t tracks, lists;
    } cases[] = {
        {"10000 levels", deep, false, 0, 1},
        {"entity bomb", bomb, false, 0, 1},
        {"50 MB name", huge, true, 0, 2},
        {"cut after three playlists", cut, true, 2, 3},
        {"bad UTF-8", badUtf8, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new importer for each case, so that tracks or lists of one file cannot count towards
        // the next.
        CWiniTunesImporter importer;
        EXPECT_EQ(importer.LoadLibrary(W(WriteFile(volume.base + "/hostile.xml", c.bytes))), c.loaded);
        EXPECT_EQ(importer.tracks.size(), c.tracks);
        EXPECT_EQ(importer.lists.size(), c.lists);
        // The file with the huge name loads, but its 52428800 characters must have been limited to
        // at most 65536.
        for (const CiTunesList* list : importer.lists) EXPECT_LE(list->name.size(), 64u * 1024u);
    }
    CWiniTunesImporter none;
    EXPECT_FALSE(none.LoadLibrary(std::nullopt));
    EXPECT_FALSE(none.LoadLibrary(W(volume.base + "/absent.xml")));
}

namespace {

// Returns the database's song without taking a reference. A caller that needs the pointer after
// the song may have left the library must call AddRef itself.
CSongInfo* LibrarySong(const std::string& path, bool fromITunes, const char16_t* iTunesId = nullptr) {
    Touch(path);
    CSongInfo* song = gDatabaseManager->FindOrCreateSong(W(path));
    song->mInLibrary = true;
    song->SetFromITunes(fromITunes);
    if (iTunesId) song->SetITunesId(std::u16string(iTunesId));
    return song;
}

// The answer is stored first so that the crate is unlocked before returning.
bool CrateHolds(CCrate* crate, CSongInfo* song) {
    crate->Lock();
    const bool holds = crate->ContainsSong(song);
    crate->Unlock();
    return holds;
}

}  // namespace

TEST(iTunesImport, MergesWithTheLibraryAndBuildsTheTree) {
    LibraryVolume volume;
    volume.Load();
    const std::string file = FixtureLibrary(volume.volume);
    // Already in the library: the MP3 with texts older than the track's (modified in 2099), the M4A
    // with texts newer than its track's (which has no modification date).
    // Their texts are set as an edit sets them, under the song's info lock: the library's tag reader
    // reads the songs meanwhile.
    CSongInfo* older = LibrarySong(volume.volume + "/My Song.mp3", false);
    {
        CLockGuard info(older->InfoLock());
        older->SetTitle(u"Old title");
    }
    CSongInfo* newer = LibrarySong(volume.volume + "/tune.m4a", false);
    {
        CLockGuard info(newer->InfoLock());
        newer->SetTitle(u"Mine");
        newer->SetTempoText(u"120");
    }
    // From an earlier import, no longer in iTunes under these paths.
    CSongInfo* dropped = LibrarySong(volume.volume + "/dropped.mp3", true, u"7");
    CSongInfo* kept = LibrarySong(volume.volume + "/kept.mp3", true, u"8");
    // Its id is that of track 104, which the fixture now places at "tune.m4a". This shared id is
    // what links the old song to its replacement in the crate.
    CSongInfo* moved = LibrarySong(volume.volume + "/old place.m4a", true, u"104");
    // The merge takes songs out of the library, so the test holds its own references to keep these
    // pointers usable for the comparisons after it.
    for (CSongInfo* song : {dropped, kept, moved}) song->AddRef();
    CCrate* crate = gCrateManager->FindOrCreateCrate(u"Set");
    // "dropped" is left out, which is the one difference from "kept" that decides its fate.
    // "newer" is not added either, so finding it in the crate later proves the replacement.
    for (CSongInfo* song : {kept, moved}) {
        crate->Lock();
        crate->AddSong(song, false);
        crate->Unlock();
    }

    CWiniTunesImporter importer;
    ASSERT_TRUE(importer.LoadLibrary(W(file)));
    importer.MergeWithDatabase();
    EXPECT_TRUE(importer.merged);

    // The tracks' songs are the library's own; the newer stamp wins, BPM only where there was none.
    EXPECT_EQ(importer.tracksById.at(u"101")->song, older);
    // The track's date in 2099 is later than the stamp of the library's song, so its title
    // replaces "Old title". The song had no BPM, so it takes the track's 128.
    EXPECT_EQ(older->CopyFieldText(kFieldTitle), u"Song 101");
    EXPECT_EQ(older->CopyFieldText(kFieldBpm), u"128.00");
    EXPECT_TRUE(older->IsFromITunes());
    EXPECT_EQ(importer.tracksById.at(u"104")->song, newer);
    EXPECT_EQ(newer->CopyFieldText(kFieldTitle), u"Mine");
    EXPECT_EQ(newer->CopyFieldText(kFieldBpm), u"120.00");
    // The song was not from iTunes before; it gets the track's id although it keeps its own title.
    EXPECT_EQ(std::u16string(newer->GetITunesId()), u"104");

    // Left iTunes: out of the library unless a crate holds it; the crate's moved song is replaced.
    EXPECT_EQ(gDatabaseManager->FindSong(W(volume.volume + "/dropped.mp3").c_str()), nullptr);
    EXPECT_EQ(gDatabaseManager->FindSong(W(volume.volume + "/kept.mp3").c_str()), kept);
    EXPECT_FALSE(kept->IsFromITunes());
    EXPECT_TRUE(CrateHolds(crate, kept));
    EXPECT_EQ(gDatabaseManager->FindSong(W(volume.volume + "/old place.m4a").c_str()), nullptr);
    EXPECT_FALSE(CrateHolds(crate, moved));
    EXPECT_TRUE(CrateHolds(crate, newer));

    // The tree: "Library" first, the folder "Sets" with "Friday" right below it, the rest under
    // "Library"; one container per list, of the list's kind and name.
    std::vector<std::u16string> order;
    for (const CiTunesList* list : importer.lists) order.push_back(list->name);
    EXPECT_EQ(order, (std::vector<std::u16string>{u"Library", u"Sets", u"Friday", u"Recent", u"Party Shuffle", u"Plain"}));
    // Containers and lists run in parallel, so index 2 is "Friday" in both. The size is asserted
    // first because the lines below index into them.
    ASSERT_EQ(importer.containers.size(), 6u);
    EXPECT_EQ(importer.containers[1]->mKind, 8);
    EXPECT_EQ(importer.containers[2]->GetName(), u"Friday");
    const CiTunesList* friday = importer.lists[2];
    // The parent is found through the ids: "Friday" names F1, the persistent id of "Sets".
    EXPECT_EQ(friday->songList->GetParent(), importer.lists[1]->songList);
    EXPECT_EQ(friday->songList->GetDepth(), 2);
    EXPECT_EQ(friday->songList->GetCount(), 2);  // the id naming no track is skipped
    EXPECT_EQ(importer.master->songList->GetCount(), 2);

    // The importer lets go first, while the test still holds its references; the releases then
    // balance the three AddRef calls above.
    importer.Clear();
    for (CSongInfo* song : {dropped, kept, moved}) song->Release();
}
