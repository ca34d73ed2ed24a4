// The settings' hardware page as a DJ reads it: each deck's vinyl-control scope names the kind of
// control record its deck reads, in words that name no deck, so that deck B's scope never seems to
// claim deck A's signal.
#include "AppRig.h"

#include "controllers/GUICalibrator.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/GUIBitmap.h"

#include <string>

namespace {

class HardwarePage : public AppRig {
protected:
    // The kind's name the scope shows on the window, read by drawing each kind's name as the scope
    // does (font 1, its blue, left in the top band of 32 rows after an inset of 8) on a black band of
    // the same size and comparing; "" when none matches.
    std::u16string ShownKind(std::u16string_view scope) {
        const CBigRect r = RectOf(scope);
        // The left part of the top band: the record's speed stands at its right end.
        const CBigRect band(0, 32, 0, (r.right - r.left) / 2);
        for (int32_t kind = 0; kind < 4; ++kind) {
            const std::u16string name(CGUICalibrator::KindName(kind));
            CGUIBitmap drawn(band);
            drawn.MakeDrawTarget();
            SetDrawColor(0, 0, 0);
            FillRectForeground(&band);
            SelectFont(1);
            const uint8_t blue[3] = {0x66, 0x99, 0xCC};
            SetTextColors(blue, nullptr);
            const CBigRect box(band.top, band.bottom, band.left + 8, band.right);
            DrawTextInRect(name.c_str(), &box, 0x824);
            drawn.ReleaseDrawTarget();
            bool same = true;
            for (int32_t y = band.top; y < band.bottom && same; ++y)
                for (int32_t x = band.left; x < band.right && same; ++x)
                    same = (drawn.mPixels[size_t(y) * size_t(drawn.mStride) + size_t(x)] & 0xFFFFFF) ==
                           CanvasPixel(r.left + x, r.top + y);
            if (same) return name;
        }
        return {};
    }
};

}  // namespace

TEST_F(HardwarePage, EachDecksScopeNamesItsRecordKindAndNoDeck) {
    OpenSetupTab(u"Hardware Setup Button");
    Settle();
    for (std::u16string_view scope : {u"Calibrator A", u"Calibrator B"}) {
        SCOPED_TRACE(Utf8FromWide(std::u16string(scope)));
        const std::u16string shown = ShownKind(scope);
        // Both decks read the first kind of record until the hardware says otherwise.
        EXPECT_EQ(shown, CGUICalibrator::KindName(gDeckManager->GetDecoder(scope.back() - u'A')->mTimecodeKind));
        EXPECT_EQ(shown.find_first_of(u"ABCD"), std::u16string::npos) << "the scope reads \"" << Utf8FromWide(shown)
                                                                      << "\", like a deck's name";
    }
}
