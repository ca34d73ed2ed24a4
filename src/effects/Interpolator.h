// interpolator: moves one float field of its owner towards a goal by a fixed step per advance.
#pragma once

#include <cmath>

class interpolator {
public:
    virtual ~interpolator() = default;

    // Ramps value towards goal over the given number of advances (step computed in single
    // precision); already done when the value is at the goal.
    void Start(float& value, float goal, int steps) {
        target = &value;
        this->goal = goal;
        step = (goal - value) / static_cast<float>(steps);
        done = (value == goal);
    }
    // True when advancing changes nothing.
    bool Idle() const { return !target || done; }
    // One step; true when the value was still moving.
    bool Advance() {
        if (!target || done) return false;
        if (std::fabs(goal - *target) > std::fabs(static_cast<float>(step))) {
            *target = static_cast<float>(*target + step);
        } else {
            *target = goal;
            done = true;
        }
        return true;
    }

    float* target = nullptr;
    float goal = 0.0f;
    double step = 0.0;
    bool done = false;
};
