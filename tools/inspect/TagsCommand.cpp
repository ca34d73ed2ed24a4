// velmar-inspect tags FILE: every field the song's info read took from the file, one "name: value"
// line each, through the same CSongInfo::ReadInfo that loading uses, and the stream properties
// (length, bit rate, sample rate) once the song's stream scan has run as a deck load runs it.
#include "Commands.h"
#include "InspectSong.h"

#include "core/TextUtils.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"

#include <cstdio>
#include <cstring>

namespace {

void Line(const char* name, const std::string& value) { std::printf("%s: %s\n", name, value.c_str()); }

// The format must take exactly one double. snprintf cuts a result longer than 63 characters
// instead of running over the buffer.
std::string Number(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Marker(const CSongMarker& record) {
    // The colour is masked to its low 24 bits because %06X sets a minimum width only: 0xFFCC0000
    // would print eight digits, and comes out as 0xCC0000. The name and data parts are left off
    // when the marker has no label or no data bytes.
    char text[160];
    std::snprintf(text, sizeof text, "start %d end %d colour 0x%06X type %u set %u locked %u", record.mStart,
                  record.mEnd, static_cast<unsigned>(record.mColour) & 0xFFFFFFu, record.mKind, record.mLoopEnabled,
                  record.mLoopLocked);
    std::string line = text;
    if (record.mLabel) line += " name \"" + PrintableText(record.mLabel->c_str()) + "\"";
    if (!record.mData.empty()) line += " data " + std::to_string(record.mData.size()) + " bytes";
    return line;
}

}  // namespace

int RunTagsCommand(const InspectArguments& arguments) {
    // song holds the object until the command returns and s only borrows it, so s must not outlive
    // this function. A null song ends the command with status 1 before a field is printed.
    CHeldSong song(MakeSongForFile(arguments[0]));
    if (!song) return 1;
    CSongInfo* s = song.get();
    // An MP3's length and rates come from its frames; a stream that cannot be read leaves them
    // empty and says so in "corrupt".
    ScanSongStream(s);
    static constexpr struct {
        const char* name;
        int id;
    } kTexts[] = {{"title", kFieldTitle},       {"artist", kFieldArtist},     {"album", kFieldAlbum},
                  {"genre", kFieldGenre},       {"comment", kFieldComment},   {"comment description", kFieldCommentDescriptor},
                  {"year", kFieldYear},         {"grouping", kFieldGrouping}, {"remixer", kFieldRemixer},
                  {"label", kFieldLabel},       {"composer", kFieldComposer}, {"key", kFieldKey},
                  {"video association", kFieldVideoRelativePath}, {"video effects", kFieldEffects},
                  {"length", kFieldLength},     {"bitrate", kFieldBitrate},   {"sample rate", kFieldSampleRate}};
    for (const auto& text : kTexts) Line(text.name, FieldText(s, text.id));
    const char* language = static_cast<const char*>(s->GetFieldData(kFieldCommentLanguage));
    // The language is read as at most three bytes: strnlen stops there even if no terminator
    // follows. A field without data prints an empty value.
    Line("comment language", language ? std::string(language, strnlen(language, 3)) : std::string());
    Line("track", std::to_string(s->mTrackNumber));
    Line("disc", std::to_string(s->mDiscNumber));
    Line("bpm", Number("%.2f", s->mTempo));
    Line("bpm known", s->mBpmKnown ? "yes" : "no");
    Line("bpm lock", s->GetBpmLock() ? "yes" : "no");
    Line("gain", Number("%.6f", s->mGain[0]) + " " + Number("%.6f", s->mGain[1]));
    Line("automatic gain", s->mHasAutoGain ? Number("%.3f", s->mAutoGain) : std::string("none"));
    Line("automatic gain adjustment", Number("%.3f", s->mAutoGainAdjust));
    Line("analysis version", Number("%.0f", s->mAnalysisVersion));
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%06X", static_cast<unsigned>(s->mColour) & 0xFFFFFFu);
    Line("track colour", colour);
    Line("overview complete", s->mOverviewComplete ? "yes" : "no");
    Line("markers read", s->mMarkersRead ? "yes" : "no");
    for (int32_t slot = 0; slot < CSongInfo::kCueSlotCount; ++slot) {
        const CSongMarker* cue = s->GetCueRecord(slot);
        // A missing record or a negative start counts as an empty slot and prints nothing. The
        // number printed is the slot's own, so "cue 3" can follow "cue 0" directly.
        if (cue && cue->mStart >= 0) Line(("cue " + std::to_string(slot)).c_str(), Marker(*cue));
    }
    for (int32_t loop = 0; loop < CSongInfo::kLoopCount; ++loop) {
        const CSongMarker* record = s->GetLoopRecord(loop);
        if (record && record->mStart >= 0) Line(("loop " + std::to_string(loop)).c_str(), Marker(*record));
    }
    const std::vector<CBeatGridRecord>& grid = s->GetBeatGridHolder().GetRawRecords();
    Line("beat grid records", std::to_string(grid.size()));
    for (size_t i = 0; i < grid.size(); ++i) {
        float bpm;
        // The last record's value holds the bits of a float BPM, while the earlier ones hold a
        // whole number of beats. With three records, 0 and 1 print beats and 2 prints a BPM.
        // memcpy reinterprets the bits without breaking the aliasing rules that a pointer cast
        // would.
        std::memcpy(&bpm, &grid[i].value, sizeof bpm);
        const std::string value = i + 1 < grid.size() ? std::to_string(static_cast<int32_t>(grid[i].value)) + " beats"
                                                      : Number("%.3f BPM", bpm);
        Line(("beat grid " + std::to_string(i)).c_str(), Number("%.6f s ", grid[i].position) + value);
    }
    // Must come before the picture lines, so that they show the song's state after the picture
    // read.
    s->ReadPicture();
    Line("picture type", std::to_string(s->mPictureDescriptor[2]));
    Line("picture mime", PrintableText(s->GetPictureMimeType().c_str()));
    Line("picture frame position", std::to_string(s->mPictureDescriptor[0]));
    Line("picture data position", std::to_string(s->mPictureDescriptor[1]));
    const char16_t* corrupt = s->GetCorruptReason();
    // A corrupt song may have no reason text, and "yes" stands in for it then.
    Line("corrupt", s->IsCorrupt() ? (corrupt ? PrintableText(corrupt) : std::string("yes")) : std::string("no"));
    return 0;
}
