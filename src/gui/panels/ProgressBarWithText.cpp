#include "gui/panels/ProgressBarWithText.h"

#include <algorithm>

void CGUIProgressBarWithText::SetProgress(float value) {
    // NaN shows an empty bar, as a value below 0 does.
    value = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
    bool changed;
    {
        CLockGuard guard(mProgressLock);
        changed = value != mValue;
        mValue = value;
    }
    if (changed) RequestRedraw();
}

float CGUIProgressBarWithText::GetProgress() const {
    CLockGuard guard(mProgressLock);
    return mValue;
}
