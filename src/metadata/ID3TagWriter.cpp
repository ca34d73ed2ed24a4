/*
 * Builds a complete version 2.3 tag in one byte vector and hands it to the file with a single
 * fwrite. Ten header bytes are reserved first, a frame is appended for each of the two texts that
 * is not empty, and the size field is filled in last, when the length is known. UTF-16 text is
 * stored little-endian after its mark, while the size fields are big-endian.
 */
#include "metadata/ID3TagWriter.h"

#include "media/EntryData.h"
#include "media/SongInfo.h"
#include "metadata/TrackPayloads.h"

#include <string_view>
#include <vector>

namespace {

void AppendUtf16WithMark(std::vector<uint8_t>& out, std::u16string_view text) {
    out.push_back(0xFF);
    out.push_back(0xFE);
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
}

void AppendFrame(std::vector<uint8_t>& tag, const char* id, const std::vector<uint8_t>& body) {
    uint8_t head[10] = {static_cast<uint8_t>(id[0]), static_cast<uint8_t>(id[1]), static_cast<uint8_t>(id[2]),
                        static_cast<uint8_t>(id[3])};
    // A version 2.3 frame size is a plain big-endian number that counts the body alone, not these
    // 10 bytes. The two flag bytes stay zero.
    WriteBigEndian32(head + 4, static_cast<uint32_t>(body.size()));
    tag.insert(tag.end(), head, head + 10);
    tag.insert(tag.end(), body.begin(), body.end());
}

std::u16string_view FieldText(CSongInfo* song, int32_t id) {
    const char16_t* text = song->GetFieldText(id);
    return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace

uint32_t WriteID3v2Tag(std::FILE* file, CSongInfo* song) {
    if (!file || !song) return 0;
    std::vector<uint8_t> tag(10, 0);
    tag[0] = 'I', tag[1] = 'D', tag[2] = '3', tag[3] = 3;
    const std::u16string_view title = FieldText(song, kFieldTitle);
    if (!title.empty()) {
        std::vector<uint8_t> body{1};  // UTF-16 with a byte-order mark
        AppendUtf16WithMark(body, title);
        AppendFrame(tag, "TIT2", body);
    }
    const std::u16string_view comment = FieldText(song, kFieldComment);
    if (!comment.empty()) {
        std::vector<uint8_t> body{1, 'e', 'n', 'g'};
        AppendUtf16WithMark(body, u"");  // empty description, then its terminator
        body.push_back(0);
        body.push_back(0);
        AppendUtf16WithMark(body, comment);
        AppendFrame(tag, "COMM", body);
    }
    // The tag size leaves out the header and holds 7 bits per byte: 300 bytes of frames become 00
    // 00 02 2C.
    WriteSyncsafe32(tag.data() + 6, static_cast<uint32_t>(tag.size() - 10));
    return std::fwrite(tag.data(), 1, tag.size(), file) == tag.size() ? static_cast<uint32_t>(tag.size()) : 0;
}
