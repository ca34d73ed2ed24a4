// fuzz-seeds: writes the fuzz seeds that only the program's own code can make, around the small
// audio files that scripts/fuzz makes with the Debian tools. Runs once per seed folder.
//
//   fuzz-seeds tags OUT SONG COVER
//     The song of SONG (an MP3 or WAV file) is read, scanned and analysed as a deck load does and
//     given cue points, loops and a colour. Its tag is built as ID3v2.2, 2.3, unsynchronised 2.3 and
//     2.4: text, comment, picture (the bytes of COVER, a PNG), relative volume, and every payload of
//     the program made by the program's own builders (analysis version, overview, beat grid,
//     automatic gain and BPM, both marker forms, video texts). The tags go in front of an MP3's bytes
//     or into a WAV's "id3 " chunk: OUT/tag-v22.mp3 and so on. Each payload is also written alone,
//     as the tag fuzzer hands its bytes to the payload parsers: OUT/payload-NAME.
//   fuzz-seeds items OUT SONG
//     The song of SONG, analysed and given cue points, loops and a colour as above, as the program's
//     MP4 items (OUT/Mp4Items/item-NAME: the byte that chooses the reader, then the item) and as the
//     Vorbis comment list a rewrite makes (OUT/VorbisComments/comments, one comment a line, and the
//     same with the markers in their older versions).
//   fuzz-seeds entries OUT FILE...
//     Each file's song is read and analysed, given a rating, a play count and a colour, and its entry
//     record and that of its history snapshot are written in both byte orders:
//     OUT/NAME-song-le, OUT/NAME-song-be, OUT/NAME-snapshot-le, OUT/NAME-snapshot-be.
//   fuzz-seeds journal OUT
//     Library journal files in their byte layouts, written by the program's own field writers: a
//     crate file (columns, sort, tracks added and removed), a song database with a field of every
//     kind and folder-scan records, a play-history session and the history's sessions, and the
//     crate file cut inside a record, with a record too long to load and with a length of
//     0xFFFFFFFF: OUT/NAME.
//   fuzz-seeds records OUT
//     Text record files as the library writes them (crate order, collapsed crates, an older ".qxc"
//     crate, a view state) and as damaged ones come (a line of 3000 units, carriage returns, an
//     unterminated record): OUT/NAME.
#include "InspectSong.h"
#include "TagFixtures.h"

#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "library/Journal.h"
#include "library/RecordFile.h"
#include "media/SongEntryData.h"
#include "media/SongInfo.h"
#include "metadata/Markers2.h"
#include "metadata/MarkersPayload.h"
#include "metadata/Mp4Items.h"
#include "metadata/VorbisComments.h"
#include "metadata/OverviewFiller.h"
#include "metadata/SongOverview.h"
#include "metadata/TrackPayloads.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tag_test::Bytes;
using tag_test::Cat;
using tag_test::Text;

// The song of a file, read, scanned and analysed, with the overview the analysis filled (the song
// keeps no reference of its own to it). Empty, with a message, when that fails.
class AnalysedSong {
public:
    explicit AnalysedSong(const std::string& path) : mSong(MakeSongForFile(path)) {
        if (!mSong) return;
        mSong->AddRef();
        mOverview = mSong->GetOverview();
        if (!ScanSongStream(mSong) || AnalyseSong(mSong, INT32_MAX) != COverviewFiller::kDone)
            std::fprintf(stderr, "fuzz-seeds: \"%s\" could not be analysed\n", path.c_str());
        else
            mDone = true;
    }
    ~AnalysedSong() {
        if (mOverview) mOverview->Release();
        if (mSong) mSong->Release();
    }
    AnalysedSong(const AnalysedSong&) = delete;
    AnalysedSong& operator=(const AnalysedSong&) = delete;

    explicit operator bool() const { return mDone; }
    CSongInfo& song() const { return *mSong; }
    const CSongOverview& overview() const { return *mOverview; }

private:
    CSongInfo* mSong;
    CSongOverview* mOverview = nullptr;
    bool mDone = false;
};

// Cue points, loops and a colour as the DJ sets them.
void SetMarkers(CSongInfo& song) {
    song.SetCuePoint(250, 0xCC0000, 0, 0);
    song.SetCuePoint(750, 0x00CC00, 0, 1);
    song.GetCueRecord(1)->SetName(u"Drop \u00E9");
    song.GetCueRecord(6)->mStart = 500;
    song.GetCueRecord(6)->mKind = CSongMarker::kCue;
    CSongMarker* loop = song.GetLoopRecord(0);
    loop->mStart = 0;
    loop->mEnd = 500;
    loop->mKind = CSongMarker::kSavedLoop;
    loop->SetName(u"Intro");
    song.SetTrackColour(0x3366FF);
}

// A text in one of the ID3 encodings: 0 Latin-1 (other characters become '?'), 1 UTF-16 with a
// byte-order mark, 3 UTF-8.
Bytes Encode(int encoding, const std::u16string& text, bool terminated) {
    Bytes out;
    if (encoding == 3) {
        const std::string utf8 = Utf8FromWide(text);
        out.assign(utf8.begin(), utf8.end());
    } else if (encoding == 1) {
        out = {0xFF, 0xFE};
        for (char16_t c : text) out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
    } else {
        for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<uint8_t>(c) : '?');
    }
    if (terminated) out.insert(out.end(), encoding == 1 ? 2 : 1, 0);
    return out;
}

struct TextFrame {
    const char* id;    // 2.3 and 2.4
    const char* id22;  // 2.2
    std::u16string text;
};

// The whole tag of one version (2, 3 or 4) for the analysed song.
Bytes BuildTag(int version, const Bytes& cover, const std::vector<Bytes>& geobs) {
    const int encoding = version == 2 ? 0 : version == 3 ? 1 : 3;
    const std::vector<TextFrame> texts = {
        {"TIT2", "TT2", u"Seed \u00E9tude"},
        {"TPE1", "TP1", u"The Seeds"},
        {"TALB", "TAL", u"Corpus"},
        {"TCON", "TCO", u"(13)House"},
        {"TBPM", "TBP", u"120"},
        {"TKEY", "TKE", u"Am"},
        {"TRCK", "TRK", u"3/12"},
        {"TPOS", "TPA", u"1/2"},
        {version == 4 ? "TDRC" : "TYER", "TYE", u"2001"},
        {"TIT1", "TT1", u"Warm-up"},
        {"TPE4", "TP4", u"Remixer"},
        {"TPUB", "TPB", u"Label"},
        {"TCOM", "TCM", u"Composer"},
    };
    Bytes frames;
    auto add = [&](const char* id, const char* id22, const Bytes& body) {
        const Bytes frame = tag_test::Frame(version, version == 2 ? id22 : id, body);
        frames.insert(frames.end(), frame.begin(), frame.end());
    };
    for (const TextFrame& t : texts) add(t.id, t.id22, Cat({{uint8_t(encoding)}, Encode(encoding, t.text, false)}));
    add("COMM", "COM", Cat({{uint8_t(encoding)}, Text("eng"), Encode(encoding, u"", true), Encode(encoding, u"Played \u00E0 two", false)}));
    add("TXXX", "TXX", Cat({{uint8_t(encoding)}, Encode(encoding, u"fBPM", true), Encode(encoding, u"120.00", false)}));
    if (version == 2)
        add("PIC", "PIC", Cat({{0}, Text("PNG"), {3}, Encode(0, u"cover", true), cover}));
    else
        add("APIC", "APIC", Cat({{0}, Text("image/png"), {0, 3}, Encode(0, u"cover", true), cover}));
    // A gain of -1.5 dB: 2.2 and 2.3 as increments and decrements of 16 bits, 2.4 as the program's
    // own volume frame in 1/512 dB.
    if (version == 4)
        add("RVA2", "RVA2", Cat({Text("VelmarGain"), {0, 1, 0xFD, 0x00, 0}}));
    else
        add("RVAD", "RVA", {0x00, 16, 0x03, 0x00, 0x03, 0x00});
    for (const Bytes& geob : geobs) frames.insert(frames.end(), geob.begin(), geob.end());
    return tag_test::Tag(version, frames);
}

// The payloads of the analysed song by name, each with its description and version.
struct Payload {
    const char* name;
    const char* description;
    uint8_t major, minor;
    Bytes bytes;
};

std::vector<Payload> BuildPayloads(const AnalysedSong& analysed) {
    CSongInfo& song = analysed.song();
    std::vector<Payload> payloads;
    payloads.push_back({"overview", kOverviewDescription, 1, 5, BuildOverviewPayload(analysed.overview())});
    std::vector<CBeatGridRecord> grid;
    song.GetBeatGridHolder().ExportRecords(grid);
    payloads.push_back({"beatgrid", kBeatGridDescription, 1, 0, BuildBeatGridPayload(grid)});
    payloads.push_back({"analysis", kAnalysisDescription, uint8_t(COverviewFiller::kAnalysisVersion >> 8),
                        uint8_t(COverviewFiller::kAnalysisVersion & 0xFF), {}});
    payloads.push_back({"autotags", kAutotagsDescription, 1, 1,
                        BuildAutotagsPayload(song.mTempo, song.mAutoGain, song.mAutoGainAdjust)});
    payloads.push_back({"markers", kMarkersDescription, 2, 5, BuildMarkersPayload(song)});
    payloads.push_back({"markers2", kMarkers2Description, 1, 0, BuildMarkers2Payload(song)});
    payloads.push_back({"video-association", kVideoAssocDescription, 1, 0, BuildVideoAssocPayload(u"clip.mp4")});
    payloads.push_back({"video-effects", kVideoEffectsDescription, 1, 0, BuildVideoEffectsPayload(u"Strobe \u20AC")});
    return payloads;
}

// The WAV's bytes with an "id3 " chunk holding the tag after its last chunk.
Bytes WithTagChunk(Bytes wave, const Bytes& tag) {
    const uint32_t size = static_cast<uint32_t>(tag.size());
    const Bytes head = Cat({Text("id3 "), {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)}});
    wave.insert(wave.end(), head.begin(), head.end());
    wave.insert(wave.end(), tag.begin(), tag.end());
    if (size % 2 != 0) wave.push_back(0);
    const uint32_t riff = static_cast<uint32_t>(wave.size() - 8);
    for (int i = 0; i < 4; ++i) wave[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
    return wave;
}

int WriteTags(const std::string& out, const std::string& path, const std::string& coverPath) {
    AnalysedSong analysed(path);
    if (!analysed) return 1;
    CSongInfo* song = &analysed.song();
    SetMarkers(*song);
    const std::vector<Payload> payloads = BuildPayloads(analysed);
    const Bytes audio = tag_test::ReadBytes(path), cover = tag_test::ReadBytes(coverPath);
    const bool wave = song->mFileKind == kSongKindWave;

    for (const Payload& p : payloads) tag_test::WriteBytes(out + "/payload-" + p.name, p.bytes);
    // The Markers2 entries decoded as well (payload-markers2 is their base64 text), as the tag
    // fuzzer hands its bytes to that parser too.
    Bytes data;
    if (BuildMarkers2Data(*song, -1, data)) tag_test::WriteBytes(out + "/payload-markers2-data", data);

    const std::pair<const char*, int> versions[] = {{"v22", 2}, {"v23", 3}, {"v23-unsynchronised", 3}, {"v24", 4}};
    for (const auto& [name, version] : versions) {
        std::vector<Bytes> geobs;
        for (const Payload& p : payloads) geobs.push_back(tag_test::Geob(version, p.description, p.major, p.minor, p.bytes));
        Bytes tag = BuildTag(version, cover, geobs);
        if (std::strcmp(name, "v23-unsynchronised") == 0) {
            // The frames unsynchronised, the header flag set and the size that of the new frames.
            const Bytes frames(tag.begin() + 10, tag.end());
            tag = tag_test::Tag(3, tag_test::Unsynchronise(frames), 0x80, 0);
        }
        const std::string file = out + "/tag-" + name + (wave ? ".wav" : ".mp3");
        tag_test::WriteBytes(file, wave ? WithTagChunk(audio, tag) : Cat({tag, audio}));
    }
    return 0;
}

int WriteItems(const std::string& out, const std::string& path) {
    AnalysedSong analysed(path);
    if (!analysed) return 1;
    CSongInfo& song = analysed.song();
    SetMarkers(song);
    std::vector<CBeatGridRecord> grid;
    song.GetBeatGridHolder().ExportRecords(grid);
    // In the order of the item fuzzer's readers; the overview last.
    const std::pair<const char*, Bytes> items[] = {
        {"anal", BuildMp4AnalysisItem(song.mAnalysisVersion)},
        {"rvad", BuildMp4RelativeVolumeItem(0.5)},
        {"mark", BuildMp4MarkersItem(song)},
        {"mrkr", BuildMp4Markers2Item(song)},
        {"grid", BuildMp4BeatGridItem(grid)},
        {"gain", BuildMp4AutotagsItem(song.mTempo, song.mAutoGain, song.mAutoGainAdjust)},
        {"vida", BuildMp4VideoItem(u"clips/clip.mp4", u"Strobe")},
        {"over", BuildMp4OverviewItem(analysed.overview())},
    };
    fs::create_directories(out + "/Mp4Items");
    for (size_t i = 0; i < std::size(items); ++i)
        tag_test::WriteBytes(out + "/Mp4Items/item-" + items[i].first, Cat({{uint8_t(i)}, items[i].second}));
    fs::create_directories(out + "/VorbisComments");
    std::string list;
    for (const std::string& comment : BuildVorbisComments(nullptr, song)) list += comment + "\n";
    tag_test::WriteBytes(out + "/VorbisComments/comments", Text(list));
    const std::string older = "VELMAR_MARKERS=000000020000000200FF0000(1500,-1,0,255,1)(2500,3500,1,65280,3)\n"
                              "VELMAR_MARKERS=000000010000000400FFFFFF(700,123,1)(900,0,1)\n"
                              "VELMAR_BEATGRID=000000010000000000000002(0.500000,16)(8.500000,128.000000)\n"
                              "velmar_analysis_ver=2.1\nGAIN=-3.5\nCOMMENT=kept\n";
    tag_test::WriteBytes(out + "/VorbisComments/older", Text(older));
    return 0;
}

int WriteEntries(const std::string& out, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        AnalysedSong analysed(path);
        if (!analysed) return 1;
        CSongInfo* song = &analysed.song();
        song->SetFieldText(kFieldRating, u"4", false);
        song->SetFieldText(kFieldPlays, u"7", false);
        song->SetTrackColour(0x00FF00);
        CSongEntryData* snapshot = new CSongEntryData;
        snapshot->AddRef();
        snapshot->CopyFromSongInfo(song);
        const std::string stem = out + "/" + fs::path(path).filename().string();
        for (auto [entry, kind] : {std::pair<CEntry*, const char*>{song, "song"}, {snapshot, "snapshot"}}) {
            for (bool bigEndian : {false, true}) {
                uint32_t size = 0;
                if (!entry->Serialize(nullptr, size, bigEndian)) continue;
                Bytes record(size);
                if (entry->Serialize(record.data(), size, bigEndian))
                    tag_test::WriteBytes(stem + "-" + kind + (bigEndian ? "-be" : "-le"), record);
            }
        }
        snapshot->Release();
    }
    return 0;
}

// Writes journal files through the program's own field writers.
class SeedJournal : public CJournal {
public:
    explicit SeedJournal(std::u16string kind) : CJournal(0, u"", kFolderNone), mKind(std::move(kind)) {}
    bool Read() override { return false; }
    bool WriteAll() override { return false; }
    void AppendNextChange() override { delete TakeNextChange(); }
    int32_t GetMajorVersion() const override { return mMajor; }

    // Starts the file with its version field.
    bool Begin(const std::string& path, int32_t major) {
        mMajor = major;
        mFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return mFd >= 0 && WriteHeader(mFd);
    }
    void Flush() { WriteRecord(mFd); }
    void End() {
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
    }

protected:
    std::u16string_view GetKindText() const override { return mKind; }

private:
    std::u16string mKind;
    int32_t mMajor = 1;
    int mFd = -1;
};

int WriteJournals(const std::string& out) {
    fs::create_directories(out);
    SeedJournal crate(u"Velmar Plovastrind Crate");
    if (!crate.Begin(out + "/crate", 1)) return 1;
    crate.BeginRecord(JournalTag("ovct"));
    crate.WriteTextField(JournalTag("tvcn"), u"bpm");
    crate.WriteTextField(JournalTag("tvcw"), u"120");
    crate.EndRecord();
    crate.Flush();
    crate.BeginRecord(JournalTag("osrt"));
    crate.WriteTextField(JournalTag("tvcn"), u"bpm");
    crate.WriteBoolField(JournalTag("brev"), true);
    crate.EndRecord();
    crate.Flush();
    for (const auto& [record, path] : {std::pair{JournalTag("otrk"), u"Music/House/a.mp3"}, {JournalTag("otrk"), u"Music/b \u00e9.wav"},
                                       {JournalTag("ortk"), u"Music/House/a.mp3"}}) {
        crate.BeginRecord(record);
        crate.WritePathField(JournalTag("ptrk"), path);
        crate.EndRecord();
        crate.Flush();
    }
    crate.BeginRecord(JournalTag("orvc"));
    crate.WriteTextField(JournalTag("tvcn"), u"bpm");
    crate.EndRecord();
    crate.Flush();
    crate.End();

    // A smart crate with a rule of each kind, a rule whose value comes first, its table and a track.
    SeedJournal smart(u"Velmar Plovastrind Smart Crate");
    if (!smart.Begin(out + "/smartcrate", 1)) return 1;
    for (const uint32_t flag : {JournalTag("rart"), JournalTag("rlut")}) {
        smart.BeginRecord(flag);
        smart.WriteBoolField(JournalTag("brut"), true);
        smart.EndRecord();
        smart.Flush();
    }
    smart.BeginRecord(JournalTag("rurt"));
    smart.WriteTextField(JournalTag("trft"), u"cond_con_str");
    smart.WriteU32Field(JournalTag("urkt"), 7);
    smart.WriteTextField(JournalTag("trpt"), u"House \u00e9");
    smart.WriteTextField(JournalTag("trft"), u"cond_greq_uint");
    smart.WriteU32Field(JournalTag("urkt"), 15);
    smart.WriteU32Field(JournalTag("urpt"), 120);
    smart.EndRecord();
    smart.Flush();
    smart.BeginRecord(JournalTag("rurt"));
    smart.WriteTextField(JournalTag("trtt"), u"05/01/2024");
    smart.WriteTextField(JournalTag("trft"), u"cond_aft_time");
    smart.WriteU32Field(JournalTag("urkt"), 25);
    smart.WriteTextField(JournalTag("trtt"), u"05/01/2024");
    smart.EndRecord();
    smart.Flush();
    smart.BeginRecord(JournalTag("osrt"));
    smart.WriteTextField(JournalTag("tvcn"), u"bpm");
    smart.WriteBoolField(JournalTag("brev"), false);
    smart.EndRecord();
    smart.Flush();
    smart.BeginRecord(JournalTag("otrk"));
    smart.WritePathField(JournalTag("ptrk"), u"Music/House/a.mp3");
    smart.EndRecord();
    smart.Flush();
    smart.End();

    SeedJournal database(u"Velmar Plovastrind Database");
    if (!database.Begin(out + "/database", 2)) return 1;
    const uint8_t overview[] = {1, 5, 0, 0xFF, 0x80, 0x7F};
    database.BeginRecord(JournalTag("otrk"));
    database.WriteTextField(JournalTag("ttyp"), u"mp3");
    database.WritePathField(JournalTag("pfil"), platform::FileNameFromUtf8("Music/\xff set.mp3"));
    database.WriteTextField(JournalTag("ttit"), u"Title \u00e9\U0001F3B5");
    database.WriteTextField(JournalTag("tart"), u"Artist");
    database.WriteU32Field(JournalTag("uadd"), 1700000000);
    database.WriteU16Field(JournalTag("sbpm"), 12800);
    database.WriteBoolField(JournalTag("bovc"), true);
    database.WriteBytesField(JournalTag("aovr"), overview, sizeof overview);
    database.EndRecord();
    database.Flush();
    database.BeginRecord(JournalTag("ortk"));
    database.WritePathField(JournalTag("pfil"), u"Music/old.wav");
    database.EndRecord();
    database.Flush();
    database.BeginRecord(JournalTag("odir"));
    database.WritePathField(JournalTag("pdir"), u"Music/New");
    database.WriteTextField(JournalTag("tcrt"), u"Club%%House");
    database.WriteBoolField(JournalTag("bstr"), true);
    database.EndRecord();
    database.Flush();
    database.BeginRecord(JournalTag("ordr"));
    database.WritePathField(JournalTag("pdir"), u"Music/New");
    database.EndRecord();
    database.Flush();
    database.End();

    SeedJournal history(u"Velmar Plovastrind Review");
    if (!history.Begin(out + "/history", 1)) return 1;
    const uint8_t entry[] = {0, 0, 0, 2, 0, 1, 0, 0, 0, 4, 0x41, 0, 0x42, 0};
    history.BeginRecord(JournalTag("oent"));
    history.WriteBytesField(JournalTag("adat"), entry, sizeof entry);
    history.EndRecord();
    history.Flush();
    history.BeginRecord(JournalTag("oren"));
    history.WriteU32Field(JournalTag("uent"), 3);
    history.EndRecord();
    history.Flush();
    history.End();

    // The sessions of a play history: one written twice, another removed.
    SeedJournal sessions(u"Velmar Plovastrind Review");
    if (!sessions.Begin(out + "/historydatabase", 1)) return 1;
    for (const int32_t number : {1, 2, 1}) {
        CEntry session;
        session.SetFieldData(kFieldUniqueId, &number, false);
        session.SetFieldText(kFieldSessionName, u"12/31/2014", false);
        const std::vector<uint8_t> fields = session.GetFieldStore().Serialize(true);
        sessions.BeginRecord(JournalTag("oses"));
        sessions.WriteBytesField(JournalTag("adat"), fields.data(), static_cast<uint32_t>(fields.size()));
        sessions.EndRecord();
        sessions.Flush();
    }
    sessions.BeginRecord(JournalTag("orse"));
    sessions.WriteU32Field(JournalTag("uses"), 2);
    sessions.EndRecord();
    sessions.Flush();
    sessions.End();

    // Damaged copies of the crate file.
    const std::vector<uint8_t> whole = [&] {
        std::vector<uint8_t> bytes;
        if (std::FILE* in = std::fopen((out + "/crate").c_str(), "rb")) {
            for (int c; (c = std::fgetc(in)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
            std::fclose(in);
        }
        return bytes;
    }();
    auto save = [&out](const char* name, const std::vector<uint8_t>& bytes) {
        if (std::FILE* file = std::fopen((out + "/" + name).c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
    };
    save("crate-torn", std::vector<uint8_t>(whole.begin(), whole.end() - 5));
    std::vector<uint8_t> longRecord = whole;
    const uint32_t length = CJournal::kBufferSize + 1;
    for (uint8_t b : {uint8_t('o'), uint8_t('b'), uint8_t('i'), uint8_t('g'), uint8_t(length >> 24), uint8_t(length >> 16),
                      uint8_t(length >> 8), uint8_t(length)})
        longRecord.push_back(b);
    longRecord.resize(longRecord.size() + length, 0x20);
    save("crate-long-record", longRecord);
    std::vector<uint8_t> huge = whole;
    for (uint8_t b : {uint8_t('o'), uint8_t('t'), uint8_t('r'), uint8_t('k'), uint8_t(0xFF), uint8_t(0xFF), uint8_t(0xFF), uint8_t(0xFF)})
        huge.push_back(b);
    save("crate-huge-length", huge);
    return 0;
}

int WriteRecordFiles(const std::string& out) {
    fs::create_directories(out);
    auto write = [&out](const char* name, const std::vector<std::vector<std::pair<std::u16string, std::u16string>>>& records) {
        CRecordManager file;
        file.SetPath(platform::FileNameFromUtf8(out + "/" + name));
        if (!file.OpenForWrite()) return false;
        for (const auto& record : records) {
            file.BeginRecord();
            for (const auto& [key, value] : record) file.WriteItem(key, value);
            file.EndRecord();
        }
        return file.Close();
    };
    bool done = write("neworder.pref", {{{u"crate", u"Club"}, {u"crate", u"Club%%House"}, {u"crate", u"\u00c9t\u00e9"}}});
    done = done && write("collapsed.pref", {{{u"playlist", u"Club"}}, {{u"playlist", u"Old%%Set"}}});
    done = done && write("set.qxc", {{{u"file", u"Music/a.mp3"}, {u"file", u"Music/b.wav"}, {u"bpm", u"60"}, {u"sort", u"bpm"}}});
    done = done && write("window.pref", {{{u"list", u"Main"}, {u"bpm", u"60"}, {u"rsort", u"title"}}, {{u"list", u"History"}}});
    if (!done) return 1;
    auto raw = [&out](const char* name, const std::u16string& text) {
        if (std::FILE* file = std::fopen((out + "/" + name).c_str(), "wb")) {
            WriteUtf16BE(text, file);
            std::fclose(file);
        }
    };
    raw("long-line.pref", u"[begin record]\n[crate]" + std::u16string(2990, u'a') + u"\n[end record]\n");
    raw("crlf.pref", u"[begin record]\r\n[crate]A\r\n[end record]\r\nstray\n[begin record]\n[crate]B\r\n[end record]\n");
    raw("unterminated.pref", u"[begin record]\n[crate]A\n[end record]\n[begin record]\n[crate]B\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 2 ? argv[1] : "";
    int result = 2;
    if (command == "tags" && argc == 5)
        result = WriteTags(argv[2], argv[3], argv[4]);
    else if (command == "items" && argc == 4)
        result = WriteItems(argv[2], argv[3]);
    else if (command == "entries" && argc > 3)
        result = WriteEntries(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    else if (command == "journal" && argc == 3)
        result = WriteJournals(argv[2]);
    else if (command == "records" && argc == 3)
        result = WriteRecordFiles(argv[2]);
    else
        std::fprintf(stderr, "usage: fuzz-seeds tags OUT SONG COVER | fuzz-seeds items OUT SONG | fuzz-seeds entries OUT FILE... | "
                             "fuzz-seeds journal OUT | fuzz-seeds records OUT\n");
    DiscardPostedMessages();
    return result;
}
