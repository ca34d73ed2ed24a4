#include "gui/deck/GUILevelMeter.h"

#include "gui/SkinImages.h"

LevelMeterSegments gLevelMeterSegments;

void InitLevelMeterSegments() {
    const EmbeddedImage* vertical = FindEmbeddedImage(u"gLevel_LED_ON.png");
    const EmbeddedImage* horizontal = FindEmbeddedImage(u"gLevel_LED_Horizontal_ON.png");
    gLevelMeterSegments.vertical = vertical ? vertical->height / 3 : 0;
    gLevelMeterSegments.horizontal = horizontal ? horizontal->width / 3 : 0;
}
