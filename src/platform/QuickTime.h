// The media framework that decodes MPEG-4 audio (AAC, Apple Lossless) and the sound tracks of video
// files: open a movie from a path, find its first sound track and its format, and pull decoded audio
// out of it as 32-bit float samples, one array per channel, at most two channels, from any frame.
// FFmpeg does the work (libavformat demuxes, libavcodec decodes, libswresample turns the decoder's
// samples into planar float and folds more than two channels down to two).
//
// The framework may be absent: the back end can be switched to "absent" (tests check the refusal
// paths with it), and then nothing opens.
//
// A movie reads its file through a descriptor from OpenRegularFile, so a FIFO or device under a
// movie's name is refused unread. Positions are frames from the first sample a sequential decode
// delivers (encoder priming already dropped, as the container asks); a seek lands exactly on its
// frame: it starts decoding a little earlier and drops what lies before the target, so that the
// samples after a seek equal those of a sequential decode.
//
// Threads: any; one movie serves one thread at a time. The back-end switch is meant for start-up
// and tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

// Whether the framework can be used (the FFmpeg back end), or is absent.
bool IsMovieFrameworkPresent();
// Switches the back end to absent or back to FFmpeg.
void SetMovieFrameworkAbsent(bool absent);

class MovieAudio {
public:
    MovieAudio();
    ~MovieAudio();
    MovieAudio(const MovieAudio&) = delete;
    MovieAudio& operator=(const MovieAudio&) = delete;

    // Opens the file and reads its container (closing an open movie first); false when the
    // framework is absent, the file does not open or holds no container the framework knows.
    bool Open(std::u16string_view path);
    void Close();
    bool IsOpen() const;

    // The container's duration in seconds (0 when unknown).
    double GetDurationSeconds() const;
    // The first sound track with a decoder.
    bool HasAudio() const;
    double GetSampleRate() const;
    int GetSourceChannels() const;
    // The sound track's duration in seconds and the bytes of its coded data (0 when unknown).
    double GetSoundDurationSeconds() const;
    int64_t GetSoundDataBytes() const;
    // The bytes of the whole file.
    int64_t GetFileBytes() const;

    // Starts the decoder for `channels` output channels (1 or 2): false without a sound track or
    // when the decoder cannot start.
    bool BeginExtraction(int channels);
    bool IsExtracting() const;
    // Moves the next read to the frame; false (the position unchanged) when the container cannot
    // seek there.
    bool Seek(int64_t frame);
    int64_t GetPosition() const;
    // Decodes up to `count` frames from the position into `left` (and `right` for two channels);
    // the frames delivered, fewer at the end of the track or on a decoding error.
    int64_t Read(float* left, float* right, int64_t count);

private:
    struct State;
    std::unique_ptr<State> mState;
};

}  // namespace platform
