// The tag writers on real files made at test time: MP3 (lame), WAV (sox) and AIFF (sox, ffmpeg).
// Every file written is read back by the program's own reader and by TagLib, and its audio bytes
// are compared with the original's.
#include "WriterFixtures.h"

#include "media/SongFrameIndex.h"
#include "metadata/ID3Writer.h"
#include "metadata/MarkersPayload.h"
#include "metadata/SongOverview.h"

#include <gtest/gtest.h>

namespace {

using namespace writer_test;

// Checks the file through TagLib alone, so a mistake shared by the program's writer and reader
// can't hide. The track comes as a parameter because it isn't taken from the edits: callers pass
// the number the old tag held, or 0 where there was none. The year is fixed at 2004, so the edits
// passed in must carry that year.
void ExpectTagLibReadsEdits(const std::string& path, const Edits& e, int track) {
    const Reading r = ReadWithTagLib(path);
    EXPECT_EQ(r.title, Utf8(e.title));
    EXPECT_EQ(r.artist, Utf8(e.artist));
    EXPECT_EQ(r.album, Utf8(e.album));
    EXPECT_EQ(r.genre, Utf8(e.genre));
    EXPECT_EQ(r.comment, Utf8(e.comment));
    EXPECT_EQ(r.year, 2004);
    EXPECT_EQ(r.track, track);
    // The BPM frame TagLib reads holds a whole number, so the expected value is rounded half up:
    // 126.5 + 0.5 = 127, while 126.4 + 0.5 = 126.9 is cut to 126.
    EXPECT_EQ(r.bpm, std::trunc(e.bpm + 0.5));
}

// An MP3 whose ID3v2 tag is given, followed by the audio of a lame file.
std::string Mp3WithTag(const std::string& name, const Bytes& tag) {
    // Static, so lame runs at the first call only; later calls read the same encoded file again
    // and differ just in the tag put before it.
    static const std::string source = LameMp3("audio-source.mp3", "");
    // The tag goes first because an ID3v2 tag of this kind is looked for at the very start of the
    // file.
    Bytes file = tag;
    const Bytes audio = ReadBytes(source);
    file.insert(file.end(), audio.begin(), audio.end());
    WriteBytes(ScratchPath(name), file);
    return ScratchPath(name);
}

// The tag the song's writer would make from the file, without padding.
ID3v2TagImage BuildFromFile(CSongInfo& song, CID3Tag& state, size_t padding = 0) {
    // Builds the image in memory and leaves the file as it is, so a test can look at single frames
    // before, or without, writing. The state passed in is the song's own, and the song's file is
    // opened because old frames are carried over from it. The checks are EXPECT and not ASSERT,
    // since ASSERT can't be used in a function that returns a value.
    ID3v2TagImage image;
    std::FILE* file = std::fopen(Utf8(song.GetPath()).c_str(), "rb");
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(BuildID3v2Tag(state, file, 0, song, padding, image));
    if (file) std::fclose(file);
    return image;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// MP3

TEST(Mp3TagWriting, RoundTripKeepsTheAudioAndOneId3v1Block) {
    // The last two columns are what must come through the write: the number of ID3v1 blocks the
    // file began with (none is added, none doubled) and the track number, which the edits don't
    // set. "both.mp3" has --tn 7 and both kinds of tag, so it expects one block and track 7.
    struct Case {
        const char* name;
        const char* lame;
        size_t tagBlocks;
        int track;
    } cases[] = {
        {"plain.mp3", "", 0, 0},
        {"v1.mp3", "--id3v1-only --tt Old --ta Someone", 1, 0},
        {"v2.mp3", "--id3v2-only --tt Old --tn 5 --tv TBPM=120", 0, 5},
        {"both.mp3", "--add-id3v2 --tt Old --tn 7", 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = LameMp3(c.name, c.lame);
        const Bytes before = ReadBytes(path);
        // Guards the comparisons below: had lame made an almost empty file, equal audio would
        // prove little.
        ASSERT_GT(before.size(), 10000u);
        const Edits edits;
        {
            // The inner block drops this song's reference before the file is checked, and the
            // check uses a new song, so the values compared come from the file and not from the
            // edited object.
            HeldSong song(SongOf(path));
            Apply(*song, edits);
            // A tag that grows past the old one's space is written through the full rewrite.
            EXPECT_FALSE(WriteSong(*song));
        }
        const Bytes after = ReadBytes(path);
        EXPECT_EQ(Mp3Audio(after), Mp3Audio(before));
        EXPECT_EQ(CountTagBlocks(after), c.tagBlocks);
        ASSERT_EQ(std::string(after.begin(), after.begin() + 3), "ID3");
        {
            HeldSong reread(SongOf(path));
            ExpectEdits(*reread, edits);
        }
        ExpectTagLibReadsEdits(path, edits, c.track);

        // The next edit fits the padding: written in place, nothing moves.
        Edits shorter = edits;
        shorter.title = u"Short";
        {
            HeldSong song(SongOf(path));
            Apply(*song, shorter);
            EXPECT_TRUE(WriteSong(*song));
        }
        const Bytes again = ReadBytes(path);
        // The size stays the same because the padding takes up the difference between the old
        // frames and the new ones.
        EXPECT_EQ(again.size(), after.size());
        EXPECT_EQ(Mp3Audio(again), Mp3Audio(before));
        EXPECT_EQ(CountTagBlocks(again), c.tagBlocks);
        HeldSong reread(SongOf(path));
        ExpectEdits(*reread, shorter);
        if (c.tagBlocks) {
            // An ID3v1 block is the last 128 bytes of the file: "TAG", then the title. The title
            // so starts 128 - 3 = 125 bytes from the end, and the five letters of "Short" end 120
            // bytes from it. This shows that the in-place write updates the old block too.
            EXPECT_EQ(std::string(again.end() - 125, again.end() - 120), "Short");
        }
    }
}

// Checks the layout of a new tag byte by byte: header, frames laid end to end, then zero padding
// of the fixed length, then the untouched audio.
TEST(Mp3TagWriting, FileWithoutTagGetsVersion23WithItsFramesAndPadding) {
    const std::string path = LameMp3("untagged.mp3", "");
    const Bytes before = ReadBytes(path);
    // The test means something only if lame wrote no ID3v2 tag of its own.
    ASSERT_NE(std::string(before.begin(), before.begin() + 3), "ID3");
    {
        HeldSong song(SongOf(path));
        song->SetTitle(u"Fresh");
        WriteSong(*song);
    }
    const Bytes after = ReadBytes(path);
    ASSERT_EQ(std::string(after.begin(), after.begin() + 3), "ID3");
    // Byte 3 of the header is the major version and byte 4 the revision, so 3 and 0 stand for
    // ID3v2.3.0.
    EXPECT_EQ(after[3], 3);
    EXPECT_EQ(after[4], 0);
    // The size in the header leaves out the header's own 10 bytes, which is why 10 is added
    // wherever the end of the tag is needed.
    const uint32_t size = ReadSyncsafe32(after.data() + 6);
    const auto frames = TagFrames(Bytes(after.begin(), after.begin() + 10 + size));
    ASSERT_FALSE(frames.empty());
    // Starts past the tag header. Each frame adds its 10-byte frame header and its body, so a
    // single frame with a 6-byte body would end at 10 + 10 + 6 = 26.
    size_t framesEnd = 10;
    for (const auto& [id, body] : frames) framesEnd += 10 + body.size();
    EXPECT_EQ(framesEnd + kID3PaddingBytes, size_t{10} + size);
    // The padding has to be zero: a reader takes a zero byte where a frame id should be as the end
    // of the frames.
    EXPECT_TRUE(std::all_of(after.begin() + static_cast<long>(framesEnd), after.begin() + 10 + size,
                            [](uint8_t b) { return b == 0; }));
    // Compared with the whole old file, since without a tag all of it is audio.
    EXPECT_EQ(Mp3Audio(after), before);
}

// Finds the exact length of the tag first, then tries a file with one byte less than that and a
// file with just enough. This pins the limit between the write in place and the full rewrite.
TEST(Mp3TagWriting, TagOneByteTooLongForItsSpaceLeavesTheFileAndTheFullRewriteMovesTheAudio) {
    // The length of the song's tag made over an old tag of padding only.
    const Bytes probeTag = Tag(3, {}, 0, 64);
    HeldSong probe(Mp3Song("probe.mp3", Cat({probeTag, ReadBytes(LameMp3("probe-audio.mp3", ""))})));
    // Mp3Song only constructs the song, so its tag has to be read here, before the title is edited
    // and the image is built from its tag state.
    probe->ReadInfo();
    probe->SetTitle(u"Exact fit");
    // Built without padding, so this is the least space the tag can do with. It counts the 10-byte
    // header, as the sizes compared below do.
    const size_t needed = BuildFromFile(*probe, static_cast<CMp3Info&>(*probe).GetId3State()).contentLength;

    for (const size_t space : {needed - 1, needed}) {
        SCOPED_TRACE(space);
        // Tag adds a header of 10 bytes to its padding, so padding of space - 10 makes the old tag
        // exactly space bytes long. With needed at 200, the two files would have tags of 199 and
        // 200 bytes.
        const std::string path = Mp3WithTag("fit" + std::to_string(space) + ".mp3", Tag(3, {}, 0, space - 10));
        const Bytes before = ReadBytes(path);
        HeldSong song(SongOf(path));
        song->SetTitle(u"Exact fit");
        std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
        // The writer is called directly and not through WriteSong, so that the file can be looked
        // at between the refused write and the full rewrite.
        const bool inPlace = writer->WriteInPlace();
        EXPECT_EQ(inPlace, space == needed);
        if (!inPlace) {
            // A refusal must come before the first byte is written; a half-written tag would show
            // up here.
            EXPECT_EQ(ReadBytes(path), before);
            WriteSong(*song, false);
        }
        const Bytes after = ReadBytes(path);
        EXPECT_EQ(Mp3Audio(after), Mp3Audio(before));
        // In place, the tag keeps the length it had. After a rewrite it is the bare tag plus fresh
        // padding, so the next small edit can be made in place.
        EXPECT_EQ(ReadSyncsafe32(after.data() + 6) + 10, inPlace ? space : needed + kID3PaddingBytes);
        HeldSong reread(SongOf(path));
        EXPECT_EQ(Field(*reread, kFieldTitle), u"Exact fit");
    }
}

// Gets the frame offsets of the written file in two ways, by scanning the audio and by loading the
// index stored in the tag, and wants them equal. Offsets stored without regard to the tag's new
// length would differ from the scan.
TEST(Mp3TagWriting, StoredFrameIndexReadsBackAfterTheTagMoved) {
    const std::string path = LameMp3("indexed.mp3", "--id3v2-only --tt Old");
    // Runs the song until its stream is ready and copies the offsets out. The copy is needed
    // because the index is released before returning. The limit on the number of runs keeps a
    // stream that never gets ready from hanging the test.
    auto scan = [](CMp3Info& song) {
        for (int i = 0; i < 100000 && !song.mStreamReady; ++i) song.Run();
        std::vector<uint32_t> offsets;
        CSongFrameIndex* index = song.GetFrameIndex();
        for (uint32_t i = 0; i < index->GetCount(); ++i) offsets.push_back(index->GetFrameOffset(i));
        index->Release();
        return offsets;
    };
    {
        HeldSong song(SongOf(path));
        // The result is dropped: the scan is there so that the song has a frame index for the
        // writer to store.
        scan(static_cast<CMp3Info&>(*song));
        // The long title adds at least 300 bytes to the title frame, so the tag written is much
        // larger than the old one.
        song->SetTitle(std::u16string(300, u'x'));
        WriteSong(*song);
    }
    // A fresh scan of the new file is what the stored index must give.
    HeldSong scanned(SongOf(path));
    auto& fresh = static_cast<CMp3Info&>(*scanned);
    const std::vector<uint32_t> expected = scan(fresh);
    // Two empty lists would be equal too, so the scan must have found a fair number of frames.
    ASSERT_GT(expected.size(), 50u);

    HeldSong stored(SongOf(path));
    auto& mp3 = static_cast<CMp3Info&>(*stored);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    uint32_t position = 0;
    ASSERT_TRUE(ReadID3v2FrameIndex(mp3.GetId3State(), file, &mp3, position));
    // Reading the index moves the file position, and the search for the first frame is to begin at
    // the start of the file.
    std::fseek(file, 0, SEEK_SET);
    CSongFrameIndex* index = mp3.GetFrameIndex();
    uint32_t size = 0;
    // The call does the work and the body is empty: it is repeated until it returns false, and
    // only then are the index and the stream's fields compared.
    while (mp3.FindFirstFrame(file, index, size)) {
    }
    std::fclose(file);
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < index->GetCount(); ++i) offsets.push_back(index->GetFrameOffset(i));
    index->Release();
    EXPECT_EQ(offsets, expected);
    // Loading the index skips the full scan, so the fields that a scan would set must come out the
    // same on this path.
    EXPECT_EQ(mp3.mEndOffset, fresh.mEndOffset);
    EXPECT_EQ(mp3.mLayer, fresh.mLayer);
    EXPECT_EQ(mp3.mSampleRateIndex, fresh.mSampleRateIndex);
    EXPECT_EQ(mp3.mMpeg1, fresh.mMpeg1);
}

// ---------------------------------------------------------------------------------------------------
// ID3 frames

TEST(ID3Writing, BpmIsWrittenIntoTheBpmFramesTheTagHad) {
    // The whole-number TBPM is written whenever there is a tempo, but TT22 (hundredths) and the
    // fBPM text (six decimals) only where the old tag had them. For 126.5 they read "127", "12650"
    // and "126.500000". A tempo of 0 in a tag without BPM frames writes none at all.
    struct Case {
        const char* name;
        Bytes frames;
        double bpm;
        const char* tbpm;  // null: no TBPM
        const char* tt22;
        bool fbpm;
    } cases[] = {
        {"none", {}, 126.5, "127", nullptr, false},
        {"none-zero", {}, 0.0, nullptr, nullptr, false},
        {"all", Cat({TextFrame(3, "TBPM", "120"), TextFrame(3, "TT22", "12000"),
                     Frame(3, "TXXX", Cat({{0}, Text("fBPM"), {0}, Text("120.000000")}))}),
         126.5, "127", "12650", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSong song(Mp3Song(std::string("bpm-") + c.name + ".mp3", Tag(3, c.frames)));
        song->ReadInfo();
        song->SetTempo(c.bpm);
        const ID3v2TagImage image = BuildFromFile(*song, static_cast<CMp3Info&>(*song).GetId3State());
        const std::vector<Bytes> tbpm = FramesWithId(image.bytes, "TBPM");
        // ASSERT, since the next check indexes the first element. A count of exactly one also
        // shows that the old frame was replaced and not kept beside the new one.
        ASSERT_EQ(tbpm.size(), c.tbpm ? 1u : 0u);
        if (c.tbpm) {
            EXPECT_EQ(TextOf(tbpm[0]), c.tbpm);
        }
        const std::vector<Bytes> tt22 = FramesWithId(image.bytes, "TT22");
        ASSERT_EQ(tt22.size(), c.tt22 ? 1u : 0u);
        if (c.tt22) {
            EXPECT_EQ(TextOf(tt22[0]), c.tt22);
        }
        const std::vector<Bytes> txxx = FramesWithId(image.bytes, "TXXX");
        ASSERT_EQ(txxx.size(), c.fbpm ? 1u : 0u);
        if (c.fbpm) {
            EXPECT_EQ(txxx[0], Cat({{0}, Text("fBPM"), {0}, Text("126.500000")}));
        }
    }
}

// Checks the raw bodies of both frame kinds first, then the gain that a written file gives back.
// Version 2.3 keeps the sign in flag bits beside a magnitude, while version 2.4 stores one signed
// number.
TEST(ID3Writing, RelativeVolumeCarriesTheGainBothWays) {
    struct Case {
        double db;
        uint8_t flags;
        uint16_t magnitude;
    } cases[] = {{6.0, 3, 3072}, {-6.0, 0, 3072}, {0.0, 0, 0}};
    // The magnitude is in steps of 1/512 dB: 6.0 * 512 = 3072, or 0x0C00. Flags of 3 set the
    // increase bit for both channels; a cut and a gain of zero leave them clear.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        const Bytes rvad = BuildRelativeVolumeBody(c.db, 0x0300);
        const uint8_t hi = uint8_t(c.magnitude >> 8), lo = uint8_t(c.magnitude);
        // After the flags comes the width of the values, 16 bits, then the same magnitude for each
        // of the two channels, then their peaks as zero.
        EXPECT_EQ(rvad, (Bytes{c.flags, 16, hi, lo, hi, lo, 0, 0, 0, 0}));
        const Bytes rva2 = BuildRelativeVolumeBody(c.db, 0x0400);
        // Signed here: -6 dB gives -3072, stored as 0xF400 in two's complement, high byte first.
        // The 1 before it is the master volume channel, and the closing 0 says that no peak
        // follows.
        const int16_t value = static_cast<int16_t>(c.db * 512);
        EXPECT_EQ(rva2, Cat({Text("VelmarGain"), {0, 1, uint8_t(uint16_t(value) >> 8), uint8_t(value & 0xFF), 0}}));
        // Read back from a written tag of each version.
        for (const int version : {3, 4}) {
            // The name depends only on the version, so each gain case writes the file afresh and
            // starts from a tag without a gain.
            HeldSong song(Mp3Song("gain" + std::to_string(version) + ".mp3", Tag(version, TextFrame(version, "TIT2", "G"))));
            song->ReadInfo();
            const double factor = std::pow(10.0, c.db / 20.0);
            song->mGain = {factor, factor};
            WriteSong(*song);
            HeldSong reread(SongOf(Utf8(song->GetPath())));
            // The song holds a linear factor and the frame holds steps of 1/512 dB, so the round
            // trip can't be exact. At 6 dB the factor is about 1.995 and one step changes it by
            // about 0.00045, which the tolerance covers.
            EXPECT_NEAR(reread->mGain[0], factor, 1e-3);
        }
    }
}

// Puts into one tag both frames the song writes itself and frames it doesn't. The unnamed comment,
// the front cover, the title and the beat grid must each appear once, in their new form; the
// track, the user text, the named comment, the back cover and the other GEOB must come through.
TEST(ID3Writing, OldFramesAreCarriedOverUnlessTheSongWritesThemAnew) {
    const std::string png = ScratchPath("cover.png");
    // Only the PNG signature and some filler. It can't be decoded as a picture, which is enough
    // here, as only the MIME type and the picture type are checked.
    WriteBytes(png, Cat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Bytes(40, 7)}));
    // The type byte decides what happens to a picture: 3 is the front cover, which the new one
    // replaces, and 4 the back cover, which stays.
    auto apic = [](uint8_t type, const char* description) {
        return Frame(3, "APIC", Cat({{0}, Text("image/jpeg"), {0, type}, Text(description), {0, 0xFF, 0xD8, 0xFF, 1, 2}}));
    };
    // Comments are told apart by their description: the one with an empty description is the
    // song's comment, others such as "iTunNORM" belong to other programs.
    auto comm = [](const char* description, const char* text) {
        return Frame(3, "COMM", Cat({{0}, Text("eng"), Text(description), {0}, Text(text)}));
    };
    const Bytes frames = Cat({TextFrame(3, "TRCK", "4/9"), Frame(3, "TXXX", Cat({{0}, Text("Mood"), {0}, Text("calm")})),
                              Geob(3, "Another thingy_", 1, 0, Bytes(8, 5)), comm("iTunNORM", "0000"),
                              comm("", "old comment"), apic(3, "front"), apic(4, "back"),
                              TextFrame(3, "TIT2", "Old title"), Geob(3, kBeatGridDescription, 1, 0, Bytes(5, 0))});
    HeldSong song(Mp3Song("carry.mp3", Tag(3, frames)));
    song->ReadInfo();
    song->SetComment(u"new comment");
    song->SetPendingCoverPath(platform::FileNameFromUtf8(png));
    const ID3v2TagImage image = BuildFromFile(*song, static_cast<CMp3Info&>(*song).GetId3State());

    EXPECT_EQ(FramesWithId(image.bytes, "TRCK").size(), 1u);
    EXPECT_EQ(FramesWithId(image.bytes, "TXXX").size(), 1u);
    // The title wasn't edited, yet the song writes it anew, so the old frame has to be left out or
    // there would be two.
    EXPECT_EQ(FramesWithId(image.bytes, "TIT2"), (std::vector<Bytes>{Cat({{0}, Text("Old title")})}));
    std::vector<std::string> comments;
    // Skips the encoding byte and the three letters of the language, which leaves the description,
    // its zero and the text.
    for (const Bytes& body : FramesWithId(image.bytes, "COMM")) comments.push_back(std::string(body.begin() + 4, body.end()));
    // The lengths are given because the strings hold a zero byte: 1 + 11 = 12 and 8 + 1 + 4 = 13.
    // The second literal is split since "\0" followed directly by digits would be read as a longer
    // octal escape.
    EXPECT_EQ(comments, (std::vector<std::string>{std::string("\0new comment", 12), std::string("iTunNORM\0" "0000", 13)}));
    std::vector<std::string> pictures;
    for (const Bytes& body : FramesWithId(image.bytes, "APIC")) {
        // The MIME type starts after the encoding byte and ends at a zero, with the picture type
        // right behind it. For "image/png" the zero is at index 10 and the type at 11.
        const size_t mime = std::find(body.begin() + 1, body.end(), 0) - body.begin();
        pictures.push_back(std::string(body.begin() + 1, body.begin() + static_cast<long>(mime)) + "/" +
                           std::to_string(body[mime + 1]));
    }
    EXPECT_EQ(pictures, (std::vector<std::string>{"image/png/3", "image/jpeg/4"}));
    int geobs = 0, grids = 0;
    for (const Bytes& body : FramesWithId(image.bytes, "GEOB")) {
        PayloadHead head;
        // The payload head starts after the frame's encoding byte, hence the + 1.
        ASSERT_TRUE(ParsePayloadHead(body.data() + 1, head));
        geobs += head.description == "Another thingy_";
        grids += head.description == kBeatGridDescription;
    }
    EXPECT_EQ(geobs, 1);
    EXPECT_EQ(grids, 1);
}

// The old tag's version is kept, so a 2.2 tag must get the three-letter frame ids throughout. TRK
// isn't among the edits and shows that old frames are carried over in this version as well.
TEST(ID3Writing, Version22TagIsRewrittenAsVersion22) {
    HeldSong song(Mp3Song("v22.mp3", Tag(2, Cat({TextFrame(2, "TT2", "Old"), TextFrame(2, "TRK", "3")}))));
    song->ReadInfo();
    Apply(*song, Edits());
    const ID3v2TagImage image = BuildFromFile(*song, static_cast<CMp3Info&>(*song).GetId3State());
    EXPECT_EQ(image.bytes[3], 2);
    std::vector<std::string> ids;
    for (const auto& [id, body] : TagFrames(image.bytes)) ids.push_back(id);
    for (const char* id : {"TT2", "TP1", "TAL", "TCO", "RVA", "TBP", "COM", "GEO", "TRK"})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    // Text frames of version 2.2 end with their terminator.
    EXPECT_EQ(FramesWithId(image.bytes, "TAL"), (std::vector<Bytes>{Cat({{0}, Text("An Album"), {0}})}));
    // The image above was only built in memory; this writes the file, which both readers then have
    // to understand.
    WriteSong(*song);
    HeldSong reread(SongOf(Utf8(song->GetPath())));
    ExpectEdits(*reread, Edits());
    EXPECT_EQ(ReadWithTagLib(Utf8(song->GetPath())).album, "An Album");
}

// A version 2.3 tag unsynchronised as a whole: the frames carried over are decoded, and the new tag
// is written without unsynchronisation.
TEST(ID3Writing, UnsynchronisedTagIsCarriedOverDecoded) {
    // The body has 0xFF followed by 0xE0, which looks like an MPEG sync, and ends with 0xFF.
    // Unsynchronise puts a zero after both, so the 9 bytes take 11 in the file.
    const Bytes mood = Cat({{0}, Text("Mood"), {0, 0xFF, 0xE0, 0xFF}});
    const Bytes frames = Cat({TextFrame(3, "TIT2", "Old"), Frame(3, "TXXX", mood)});
    // The frames are made before the zeros are put in, so their sizes count the decoded bytes, as
    // version 2.3 has it. Flag 0x80 tells the reader that the whole tag is unsynchronised.
    HeldSong song(Mp3Song("unsync.mp3", Tag(3, Unsynchronise(frames), 0x80)));
    song->ReadInfo();
    song->SetTitle(u"New");
    const ID3v2TagImage image = BuildFromFile(*song, static_cast<CMp3Info&>(*song).GetId3State());
    EXPECT_EQ(image.bytes[5] & 0x80, 0);
    // The body must be the decoded one: with the flag cleared, a zero left behind would become
    // part of the text.
    EXPECT_EQ(FramesWithId(image.bytes, "TXXX"), std::vector<Bytes>{mood});
    WriteSong(*song);
    EXPECT_EQ(ReadWithTagLib(Utf8(song->GetPath())).title, "New");
}

TEST(ID3Writing, GenreIsWrittenWithOrWithoutAnOldGenreFrame) {
    struct Case {
        const char* name;
        Bytes frames;
        std::u16string genre;
        std::string written;
    } cases[] = {
        {"no-old", TextFrame(3, "TIT2", "x"), u"Techno", "Techno"},
        {"unchanged", TextFrame(3, "TCON", "(17)"), u"rock", "(17)"},
        {"changed", TextFrame(3, "TCON", "(17)"), u"Jazz (Fusion", "Jazz ((Fusion"},
    };
    // In "unchanged", 17 is the number of Rock in the ID3v1 genre list and the song's "rock"
    // differs just in case, so the old text stays. In "changed", the parenthesis is doubled
    // because a single one can open a genre reference in version 2.3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSong song(Mp3Song(std::string("genre-") + c.name + ".mp3", Tag(3, c.frames)));
        song->ReadInfo();
        song->SetGenre(c.genre);
        const ID3v2TagImage image = BuildFromFile(*song, static_cast<CMp3Info&>(*song).GetId3State());
        const std::vector<Bytes> tcon = FramesWithId(image.bytes, "TCON");
        ASSERT_EQ(tcon.size(), 1u);
        EXPECT_EQ(TextOf(tcon[0]), c.written);
    }
}

TEST(ID3Writing, UnicodeCommentIsMeasuredInItsOwnEncoding) {
    // A Latin-1 title before it: the comment's lengths must not follow that frame's encoding.
    HeldSong song(Mp3Song("comment.mp3", Tag(3, TextFrame(3, "TIT2", "plain"))));
    song->ReadInfo();
    song->SetComment(u"Ωmega");
    song->SetCommentDescriptor(u"desc");
    const ID3v2TagImage image = BuildFromFile(*song, static_cast<CMp3Info&>(*song).GetId3State());
    const std::vector<Bytes> comm = FramesWithId(image.bytes, "COMM");
    ASSERT_EQ(comm.size(), 1u);
    // The omega isn't in Latin-1, so the whole frame is UTF-16 (encoding 1). The description and
    // the text each begin with their own byte order mark, and the description ends with a two-byte
    // zero. The omega, U+03A9, is stored low byte first as A9 03.
    const Bytes expected = Cat({{1}, Text("eng"), {0xFF, 0xFE, 'd', 0, 'e', 0, 's', 0, 'c', 0, 0, 0},
                                {0xFF, 0xFE, 0xA9, 0x03, 'm', 0, 'e', 0, 'g', 0, 'a', 0}});
    EXPECT_EQ(comm[0], expected);
    WriteSong(*song);
    EXPECT_EQ(ReadWithTagLib(Utf8(song->GetPath())).comment, "Ωmega");
    HeldSong reread(SongOf(Utf8(song->GetPath())));
    EXPECT_EQ(Field(*reread, kFieldComment), u"Ωmega");
}

TEST(ID3Writing, TagWithExtendedHeaderIsRewrittenInItsOwnSpaceWithoutIt) {
    // Extended header of version 2.3: its size (6), flags and padding size.
    const Bytes extended = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
    // Flag 0x40 announces the extended header. The 2000 bytes of padding leave ample room, so the
    // new tag must fit in place.
    const Bytes old = Tag(3, Cat({extended, TextFrame(3, "TIT2", "Old")}), 0x40, 2000);
    const std::string path = Mp3WithTag("extended.mp3", old);
    const Bytes before = ReadBytes(path);
    {
        HeldSong song(SongOf(path));
        song->SetTitle(u"New");
        EXPECT_TRUE(WriteSong(*song));
    }
    const Bytes after = ReadBytes(path);
    EXPECT_EQ(after.size(), before.size());
    // The flag has to go with the extended header; left set, a reader would take the first frame
    // for that header.
    EXPECT_EQ(after[5] & 0x40, 0);
    // The header states the full old space again, so the bytes freed by the dropped header count
    // as padding and the audio is still found where it was.
    EXPECT_EQ(ReadSyncsafe32(after.data() + 6) + 10, old.size());
    EXPECT_EQ(Mp3Audio(after), Mp3Audio(before));
    EXPECT_EQ(ReadWithTagLib(path).title, "New");
    HeldSong reread(SongOf(path));
    EXPECT_EQ(Field(*reread, kFieldTitle), u"New");
}

// WriteMarkers and WriteOverview change payloads inside frames that are already there and make no
// new ones. They return true only when the frame has the expected version and a payload of full
// size, so the file's length must stay the same in each case.
TEST(ID3Writing, SingleUpdatesWriteOnlyIntoFramesThatHoldThem) {
    const Bytes fullMarkers(kMarkersPayloadSize, 0);
    const Bytes fullOverview(kOverviewPayloadSize, 1);
    // "short" has the right versions but payloads that are cut off, and "older version" has a
    // payload of full size under version 2.3 in place of 2.5. Both must be refused.
    struct Case {
        const char* name;
        Bytes frames;
        bool markers;
        bool overview;
    } cases[] = {
        {"whole", Cat({Geob(3, kMarkersDescription, 2, 5, fullMarkers), Geob(3, kMarkers2Description, 1, 1, Bytes(700, 0)),
                       Geob(3, kOverviewDescription, 1, 5, fullOverview)}),
         true, true},
        {"short", Cat({Geob(3, kMarkersDescription, 2, 5, Bytes(100, 0)), Geob(3, kMarkers2Description, 1, 1, Bytes(700, 0)),
                       Geob(3, kOverviewDescription, 1, 5, Bytes(1000, 1))}),
         false, false},
        {"older version", Geob(3, kMarkersDescription, 2, 3, fullMarkers), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Mp3WithTag(std::string("single-") + c.name + ".mp3", Tag(3, c.frames));
        HeldSong song(SongOf(path));
        // Changes one cue and one overview column in memory, with values that the fixture's
        // payloads of zeros and ones don't hold, so finding them later proves the write.
        song->GetCueRecord(1)->mStart = 4321;
        CSongOverview* overview = song->GetOverview();
        const uint8_t column[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
        overview->SetColumn(column, 3, 16);
        std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
        const Bytes before = ReadBytes(path);
        EXPECT_EQ(writer->WriteMarkers(), c.markers);
        EXPECT_EQ(writer->WriteOverview(), c.overview);
        overview->Release();
        const Bytes after = ReadBytes(path);
        EXPECT_EQ(after.size(), before.size());
        if (!c.markers && !c.overview) {
            // Markers2 alone may have been brought up to date; nothing else moved.
            EXPECT_EQ(Mp3Audio(after), Mp3Audio(before));
            // The checks after this read back the new values, which exist only in a file whose
            // frames took them.
            continue;
        }
        HeldSong reread(SongOf(path));
        EXPECT_EQ(reread->GetCueRecord(1)->mStart, 4321);
        CSongOverview* stored = reread->GetOverview();
        EXPECT_EQ(stored->GetColumn(3)[0], 9);
        stored->Release();
    }
}

// ---------------------------------------------------------------------------------------------------
// WAV

namespace {

Bytes Le32Bytes(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A chunk of odd length is followed by a zero byte that its size doesn't count: 7 bytes of data
// give a size of 7 and a chunk of 8 + 7 + 1 = 16 bytes.
Bytes RiffChunk(const std::string& id, const Bytes& data) {
    Bytes chunk = Cat({Text(id), Le32Bytes(uint32_t(data.size())), data});
    if (data.size() % 2) chunk.push_back(0);
    return chunk;
}

// The sox tone with the chunks inserted after "fmt " and before "data", its RIFF size fixed.
std::string WaveWith(const std::string& name, const Bytes& extra) {
    Bytes file = ReadBytes(ToneWav(name + ".tone.wav", 0.5));
    const std::vector<Chunk> chunks = Chunks(file, false);
    const Chunk* data = FindChunk(chunks, "data");
    EXPECT_NE(data, nullptr);
    // The offset is that of the chunk's id, so the new chunks go in ahead of the whole "data"
    // chunk.
    file.insert(file.begin() + static_cast<long>(data->offset), extra.begin(), extra.end());
    // The RIFF size leaves out the first 8 bytes, the id and the size itself, and must be taken
    // after the insertion.
    const Bytes size = Le32Bytes(uint32_t(file.size() - 8));
    std::copy(size.begin(), size.end(), file.begin() + 4);
    WriteBytes(ScratchPath(name), file);
    return ScratchPath(name);
}

}  // namespace

TEST(WaveTagWriting, RebuiltFileKeepsItsChunksAndEndsWithTheTag) {
    // INAM and IART repeat what the tag holds and are dropped when the file is written; ICOP and
    // ISFT have no such counterpart and stay, in their order.
    const Bytes info = Cat({Text("INFO"), RiffChunk("INAM", Text("Old name\0")), RiffChunk("ICOP", Text("(c) me")),
                            RiffChunk("IART", Text("Old artist")), RiffChunk("ISFT", Text("tool\0"))});
    // Both items here are dropped, so the list itself must go and not stay behind empty.
    const Bytes onlyTagged = Cat({Text("INFO"), RiffChunk("IART", Text("a")), RiffChunk("INAM", Text("b"))});
    const Bytes oldTag = RiffChunk("id3 ", Tag(3, TextFrame(3, "TIT2", "Old"), 0, 4));
    struct Case {
        const char* name;
        Bytes extra;
        // The INFO items left, in order; empty: no INFO list.
        std::vector<std::string> items;
    } cases[] = {
        {"appended.wav", {}, {}},
        {"odd-chunk.wav", RiffChunk("junk", Bytes(7, 3)), {}},
        {"info.wav", RiffChunk("LIST", info), {"ICOP", "ISFT"}},
        {"info-dropped.wav", RiffChunk("LIST", onlyTagged), {}},
        {"tag-in-the-middle.wav", Cat({oldTag, RiffChunk("LIST", info)}), {"ICOP", "ISFT"}},
    };
    // Whatever the file held before, the result must have one tag chunk, at the end, with the
    // sound data unchanged and the RIFF size matching the file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WaveWith(c.name, c.extra);
        const Bytes before = ReadBytes(path);
        const Edits edits;
        {
            HeldSong song(SongOf(path));
            Apply(*song, edits);
            WriteSong(*song);
        }
        const Bytes after = ReadBytes(path);
        EXPECT_EQ(after.size() % 2, 0u);
        EXPECT_EQ(Bytes(after.begin() + 4, after.begin() + 8), Le32Bytes(uint32_t(after.size() - 8)));
        const std::vector<Chunk> chunks = Chunks(after, false);
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.back().id, "id3 ");
        size_t tags = 0;
        for (const Chunk& chunk : chunks) tags += chunk.id == "id3 ";
        EXPECT_EQ(tags, 1u);
        const std::vector<Chunk> old = Chunks(before, false);
        // Looked up by id in the old and the new file, since the chunk's offset may differ between
        // them.
        EXPECT_EQ(FindChunk(chunks, "data")->data, FindChunk(old, "data")->data);
        if (const Chunk* junk = FindChunk(old, "junk")) {
            EXPECT_EQ(FindChunk(chunks, "junk")->data, junk->data);
        }
        const Chunk* list = FindChunk(chunks, "LIST");
        if (c.items.empty()) {
            EXPECT_EQ(list, nullptr);
        } else {
            ASSERT_NE(list, nullptr);
            std::vector<std::string> items;
            // Starts after the list's type, the four letters "INFO".
            size_t at = 4;
            while (at + 8 <= list->data.size()) {
                // Two bytes of the size are enough for the short items of these fixtures.
                const uint32_t size = uint32_t(list->data[at + 4]) | uint32_t(list->data[at + 5]) << 8;
                items.emplace_back(reinterpret_cast<const char*>(list->data.data() + at), 4);
                // Moves over the item's 8-byte header, its data and the pad byte of an odd size.
                // An ICOP of 6 bytes takes the position from 4 to 18.
                at += 8 + size + size % 2;
            }
            // The loop stops with fewer than 8 bytes left, so this is what catches stray bytes or
            // a wrong item size at the end of the list.
            EXPECT_EQ(at, list->data.size());
            EXPECT_EQ(items, c.items);
        }
        HeldSong reread(SongOf(path));
        ExpectEdits(*reread, edits);
        ExpectTagLibReadsEdits(path, edits, 0);
    }
}

// ---------------------------------------------------------------------------------------------------
// AIFF

TEST(AiffTagWriting, TagChunkInTheMiddleMovesToTheEnd) {
    // Both forms are run, as AIFC has its own form type and may carry other chunks, which must
    // keep their order as well.
    for (const char* kind : {"aiff", "aifc"}) {
        SCOPED_TRACE(kind);
        const std::string tone = ScratchPath(std::string("tone.") + kind);
        ASSERT_TRUE(tag_test::Run("sox -n -r 44100 -c 2 -b 16 -t " + std::string(kind) + " " + Quote(tone) + " synth 0.5 sine 440"));
        Bytes file = ReadBytes(tone);
        const std::vector<Chunk> chunks = Chunks(file, true);
        const Chunk* sound = FindChunk(chunks, "SSND");
        ASSERT_NE(sound, nullptr);
        const Bytes oldTag = Tag(3, TextFrame(3, "TIT2", "Old"), 0, 4);
        // Sizes are big-endian here. The old tag is 10 + 14 + 4 = 28 bytes, so one byte holds its
        // size and no pad is needed, while the 5 bytes of "notes" are followed by a pad that isn't
        // counted.
        Bytes inserted = Cat({Text("ID3 "), {0, 0, 0, uint8_t(oldTag.size())}, oldTag, Text("ANNO"), {0, 0, 0, 5}, Text("notes"), {0}});
        file.insert(file.begin() + static_cast<long>(sound->offset), inserted.begin(), inserted.end());
        WriteBigEndian32(file.data() + 4, uint32_t(file.size() - 8));
        const std::string path = ScratchPath(std::string("middle.") + kind);
        WriteBytes(path, file);

        const Edits edits;
        {
            HeldSong song(SongOf(path));
            ASSERT_NE(song.get(), nullptr);
            Apply(*song, edits);
            // False means the full rewrite: the old tag has just 4 bytes of padding, and its chunk
            // has to move behind the sound.
            EXPECT_FALSE(WriteSong(*song));
        }
        const Bytes after = ReadBytes(path);
        EXPECT_EQ(ReadBigEndian32(after.data() + 4), after.size() - 8);
        const std::vector<Chunk> written = Chunks(after, true);
        std::vector<std::string> ids;
        for (const Chunk& chunk : written) ids.push_back(chunk.id);
        std::vector<std::string> expected;
        // The expected order comes from the file as it was before the write: each chunk but the
        // tag stays in sequence, then the tag follows.
        for (const Chunk& chunk : Chunks(file, true))
            if (chunk.id != "ID3 ") expected.push_back(chunk.id);
        expected.push_back("ID3 ");
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(FindChunk(written, "SSND")->data, sound->data);
        // The annotation's odd length must come back as 5, without its pad byte.
        EXPECT_EQ(FindChunk(written, "ANNO")->data, Text("notes"));
        HeldSong reread(SongOf(path));
        ExpectEdits(*reread, edits);
        ExpectTagLibReadsEdits(path, edits, 0);
    }
}

// A file cut short inside its sound chunk: the rewritten chunk says how much it holds.
TEST(AiffTagWriting, ChunkCutShortIsWrittenWithTheLengthItHolds) {
    const std::string tone = ScratchPath("cut.aiff");
    ASSERT_TRUE(tag_test::Run("sox -n -r 44100 -c 2 -b 16 " + Quote(tone) + " synth 0.5 sine 440"));
    Bytes file = ReadBytes(tone);
    // The headers aren't touched, so the sound chunk still claims its full length while the file
    // ends 1001 bytes earlier.
    file.resize(file.size() - 1001);
    WriteBytes(tone, file);
    // Copied out, because the list of chunks is a temporary that ends with this statement.
    const Chunk sound = *FindChunk(Chunks(file, true), "SSND");
    {
        HeldSong song(SongOf(tone));
        song->SetTitle(u"Cut");
        WriteSong(*song);
    }
    const Bytes after = ReadBytes(tone);
    const std::vector<Chunk> chunks = Chunks(after, true);
    const Chunk* written = FindChunk(chunks, "SSND");
    ASSERT_NE(written, nullptr);
    // The size field follows the four letters of the id. It must state the bytes really there;
    // with the old claim, a reader would run on into the tag chunk behind it.
    EXPECT_EQ(ReadBigEndian32(after.data() + written->offset + 4), sound.data.size());
    EXPECT_EQ(written->data, sound.data);
    EXPECT_EQ(chunks.back().id, "ID3 ");
    EXPECT_EQ(ReadBigEndian32(after.data() + 4), after.size() - 8);
    EXPECT_EQ(TitleOfFile(tone), u"Cut");
}

// ---------------------------------------------------------------------------------------------------

TEST(TagWriting, ReferenceReaderReadsWhatWasWrittenOverTagsOfOtherTools) {
    const std::string tone = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 ";
    // Title, artist and BPM are replaced by the edits. The track isn't, so it must survive the
    // write; TagLib gives 7 for "7/12".
    const std::string meta = "-metadata title=Old -metadata artist=Someone -metadata track=7/12 -metadata TBPM=99 ";
    struct Case {
        const char* name;
        std::string command;
    } cases[] = {
        {"ffmpeg-v23.mp3", "-c:a libmp3lame -id3v2_version 3 " + meta},
        {"ffmpeg-v24.mp3", "-c:a libmp3lame -id3v2_version 4 " + meta},
        {"ffmpeg-v23.aiff", "-write_id3v2 1 -id3v2_version 3 " + meta},
        {"ffmpeg-v24.aiff", "-write_id3v2 1 -id3v2_version 4 " + meta},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ScratchPath(std::string("ref-") + c.name);
        // The options in each command end with a space, so the quoted path can be joined on
        // directly.
        ASSERT_TRUE(tag_test::Run(tone + c.command + Quote(path)));
        const Edits edits;
        {
            HeldSong song(SongOf(path));
            Apply(*song, edits);
            WriteSong(*song);
        }
        ExpectTagLibReadsEdits(path, edits, 7);
        HeldSong reread(SongOf(path));
        ExpectEdits(*reread, edits);
    }
}
