// A track list of 100 000 songs (titles and artists in several scripts) searched through its search
// box: a word typed letter by letter and then deleted letter by letter, each letter one frame (the
// list's update, which filters the rows, then its rows drawn into a 1920 x 1080 canvas, drawn once
// before the first letter as the shown list is). The goal,
// shown against the slowest measured frame in the label (not enforced): at most 16 ms a letter.
#include "gui/Canvas.h"
#include "gui/CanvasText.h"
#include "gui/GUIEditBox.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUISongContainer.h"
#include "library/ArraySongList.h"
#include "media/SongInfo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kSongs = 100000;
constexpr double kGoalMs = 16.0;

const std::u16string kWords[] = {u"Night",      u"Nacht",           u"\u591C\u306E\u6B4C", u"\uBC24\uC758",
                                 u"\u0644\u064A\u0644", u"Canci\u00F3n", u"Midnight Dance",
                                 u"Dance",      u"\u821E\u66F2",    u"Blue \U0001F3B6"};

class BenchSong : public CSongInfo {
public:
    explicit BenchSong(std::u16string path) : CSongInfo(0, std::move(path), false) {}
    void ReadOverview() override {}
};

void BM_TrackListSearchTyping(benchmark::State& state) {
    InitCanvas(CBigRect(0, kHeight, 0, kWidth));
    InitLibraryTextMetrics();
    SetEntryTextMeasure(&GetTextWidth);
    std::vector<CSongInfo*> songs;
    songs.reserve(kSongs);
    {
        CArraySongList list;
        for (int32_t i = 0; i < kSongs; ++i) {
            const std::u16string number = std::u16string(u" ") + char16_t(u'0' + i % 10) +
                                          char16_t(u'0' + i / 10 % 10) + char16_t(u'0' + i / 100 % 10);
            auto* song = new BenchSong(u"/music/" + std::u16string(1, char16_t(u'a' + i % 26)) + number +
                                       char16_t(u'0' + i / 1000 % 10) + char16_t(u'0' + i / 10000 % 10) + u".mp3");
            song->AddRef();
            song->SetTitle(kWords[size_t(i) % 10] + u" " + kWords[size_t(i / 10) % 10] + number);
            song->SetArtist(kWords[size_t(i / 7) % 10]);
            songs.push_back(song);
            list.AddSong(song, false);
        }
        CGUIEditBox box;
        auto table = std::make_unique<CGUISongContainer>(CGUISongContainer::kKindDatabase);
        table->GetSongModel()->ResetColumns();
        table->GetSongModel()->SetSortColumn(kFieldTitle);
        table->SetBounds(0, 0, kWidth, 0);
        table->mViewport = CBigRect(0, kHeight, 0, kWidth);
        table->SetSearchBox(&box);
        table->SetSearchFields(true, true, true, true, true, true, true, true, true, true, true, true, true);
        table->SetSongList(&list);
        table->Update();
        // The list is on screen before anyone types into its search box: the first drawing of the
        // window (fonts, glyphs, the canvas) is not a letter's cost.
        BeginDrawToTarget();
        table->DrawContent(table->mViewport);
        EndDrawToTarget();

        const std::u16string word = u"midnight";
        double slowest = 0;
        size_t slowestText = 0;
        auto frame = [&](const std::u16string& text) {
            box.SetText(text);
            const auto start = std::chrono::steady_clock::now();
            table->Update();
            BeginDrawToTarget();
            table->DrawContent(table->mViewport);
            EndDrawToTarget();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (ms > slowest) {
                slowest = ms;
                slowestText = text.size();
            }
            return ms;
        };
        double firstLetter = 0;
        for (auto _ : state) {
            double total = 0;
            for (size_t n = 1; n <= word.size(); ++n) {
                const double ms = frame(word.substr(0, n));
                if (n == 1) firstLetter = std::max(firstLetter, ms);
                total += ms;
            }
            for (size_t n = word.size(); n-- > 0;) total += frame(word.substr(0, n));
            state.SetIterationTime(total / 1000.0);
        }
        char label[160];
        std::snprintf(label, sizeof label, "slowest letter %.2f ms at %zu letters, first letter %.2f ms (goal %.0f ms)",
                      slowest, slowestText, firstLetter, kGoalMs);
        state.SetLabel(label);
        table.reset();
        list.Clear();
    }
    for (CSongInfo* song : songs) song->Release();
    SetEntryTextMeasure(nullptr);
    FreeCanvas();
}
BENCHMARK(BM_TrackListSearchTyping)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
