// The titles the panel redraw benchmarks draw in their text labels: a long one that must be cut, and
// titles in Japanese, Arabic and with an emoji, so that shaping and font fallback are part of the
// time.
#pragma once

#include <string>

inline const std::u16string kPanelTitles[] = {
    u"Deep House Session (Extended Mix) - Velmar Sound System feat. The Night Walkers",
    u"東京の夜に聴く音楽とビート",
    u"موسيقى الليل في المدينة",
    u"Short",
    u"Café del Mar 🎧 Sunset Edition",
};
