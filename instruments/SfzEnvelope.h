#pragma once

#include <juce_core/juce_core.h>

#include <limits>

namespace ktr
{
/** The amplitude envelope of a sampler voice: attack, hold, decay, sustain and release.

    Without a hold it computes exactly what juce::ADSR computes (the same float steps, the same
    stage changes), so voices sound as they did on the framework's envelope. The hold keeps the
    level at 1.0 for its time once the attack has reached the top, before the decay starts.
    A note started while the envelope still sounds rises from the level it had (no jump to 0).

    Threads: owned by one voice; every call comes from that voice's caller. Nothing allocates.
*/
class SfzEnvelope
{
public:
    struct Parameters
    {
        float attack = 0.0f, hold = 0.0f, decay = 0.0f, sustain = 1.0f, release = 0.0f; // seconds; sustain 0..1
    };

    void setSampleRate (double newRate) noexcept { sampleRate = newRate > 0.0 ? newRate : 44100.0; }

    void setParameters (const Parameters& newParameters) noexcept
    {
        parameters = newParameters;
        attackRate = rateFor (1.0f, parameters.attack);
        decayRate = rateFor (1.0f - parameters.sustain, parameters.decay);
        releaseRate = rateFor (parameters.sustain, parameters.release);

        const auto holdSamples = parameters.hold > 0.0f ? (double) parameters.hold * sampleRate : 0.0;
        holdLength = (int) juce::jmin ((double) std::numeric_limits<int>::max(), std::round (holdSamples));

        if ((state == State::attack && attackRate <= 0.0f)
            || (state == State::decay && (decayRate <= 0.0f || level <= parameters.sustain))
            || (state == State::release && releaseRate <= 0.0f))
            goToNextState();
    }

    void noteOn() noexcept
    {
        if (attackRate > 0.0f)
        {
            state = State::attack;
        }
        else if (holdLength > 0)
        {
            level = 1.0f;
            startHold();
        }
        else if (decayRate > 0.0f)
        {
            level = 1.0f;
            state = State::decay;
        }
        else
        {
            level = parameters.sustain;
            state = State::sustain;
        }
    }

    /** Enters the release, over the release time (at once when it is 0). */
    void noteOff() noexcept { releaseWithin (parameters.release); }

    /** Enters a release that falls from the present level to silence in the given time. */
    void releaseWithin (float seconds) noexcept
    {
        if (state == State::idle)
            return;

        if (seconds > 0.0f)
        {
            releaseRate = (float) (level / (seconds * sampleRate));
            state = State::release;
        }
        else
        {
            reset();
        }
    }

    void reset() noexcept
    {
        level = 0.0f;
        state = State::idle;
    }

    bool isActive() const noexcept { return state != State::idle; }

    /** In its sustain stage, where every sample is the sustain level until a note-off: callers
        may then take the level once for a run of samples instead of calling getNextSample. */
    bool isSustaining() const noexcept { return state == State::sustain; }
    float getSustainLevel() const noexcept { return parameters.sustain; }

    float getNextSample() noexcept
    {
        switch (state)
        {
            case State::idle:
                return 0.0f;

            case State::attack:
                level += attackRate;

                if (level >= 1.0f)
                {
                    level = 1.0f;

                    if (holdLength > 0)
                        startHold();
                    else
                        goToNextState();
                }

                break;

            case State::hold:
                if (--holdLeft <= 0)
                    state = decayRate > 0.0f ? State::decay : State::sustain;

                break;

            case State::decay:
                level -= decayRate;

                if (level <= parameters.sustain)
                {
                    level = parameters.sustain;
                    goToNextState();
                }

                break;

            case State::sustain:
                level = parameters.sustain;
                break;

            case State::release:
                level -= releaseRate;

                if (level <= 0.0f)
                    goToNextState();

                break;
        }

        return level;
    }

private:
    enum class State { idle, attack, hold, decay, sustain, release };

    float rateFor (float distance, float seconds) const noexcept
    {
        return seconds > 0.0f ? (float) (distance / (seconds * sampleRate)) : -1.0f;
    }

    void startHold() noexcept
    {
        holdLeft = holdLength;
        state = State::hold;
    }

    void goToNextState() noexcept
    {
        if (state == State::attack || state == State::hold)
            state = decayRate > 0.0f ? State::decay : State::sustain;
        else if (state == State::decay)
            state = State::sustain;
        else if (state == State::release)
            reset();
    }

    Parameters parameters;
    double sampleRate = 44100.0;
    float level = 0.0f, attackRate = -1.0f, decayRate = -1.0f, releaseRate = -1.0f;
    int holdLength = 0, holdLeft = 0;
    State state = State::idle;
};
} // namespace ktr
