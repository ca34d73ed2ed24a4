/*
 * Generates slow control curves and feeds them to effects block by block. A block first takes any
 * pending settings, then any requested restart, and then Dsp writes values from the generator that
 * SetUp prepared for the shape. Each generator keeps its place between blocks, so a curve runs on
 * without a seam. The user class fills its buffer from its oscillator one chunk at a time and
 * calls the derived effect's Dsp on the same stretch of audio.
 */
#include "effects/Lfo.h"

#include <algorithm>
#include <cmath>

namespace {

const double kPi = 4.0 * std::atan(1.0);

bool FinitePositive(double x) { return std::isfinite(x) && x > 0.0; }

}  // namespace

// Half a beat at 120 bpm lasts 0.5 x 60 / 120 = 0.25 s, which gives 4 Hz. The numerator must not
// be zero, or the result is infinite.
float BeatSyncedFrequency(int32_t numerator, int32_t denominator, float bpm) {
    const double beats = static_cast<double>(numerator) / static_cast<double>(denominator);
    return static_cast<float>(1.0 / (beats * 60.0 / static_cast<double>(bpm)));
}

bool lfo_spec::operator!=(const lfo_spec& other) const {
    return rate != other.rate || shape != other.shape || !(frequency == other.frequency) ||
           !(minimum == other.minimum) || !(maximum == other.maximum) || !(phase == other.phase) ||
           restart != other.restart;
}

// ---------------------------------------------------------------------------------------------
// lfo

void lfo::Retrigger(bool) { restart_requested.store(true, std::memory_order_release); }

void lfo::ProcessSamples(float* buffer, int32_t count) {
    // Settings given through Take leave no settings object behind, so has_current has to be
    // checked as well.
    if (!HasSpec() && !has_current) return;
    TakePendingSpec();
    // The plain load keeps the usual block free of an atomic write; the exchange then consumes the
    // request, so that one Retrigger gives one restart. This follows the settings take-over so
    // that the restart uses the newest settings.
    if (restart_requested.load(std::memory_order_acquire) && restart_requested.exchange(false) && has_current) {
        // A restart is a settings object equal to the current one with its restart set.
        current.restart = 1;
        SetUp(current);
    }
    if (buffer && count > 0) Dsp(buffer, count);
}

void lfo::Take(const lfo_spec& settings) {
    current = settings;
    has_current = true;
    SetUp(current);
}

void lfo::ApplySpec() {
    auto* given = dynamic_cast<lfo_spec*>(spec);
    if (!given) return;
    current = *given;
    has_current = true;
    SetUp(current);
    // SetUp clears the restart flag only in the copy. Without this line, applying the same object
    // again would restart the generators again.
    given->restart = 0;
}

void lfo::Restart() {
    sine_osc.nextSine = 0.0;
    // Cosine 1 is the top of the sine's span, so a restarted sine begins at its maximum.
    sine_osc.nextCosine = 1.0;
    sine_osc.counter = 0;
    triangle_osc.position = 0.0;
    ramp_osc.phase = 0.0;
    ramp_osc.counter = 0.0;
    square_osc.counter = 0.0;
}

// Reflects the position at both ends of 0..1 and turns the direction round. With a step of 0.2,
// 0.9 goes to 1.1, which folds back to 0.9 with a step of -0.2. One fold is enough as long as the
// step is no larger than 1.
void lfo::TriangleStep() {
    TriangleOscillator& t = triangle_osc;
    t.position += t.increment;
    if (t.position > 1.0) {
        t.position = 2.0 - t.position;
        t.increment = -t.increment;
    } else if (t.position < 0.0) {
        t.position = -t.position;
        t.increment = -t.increment;
    }
}

void lfo::SetUp(lfo_spec& settings) {
    rate = settings.rate;
    range = settings.maximum - settings.minimum;
    minimum = settings.minimum;
    shape = settings.shape;
    const double frequency = static_cast<float>(settings.frequency);
    if (settings.restart > 0) {
        Restart();
        settings.restart = 0;
    }
    switch (shape) {
        case 2:
        case 5: {
            TriangleOscillator& t = triangle_osc;
            t.rate = rate;
            const double period = static_cast<float>(rate / frequency);
            // A cycle covers the 0..1 span twice, up and down, hence 2 / period.
            t.increment = 2.0 / period;
            double phase = std::min(settings.phase, 1.0);
            // A frequency of zero makes the period infinite, and the loop below would then
            // subtract 0 for ever. With a period of 100 and a phase of 0.25 it takes about 25
            // steps of 0.02, which moves the position by about 0.5 from where it stood.
            if (FinitePositive(period)) {
                while (phase > 0.0) {
                    TriangleStep();
                    phase -= 1.0 / period;
                }
            }
            t.amplitude = range;
            t.offset = minimum;
            break;
        }
        case 3: {
            RampOscillator& r = ramp_osc;
            r.rate = rate;
            // The ramp starts over whenever settings are applied, even without a restart. With a
            // phase of 0 its first value is the maximum.
            r.counter = 0.0;
            r.phase = 1.0;
            r.period = static_cast<float>(rate / frequency);
            r.increment = 1.0 / r.period;
            double p = std::min(settings.phase, 1.0);
            if (FinitePositive(r.period)) {
                while (p > 0.0) {
                    if (r.phase > 1.0)
                        r.phase -= 1.0;
                    else if (r.counter > r.period - r.edge)
                        r.phase -= r.amplitude / r.edge;
                    else
                        r.phase += 1.0 / r.period;
                    r.counter = r.counter > r.period ? 0.0 : r.counter + 1.0;
                    p -= 1.0 / r.period;
                }
            }
            r.amplitude = range;
            r.offset = minimum;
            break;
        }
        case 4: {
            SquareOscillator& s = square_osc;
            s.rate = rate;
            s.counter = 0.0;
            s.period = static_cast<float>(rate / frequency);
            s.amplitude = range;
            break;
        }
        default: {
            SineOscillator& s = sine_osc;
            s.period = rate / frequency;
            s.increment = 2.0 * kPi / s.period;
            s.sinIncrement = std::sin(s.increment);
            s.cosIncrement = std::cos(s.increment);
            // At an unchanged rate the phasor is left alone, so a new frequency carries on from
            // the present angle without a jump.
            if (rate != s.rate) {
                // A new rate starts the oscillator over, one step past its top.
                s.rate = rate;
                s.nextSine = s.sinIncrement;
                s.nextCosine = s.cosIncrement;
            }
            // Shape 0 needs double the swing because Dsp folds it. With minimum -1 and maximum 0
            // the raw wave runs from -1 to 1, and its negated magnitude from -1 to 0.
            s.amplitude = shape == 1 ? range : 2.0 * range;
            s.offset = minimum;
            break;
        }
    }
}

void lfo::Dsp(float* buffer, int32_t count) {
    switch (shape) {
        case 2:
        case 5: {
            TriangleOscillator& t = triangle_osc;
            for (int32_t i = 0; i < count; ++i) {
                double v = t.amplitude * t.position + t.offset;
                // Brings the value to 0..1, squares it and scales it back: with minimum 1 and
                // range 4, a 3 becomes 0.5, then 0.25, then 2. A zero range would divide by zero,
                // and the value is already the minimum.
                if (shape == 5 && range != 0.0) {
                    const double u = (v - minimum) / range;
                    v = u * u * range + minimum;
                }
                buffer[i] = static_cast<float>(v);
                TriangleStep();
            }
            break;
        }
        case 3: {
            RampOscillator& r = ramp_osc;
            for (int32_t i = 0; i < count; ++i) {
                buffer[i] = static_cast<float>(r.phase * r.amplitude + r.offset);
                r.phase -= r.increment;
                // The wrap adds 1 and keeps the remainder, so the period need not be a whole
                // number of samples.
                if (r.phase < 0.0) r.phase += 1.0;
            }
            break;
        }
        case 4: {
            SquareOscillator& s = square_osc;
            const double half = s.period / 2.0;
            for (int32_t i = 0; i < count; ++i) {
                // The high level is 1.0 and the low level 1 - amplitude, so a range of 0.6 swings
                // between 1.0 and 0.4. With a period of 4410 the fall takes up the samples from
                // 1764 to 2204, the last 441 of the first half.
                if (s.counter < half - s.edge)
                    s.value = 1.0;
                else if (s.counter < half)
                    s.value = std::max(s.value - s.amplitude / s.edge, 1.0 - s.amplitude);
                else if (s.counter < s.period - s.edge)
                    s.value = 1.0 - s.amplitude;
                else
                    s.value = std::min(s.value + s.amplitude / s.edge, 1.0);  // the edges stop at the span's ends
                buffer[i] = static_cast<float>(s.value);
                s.counter = s.counter > s.period ? 0.0 : s.counter + 1.0;
            }
            break;
        }
        default: {
            SineOscillator& s = sine_osc;
            for (int32_t i = 0; i < count; ++i) {
                s.sine = s.nextSine;
                s.cosine = s.nextCosine;
                double v = static_cast<float>(s.cosine * 0.5 + 0.5) * s.amplitude + s.offset;
                if (shape == 0) v = -std::fabs(v);
                buffer[i] = static_cast<float>(v);
                if (s.cosine > 1.0 || s.cosine < -1.0) {
                    // Rounding has carried the phasor off the circle: back onto it from the count.
                    const double angle = s.increment * s.counter;
                    s.cosine = std::cos(angle);
                    s.sine = std::sin(angle);
                }
                ++s.counter;
                // Turns the phasor by one increment with the angle-sum formulas, which saves a
                // sine and cosine call per sample. Both lines need the old pair, so the results go
                // into separate next values.
                s.nextCosine = s.cosine * s.cosIncrement - s.sine * s.sinIncrement;
                s.nextSine = s.sine * s.cosIncrement + s.cosine * s.sinIncrement;
            }
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// lfo_user

lfo_user::lfo_user() : lfo_buffer(std::make_unique<float[]>(kChunkSamples)) {}

void lfo_user::ProcessSamples(float* buffer, int32_t count) {
    if (!HasSpec()) return;
    TakePendingSpec();
    if (!buffer) return;
    while (count > 0) {
        // chunk_size must stay between 1 and kChunkSamples: lfo_buffer holds no more than that,
        // and zero would keep the loop from ending.
        const int32_t c = std::min(chunk_size, count);
        oscillator.ProcessSamples(lfo_buffer.get(), c);
        Dsp(buffer, c);
        buffer += c;
        count -= c;
    }
}

void lfo_user::ProcessFrames(float* buffer, int32_t count) {
    if (!HasSpec()) return;
    TakePendingSpec();
    if (!buffer) return;
    int32_t frames = count / 2;
    while (frames > 0) {
        const int32_t c = std::min(chunk_size, frames);
        oscillator.ProcessSamples(lfo_buffer.get(), c);
        // Dsp gets two floats per LFO value here, so float i belongs to lfo_buffer[i / 2]. A count
        // of 9 gives 4 frames, and the ninth float stays untouched.
        Dsp(buffer, 2 * c);
        buffer += 2 * c;
        frames -= c;
    }
}

void lfo_user::Retrigger(bool on) {
    // Repeated calls with on set don't restart the sweep; a call with it off has to come between.
    if (on && !retriggered) oscillator.Retrigger(true);
    retriggered = on;
}
