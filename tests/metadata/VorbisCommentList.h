// A Vorbis comment list over bytes split at each line feed, as the comment fuzzer hands its input to
// the readers and as the tests replay what it found. The list points into the object's own copies.
#pragma once

#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VorbisCommentList {
public:
    VorbisCommentList(const uint8_t* data, size_t size) : mEntries(1) {
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == '\n')
                mEntries.emplace_back();
            else
                mEntries.back().push_back(static_cast<char>(data[i]));
        }
        for (std::string& entry : mEntries) {
            mTexts.push_back(entry.data());
            mLengths.push_back(static_cast<int>(entry.size()));
        }
        mComments.user_comments = mTexts.data();
        mComments.comment_lengths = mLengths.data();
        mComments.comments = static_cast<int>(mTexts.size());
    }
    VorbisCommentList(const VorbisCommentList&) = delete;
    VorbisCommentList& operator=(const VorbisCommentList&) = delete;

    const vorbis_comment* Get() const { return &mComments; }

private:
    std::vector<std::string> mEntries;
    std::vector<char*> mTexts;
    std::vector<int> mLengths;
    vorbis_comment mComments{};
};
