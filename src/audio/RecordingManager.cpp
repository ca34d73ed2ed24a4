/*
 * Records the mixer's audio to a file without making the audio thread wait for the disk.
 * ProduceFrames turns float blocks into little-endian samples in a ring, and the writer thread's
 * WriteRecording drains the ring into a file in the temp folder, whose header it keeps current.
 * Finishing the file makes it the last recording; saving moves it to the recordings folder and
 * into the library. The producer moves the write index and the writer the read index, while
 * mFileLock guards the file and its description. A nonzero mProducerFrameBytes is what lets blocks
 * in, so it is set once a file is open and cleared first when stopping.
 */
#include "audio/RecordingManager.h"

#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "controllers/HardwareIO.h"
#include "core/Folders.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "library/DatabaseManager.h"
#include "media/AiffInfo.h"
#include "media/WaveInfo.h"
#include "metadata/ID3Writer.h"
#include "metadata/SongWriterManager.h"
#include "metadata/TrackPayloads.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

CRecordingManager* gRecordingManager = nullptr;

namespace {

constexpr std::u16string_view kTempFolder = u"/Recording temp";
constexpr std::u16string_view kSavedFolder = u"/Recording";
constexpr std::u16string_view kNamePrefix = u"Velmar Recording ";
constexpr const char16_t* kOverrunText = u"Warning: The recording lost audio: the disk did not keep up";

// Lowest byte first: 44100, which is 0xAC44, becomes 44 AC 00 00 in four bytes. Higher bytes that
// do not fit are dropped, which ProduceFrames uses to shorten samples.
void WriteLittleEndian(uint8_t* out, uint32_t value, int32_t bytes) {
    for (int32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void WriteBigEndian16(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

// The sample rate as an 80-bit extended float: sign and exponent 16383 + e, then the rate shifted
// up until its top bit is set. Whole rates from 2 on.
void WriteExtended80(uint8_t* out, int32_t rate) {
    std::memset(out, 0, 10);
    // Below 2 the exponent byte computed further down would go negative, so the field stays zero.
    if (rate < 2) return;
    int32_t e = 0;
    while ((static_cast<uint32_t>(rate) >> (e + 1)) != 0) ++e;
    out[0] = 0x40;
    // 16383 + e equals 0x4000 + (e - 1), which fits these two bytes. For 44100, e is 15, so they
    // are 40 0E, and the rate shifted up by 16 is AC 44 00 00.
    out[1] = static_cast<uint8_t>(e - 1);
    WriteBigEndian32(out + 2, static_cast<uint32_t>(rate) << (31 - e));
}

// Leaves the file position behind the patched bytes; whoever goes on appending must seek to the
// end first, as WriteHeaderSizes does.
bool WriteAt(std::FILE* file, long offset, const uint8_t* bytes, size_t count) {
    return std::fseek(file, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, count, file) == count;
}

void Log(std::u16string text) { AppendToDataFile(text.c_str(), kMicManagerLog, true); }

std::u16string NumberText(uint32_t value) {
    std::u16string text;
    // The loop body runs before the test, so 0 gives "0" and not an empty text.
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value);
    return text;
}

// The text is folded to lower case, for A to Z alone, but the tail is not: it must be passed in
// lower case.
bool EndsWithNoCase(std::u16string_view text, std::u16string_view tail) {
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        char16_t c = text[text.size() - tail.size() + i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != tail[i]) return false;
    }
    return true;
}

CSongInfo* MakeRecordingSong(int32_t format, const std::u16string& path) {
    const uint16_t drive = gDatabaseManager ? gDatabaseManager->GetDriveIdForPath(path.c_str()) : 0;
    CSongInfo* song = nullptr;
    if (format == CRecordingManager::kFormatWave)
        song = new CWaveInfo(drive, path, false);
    else
        song = new CAiffInfo(drive, path, false);
    // The caller receives a counted reference and has to release it once it has handed the song
    // on.
    song->AddRef();
    return song;
}

}  // namespace

CRecordingManager::CRecordingManager(CHardwareIO* hardware)
    : CThreadedTask(&CThreadedTask::StandardThreadProcedure), mRing(new uint8_t[kRingBytes]()), mHardwareIO(hardware) {
    SubscribeInternalMessage(kGetRecordSource, this);
}

CRecordingManager::~CRecordingManager() {
    UnsubscribeInternalMessage(kGetRecordSource, this);
    // Ends the producer's and the writer's use of the ring and closes the file while the members
    // still exist.
    StopRecording();
    mHardwareIO = nullptr;
    SetLastRecording(nullptr);
}

bool CRecordingManager::OnMessage(int32_t id, intptr_t p, intptr_t) {
    if (id != kGetRecordSource || !p) return false;
    *reinterpret_cast<int32_t*>(p) = mRecordSource.load();
    return true;
}

const char16_t* CRecordingManager::Extension() const { return mFormat.load() == kFormatWave ? u".wav" : u".aif"; }

void CRecordingManager::SetLastRecording(CSongInfo* song) {
    // The new song is held before the old one is let go, so setting the same song again cannot
    // free it in between.
    if (song) song->AddRef();
    if (mLastRecording) mLastRecording->Release();
    mLastRecording = song;
}

// ---------------------------------------------------------------------------------------------
// Start, stop, the source

CRecordingManager::StartResult CRecordingManager::StartRecording() {
    if (!mHardwareIO) return StartResult::kNoHardware;
    Log(u"\nRecording started at " + FormatNowDateTime());
    bool open = false;
    {
        // A split on the writer thread may be replacing the file.
        CLockGuard guard(mFileLock);
        open = mFile != nullptr;
    }
    // A recording already running is finished as its own file before the new one starts.
    if (open) StopRecording();
    // No producer writes now: the ring starts empty.
    mWriteIndex.store(0);
    mReadIndex.store(0);
    mDroppedBlocks.store(0);
    mDroppedShown.store(0);
    // If no file can be opened, the return comes before the recording flag is set and before the
    // thread starts, so nothing has to be undone.
    const StartResult opened = OpenRecordingFile(gSampleRate > 0 ? gSampleRate : 44100);
    if (opened != StartResult::kStarted) return opened;
    mRecording.store(true);
    // Blocks may have entered the ring since the file was opened; the writer finds them there on
    // its first pass.
    StartThread();
    BroadcastMessage(kStartedRecording, 0, reinterpret_cast<intptr_t>(this));
    return StartResult::kStarted;
}

// May be called with nothing running: the finish then finds no file and returns, but
// kStoppedRecording is still broadcast. The order matters: shut out the producer, end the writer,
// then close the file.
void CRecordingManager::StopRecording() {
    mRecording.store(false);
    // The producer takes no more; one that already looked finishes its block first.
    mProducerFrameBytes.store(0);
    while (mProducerBusy.load()) std::this_thread::yield();
    // The writer's end writes what is left in the ring.
    if (HasThread()) StopThread();
    FinalizeRecordingFile();
    BroadcastMessage(kStoppedRecording, 0, reinterpret_cast<intptr_t>(this));
    // While mFirstStop is set, a stop clears it in place of logging an end.
    if (mFirstStop)
        mFirstStop = false;
    else
        Log(u"Recording ended at " + FormatNowDateTime());
}

void CRecordingManager::SetRecordSource(int32_t bitDepthChoice, int32_t source) {
    // Stopped before the source or depth changes, so one file does not mix two sources; the new
    // depth takes effect when the next file is opened.
    StopRecording();
    mBitDepthChoice.store(bitDepthChoice);
    mRecordSource.store(source);
    if (mHardwareIO) {
        const int32_t kind = mHardwareIO->mInterfaceKind.load();
        // These two interface kinds are also told the source by a HID command; for any kind the
        // choice is kept in the hardware object.
        if (kind == CHardwareIO::kInterfaceKindRecordSourceA || kind == CHardwareIO::kInterfaceKindRecordSourceB) {
            const uint8_t data[2] = {CHardwareIO::kRecordSourceCommand, static_cast<uint8_t>(source)};
            mHardwareIO->DoHIDCommand(CHardwareIO::kRecordSourceCommand, data, 2, false);
        }
        mHardwareIO->mRecordSource.store(static_cast<uint8_t>(source));
    }
    BroadcastMessage(kRecordSourceChanged, source, reinterpret_cast<intptr_t>(this));
}

// ---------------------------------------------------------------------------------------------
// Names and files

int32_t CRecordingManager::FindFreeNumber(const std::u16string& dataFolder, const char16_t* extension, bool alsoTemp) {
    // Gives the lowest free number, or 0 when all are taken. With 1 and 2 saved and 3 in the temp
    // folder, the result is 4 when the temp folder counts and 3 when it does not. Names are
    // compared with their extension, so a .wav and an .aif may share a number.
    for (int32_t n = 1; n <= kMaxRecordingNumber; ++n) {
        const std::u16string name = std::u16string(kNamePrefix) + NumberText(static_cast<uint32_t>(n)) + extension;
        if (FileExists((dataFolder + std::u16string(kSavedFolder) + u"/" + name).c_str())) continue;
        // A finished file that was never saved keeps its number.
        if (alsoTemp && platform::PathOrPatternExists(dataFolder + std::u16string(kTempFolder) + u"/" + name)) continue;
        return n;
    }
    return 0;
}

std::u16string CRecordingManager::MakeRecordingName() {
    std::u16string folder;
    if (!GetAppDataFolder(folder)) return {};
    // The temp folder is left out here, since the recording about to be named lies there itself
    // and would block its own number. An empty name means that no number or no data folder was
    // found.
    const int32_t n = FindFreeNumber(folder, Extension(), false);
    return n ? std::u16string(kNamePrefix) + NumberText(static_cast<uint32_t>(n)) : std::u16string();
}

std::u16string CRecordingManager::GetFileName() {
    CLockGuard guard(mFileLock);
    return mPath;
}

CRecordingManager::StartResult CRecordingManager::OpenRecordingFile(int32_t sampleRate) {
    const int32_t depth = mBitDepthChoice.load() == kBitDepthChoice24 ? 24 : 16;
    std::u16string folder;
    if (!GetAppDataFolder(folder)) return StartResult::kNoDataFolder;
    const std::u16string temp = folder + std::u16string(kTempFolder);
    platform::MakeDirectory(folder);
    platform::MakeDirectory(temp);
    const int32_t format = mFormat.load();
    const char16_t* extension = format == kFormatWave ? u".wav" : u".aif";
    const int32_t n = FindFreeNumber(folder, extension, true);
    if (n == 0) return StartResult::kNoFreeName;

    // Held from here to the end, so the writer and GetFileName see the new file, path and format
    // together.
    CLockGuard guard(mFileLock);
    mBitDepth = depth;
    mDataBytes.store(0);
    mChannels = 2;
    mSampleRate = sampleRate;
    mFileFormat = format;
    const std::u16string path = temp + u"/" + std::u16string(kNamePrefix) + NumberText(static_cast<uint32_t>(n)) + extension;
    std::FILE* file = platform::OpenFile(path, "wb");
    if (!file) return StartResult::kFileNotMade;
    // Bytes per stereo frame: 4 at 16 bits, 6 at 24.
    const uint32_t blockAlign = static_cast<uint32_t>(depth / 8 * mChannels);
    // Zeroed, so the sizes and the frame count read 0 until WriteHeaderSizes fills them in.
    uint8_t header[kAiffHeaderBytes] = {};
    size_t headerBytes = 0;
    if (format == kFormatWave) {
        std::memcpy(header, "RIFF\0\0\0\0WAVEfmt ", 16);
        // The format chunk is 16 bytes long and its format tag 1 means plain PCM. The byte rate
        // further down is frame size times sample rate: 4 x 44100 = 176400.
        WriteLittleEndian(header + 16, 16, 4);
        WriteLittleEndian(header + 20, 1, 2);
        WriteLittleEndian(header + 22, static_cast<uint32_t>(mChannels), 2);
        WriteLittleEndian(header + 24, static_cast<uint32_t>(sampleRate), 4);
        WriteLittleEndian(header + 28, blockAlign * static_cast<uint32_t>(sampleRate), 4);
        WriteLittleEndian(header + 32, blockAlign, 2);
        WriteLittleEndian(header + 34, static_cast<uint32_t>(depth), 2);
        std::memcpy(header + 36, "data", 4);
        headerBytes = kWaveHeaderBytes;
    } else {
        std::memcpy(header, "FORM\0\0\0\0AIFFCOMM", 16);
        // The COMM chunk has 18 bytes: channels 2, frame count 4, sample size 2 and the extended
        // sample rate 10. The frame count at offset 22 is filled in later.
        WriteBigEndian32(header + 16, 18);
        WriteBigEndian16(header + 20, static_cast<uint32_t>(mChannels));
        WriteBigEndian16(header + 26, static_cast<uint32_t>(depth));
        WriteExtended80(header + 28, sampleRate);
        std::memcpy(header + 38, "SSND", 4);
        headerBytes = kAiffHeaderBytes;
    }
    // The flush brings a full disk to light now, while the start can still be refused.
    if (std::fwrite(header, 1, headerBytes, file) != headerBytes || std::fflush(file) != 0) {
        std::fclose(file);
        return StartResult::kFileNotMade;
    }
    mFile = file;
    mPath = path;
    // Comes after the file and header are in place: from here the producer accepts blocks, in this
    // file's sample width.
    mProducerFrameBytes.store(blockAlign);
    return StartResult::kStarted;
}

// Needs mFileLock held and a file open. Takes the count of audio bytes so far, so it can run after
// each pass as well as at the end.
void CRecordingManager::WriteHeaderSizes(uint32_t data) {
    uint8_t number[4];
    if (mFileFormat == kFormatWave) {
        // The outer size leaves out the first 8 of the 44 header bytes, hence 36 more than the
        // data: 4000 bytes of audio give 4036.
        WriteLittleEndian(number, data + 36, 4);
        WriteAt(mFile, 4, number, 4);
        WriteLittleEndian(number, data, 4);
        WriteAt(mFile, 40, number, 4);
    } else {
        WriteBigEndian32(number, kAiffHeaderBytes - 8 + data);
        WriteAt(mFile, 4, number, 4);
        // AIFF counts frames here, not bytes: 4000 bytes of 16-bit stereo are 1000. The sound
        // chunk's size below adds 8 for its own offset and block-size fields.
        WriteBigEndian32(number, data / static_cast<uint32_t>(mBitDepth / 8 * mChannels));
        WriteAt(mFile, 22, number, 4);
        WriteBigEndian32(number, data + 8);
        WriteAt(mFile, 42, number, 4);
    }
    // Back to the end, where the writer's next pass appends; without this it would overwrite the
    // audio behind the last patched field.
    std::fseek(mFile, 0, SEEK_END);
    std::fflush(mFile);
}

void CRecordingManager::FinalizeRecordingFile() {
    CLockGuard guard(mFileLock);
    // A second call finds no file and does nothing, so a stop after a stop is harmless.
    if (!mFile) return;
    CSongInfo* song = MakeRecordingSong(mFileFormat, mPath);
    const uint32_t data = mDataBytes.load();
    // The sizes first: whatever follows, the file reads whole.
    WriteHeaderSizes(data);
    // Only an AIFF gets a tag, appended as a chunk behind the audio; a WAV is complete once its
    // sizes are written.
    if (mFileFormat != kFormatWave) {
        std::u16string title = GetPathFileName(mPath.c_str());
        title.resize(title.size() - 4);  // ".aif"
        song->SetTitle(title);
        song->SetComment(u"Recorded " + FormatNowDateTime());
        // Every chunk starts on an even offset: an odd data length (only from a broken producer)
        // and an odd tag length each get a pad byte that their own size does not count.
        long end = static_cast<long>(kAiffHeaderBytes + data);
        std::fseek(mFile, end, SEEK_SET);
        if (data % 2) {
            std::fputc(0, mFile);
            ++end;
        }
        // The tag's length is known only after it is written, so the chunk starts with size 0 and
        // is patched below.
        const uint8_t chunk[8] = {'I', 'D', '3', ' ', 0, 0, 0, 0};
        std::fwrite(chunk, 1, 8, mFile);
        const uint32_t tag = WriteID3v2Tag(mFile, song);
        if (tag % 2) std::fputc(0, mFile);
        // The form counts the tag once it is whole.
        const uint32_t formBytes = static_cast<uint32_t>(end) + 8 + tag + (tag % 2) - 8;
        uint8_t number[4];
        WriteBigEndian32(number, tag);
        WriteAt(mFile, end + 4, number, 4);
        // The form leaves out its own first 8 bytes but counts the pads. With the audio ending at
        // 4054 and a tag of 101 bytes it is 4054 + 8 + 101 + 1 - 8 = 4156.
        WriteBigEndian32(number, formBytes);
        WriteAt(mFile, 4, number, 4);
    }
    std::fclose(mFile);
    mFile = nullptr;
    // Takes a reference of its own, so the release that follows leaves the song alive as the last
    // recording.
    SetLastRecording(song);
    song->Release();
}

double CRecordingManager::GetRecordedMs() const {
    const uint32_t frameBytes = static_cast<uint32_t>(mBitDepth / 8 * mChannels);
    if (frameBytes == 0 || mSampleRate <= 0) return 0.0;
    // The division drops a partial frame: 176400 bytes of 16-bit stereo at 44100 are 44100 frames,
    // or 1000 ms.
    return static_cast<double>(mDataBytes.load() / frameBytes) * 1000.0 / mSampleRate;
}

CSongInfo* CRecordingManager::SaveRecordingFile(const char16_t* name) {
    // A zero byte count means that nothing was recorded or that the recording is already saved.
    if (!name || !*name || mDataBytes.load() == 0) return nullptr;
    CLockGuard guard(mFileLock);
    std::u16string folder;
    // A file still open for writing is not moved; the recording has to be finished first.
    if (mFile || !GetAppDataFolder(folder)) return nullptr;
    folder += kSavedFolder;
    platform::MakeDirectory(folder);
    std::u16string destination = folder + u"/" + name;
    if (!EndsWithNoCase(destination, u".aif") && !EndsWithNoCase(destination, u".wav")) destination += Extension();
    // The move never replaces a file: a name already taken refuses the save and loses nothing.
    if (!platform::RenameNoReplace(mPath, destination)) return nullptr;

    CSongInfo* song = nullptr;
    if (gDatabaseManager) {
        // A song the library already has under this path is used again, so the path does not get a
        // second entry. Without a database the file is still moved, but the result is null.
        song = gDatabaseManager->FindSong(destination.c_str());
        if (!song) {
            song = MakeRecordingSong(mFileFormat, destination);
            song->ReadInfo();
            gDatabaseManager->AddSong(song);
            song->Release();  // the library holds it now
        }
    }
    if (song) {
        SetLastRecording(song);
        gDatabaseManager->AddToRecordedCrate(song);
        song->SetTitle(name);
        if (gSongWriterManager) AddToWriterQueue(gSongWriterManager->mTagsQueue, song);
    }
    // Marks the recording as saved, so another save returns at the top, and the path then follows
    // the file to its new place.
    mDataBytes.store(0);
    mPath = destination;
    return song;
}

void CRecordingManager::LoadRecordingOnDeck(int32_t deck) {
    if (mRecording.load()) BroadcastMessage(kToggleAudioRecord, 0, reinterpret_cast<intptr_t>(this));
    // Read after the toggle is sent, so a recording which that toggle finishes is the one loaded.
    // Without a last recording nothing happens.
    if (gDeckManager && mLastRecording) gDeckManager->LoadSong(deck, mLastRecording, nullptr, false, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The producer (audio thread)

bool CRecordingManager::AppendToRing(const uint8_t* bytes, uint32_t count) {
    // Raised before the frame size is read, while StopRecording clears the size before it looks at
    // this flag. So either this call sees 0 and writes nothing, or the stop sees the flag and
    // waits.
    mProducerBusy.store(true);
    const uint32_t frameBytes = mProducerFrameBytes.load();
    bool written = false;
    if (frameBytes != 0 && count > 0) {
        const uint32_t w = mWriteIndex.load(std::memory_order_relaxed);
        const uint32_t r = mReadIndex.load(std::memory_order_acquire);
        // Adding the ring's size keeps the unsigned difference from wrapping: with w at 10 and r
        // 20 bytes before the end, 30 bytes are waiting.
        const uint32_t waiting = (w + kRingBytes - r) % kRingBytes;
        // A frame's room stays free, so that a full ring never looks empty.
        if (count + frameBytes <= kRingBytes - waiting) {
            // A block that reaches the ring's end is split in two, the rest going to the start;
            // otherwise the second copy has length 0.
            const uint32_t first = std::min(count, kRingBytes - w);
            std::memcpy(mRing.get() + w, bytes, first);
            std::memcpy(mRing.get(), bytes + first, count - first);
            // The release makes the copied bytes visible to the writer before it sees the new
            // index.
            mWriteIndex.store((w + count) % kRingBytes, std::memory_order_release);
            written = true;
        } else {
            mDroppedBlocks.fetch_add(1, std::memory_order_relaxed);
        }
    }
    mProducerBusy.store(false);
    return written;
}

bool CRecordingManager::ProduceFrames(const float* interleaved, int32_t frames, float gain) {
    // An early way out that spares the conversion while nothing records; AppendToRing reads the
    // value again under its busy flag, and that read decides.
    const uint32_t frameBytes = mProducerFrameBytes.load(std::memory_order_relaxed);
    if (frameBytes == 0 || frames <= 0) return false;
    // A device block is at most a few thousand frames: converted on the stack in one piece, so that
    // it is appended (or dropped) whole.
    constexpr int32_t kMostFrames = 4096;
    uint8_t bytes[kMostFrames * 6];
    const int32_t n = std::min(frames, kMostFrames);
    const bool wide = frameBytes == 6;
    const double scale = wide ? 8388608.0 : 32768.0;
    // The positive side has one step less: at 16 bits, 1.0 scales to 32768 and is held at 32767,
    // while -1.0 gives -32768 exactly.
    const double top = scale - 1.0;
    uint8_t* out = bytes;
    for (int32_t i = 0; i < 2 * n; ++i) {
        double v = static_cast<double>(interleaved[i]) * gain * scale;
        v = std::clamp(v, -scale, top);
        const auto sample = static_cast<uint32_t>(static_cast<int32_t>(v));  // toward zero
        // Keeping the low two or three bytes preserves a negative sample, since it is in two's
        // complement: -1 becomes FF FF.
        WriteLittleEndian(out, sample, wide ? 3 : 2);
        out += wide ? 3 : 2;
    }
    return AppendToRing(bytes, static_cast<uint32_t>(out - bytes));
}

// ---------------------------------------------------------------------------------------------
// The writer thread

void CRecordingManager::PutInFileOrder(uint32_t from, uint32_t count) {
    if (mFileFormat == kFormatWave) return;  // the ring already holds little-endian samples
    const uint32_t width = mBitDepth == 24 ? 3 : 2;
    uint8_t* ring = mRing.get();
    for (uint32_t s = 0; s < count / width; ++s) {
        const uint32_t at = (from + s * width) % kRingBytes;
        // Swapping the outer bytes turns the order round for both widths, since the middle one of
        // three stays. Both positions wrap, as a sample may lie across the ring's end. The bytes
        // can be changed in place because the read index has not yet given them back to the
        // producer.
        std::swap(ring[at], ring[(at + width - 1) % kRingBytes]);
    }
}

void CRecordingManager::WriteRecording() {
    // The amount is fixed once per pass; blocks that arrive meanwhile wait for the next one.
    const uint32_t r = mReadIndex.load(std::memory_order_relaxed);
    const uint32_t waiting = (mWriteIndex.load(std::memory_order_acquire) + kRingBytes - r) % kRingBytes;

    const uint32_t dropped = mDroppedBlocks.load(std::memory_order_relaxed);
    // Reported when the count has grown since the last pass, so a single overrun is not logged
    // again and again.
    if (dropped != mDroppedShown.load(std::memory_order_relaxed)) {
        mDroppedShown.store(dropped, std::memory_order_relaxed);
        Log(u"Circular buffer overrun: " + NumberText(dropped) + u" blocks lost - at " + FormatNowDateTime());
        PostStatusTextForMs(false, kOverrunText, 3000);
    }
    if (waiting == 0) return;

    for (;;) {
        // The limit is tested before a pass is written, so a file may exceed it by one pass. The
        // full file is finished and saved, then a new one is opened; the waiting bytes stay in the
        // ring and go into the new file.
        if (mDataBytes.load() > mSplitBytes.load()) {
            FinalizeRecordingFile();
            if (mLastRecording) {
                std::u16string name = GetPathFileName(mLastRecording->GetPath().c_str());
                // Drops the extension, which the save puts back.
                name.resize(name.size() >= 4 ? name.size() - 4 : 0);
                SaveRecordingFile(name.c_str());
            }
            OpenRecordingFile(mSampleRate);
        }
        if (waiting > kRingBytes - kNearFullMargin)
            Log(u"Circular buffer is within 24 of being maxed out - at " + FormatNowDateTime());
        // The split above runs before this, since its three calls take the same lock. When another
        // thread holds it, the loop yields and tests the limit again.
        if (mFileLock.TryLock()) break;
        std::this_thread::yield();
    }

    // Without a file the waiting bytes are discarded, because the read index moves on regardless.
    if (mFile) {
        PutInFileOrder(r, waiting);
        const uint32_t first = std::min(waiting, kRingBytes - r);
        size_t written = std::fwrite(mRing.get() + r, 1, first, mFile);
        if (waiting > first) written += std::fwrite(mRing.get(), 1, waiting - first, mFile);
        // On disk at every pass, with the header counting it: a crash, or a kill while the file is
        // finished or saved, loses at most the last pass.
        std::fflush(mFile);
        // Counts what was really written, so after a short write the header does not promise audio
        // that the file lacks.
        const uint32_t data = mDataBytes.load() + static_cast<uint32_t>(written);
        WriteHeaderSizes(data);
        mDataBytes.store(data);
    }
    const uint32_t frameBytes = static_cast<uint32_t>(mBitDepth / 8 * 2);
    if (waiting % frameBytes != 0)
        Log(u"Incorrect mulitple of bytes left to process: num bytes = " + NumberText(waiting) + u", bit depth = " +
            NumberText(static_cast<uint32_t>(mBitDepth)) + u" - at " + FormatNowDateTime());
    // Given back last: earlier, the producer could overwrite bytes that are still being reordered
    // or written.
    mReadIndex.store((r + waiting) % kRingBytes, std::memory_order_release);
    mFileLock.Unlock();
}
