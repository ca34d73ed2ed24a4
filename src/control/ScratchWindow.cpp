// The window handlers: the named elements kept in step with the decks, the hardware and the
// application state, for the message handlers and the layout manager.
#include "control/Scratch.h"

void CScratch::UpdateLoopPanel(int32_t) {}
void CScratch::ShowFirmwareVersion(uint32_t) {}
void CScratch::CentreFineSlider(float, CGUISlider*, int32_t) {}
void CScratch::SetDisplayOSButtons(bool show) { mShowWindowButtons = show; }
void CScratch::ResetSetupTabs() {}
void CScratch::StartStandaloneOverviewFiller() {}
