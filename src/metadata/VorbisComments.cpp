#include "metadata/VorbisComments.h"

#include "core/TextUtils.h"
#include "media/SongInfo.h"

#include <optional>
#include <string_view>

namespace {

// The value of a "NAME=value" entry when its name is `name` (ASCII, any case).
std::optional<std::string_view> ValueOf(std::string_view entry, std::string_view name) {
    if (entry.size() <= name.size() || entry[name.size()] != '=') return std::nullopt;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = entry[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != name[i]) return std::nullopt;
    }
    return entry.substr(name.size() + 1);
}

}  // namespace

void ReadVorbisComments(const vorbis_comment* comments, CSongInfo* song) {
    if (!comments || !song || comments->comments < 0 || !comments->user_comments) return;
    std::optional<std::u16string> comment;
    std::optional<std::u16string> description;
    for (int i = 0; i < comments->comments; ++i) {
        if (!comments->user_comments[i] || comments->comment_lengths[i] < 0) continue;
        const std::string_view entry(comments->user_comments[i], static_cast<size_t>(comments->comment_lengths[i]));
        if (auto value = ValueOf(entry, "TITLE"))
            song->SetTitle(WideFromUtf8(*value));
        else if ((value = ValueOf(entry, "ARTIST")))
            song->SetArtist(WideFromUtf8(*value));
        else if ((value = ValueOf(entry, "ALBUM")))
            song->SetAlbum(WideFromUtf8(*value));
        else if ((value = ValueOf(entry, "GENRE")))
            song->SetGenre(WideFromUtf8(*value));
        else if ((value = ValueOf(entry, "COMMENT")))
            comment = WideFromUtf8(*value);
        else if ((value = ValueOf(entry, "DESCRIPTION")))
            description = WideFromUtf8(*value);
        else if ((value = ValueOf(entry, "BPM")))
            song->SetTempoText(WideFromUtf8(*value).c_str());
    }
    if (comment || description) song->SetComment(comment ? std::move(*comment) : std::move(*description));
}
