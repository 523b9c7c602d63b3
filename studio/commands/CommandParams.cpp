#include "studio/commands/CommandParams.h"

namespace ktr
{
namespace
{
bool hasIndex (const CommandParams& params, int index) { return index >= 0 && index < params.size(); }
} // namespace

int intParam (const CommandParams& params, int index, int defaultValue)
{
    return hasIndex (params, index) ? static_cast<int> (params.getReference (index)) : defaultValue;
}

float floatParam (const CommandParams& params, int index, float defaultValue)
{
    return hasIndex (params, index) ? static_cast<float> (static_cast<double> (params.getReference (index)))
                                    : defaultValue;
}

double doubleParam (const CommandParams& params, int index, double defaultValue)
{
    return hasIndex (params, index) ? static_cast<double> (params.getReference (index)) : defaultValue;
}

bool boolParam (const CommandParams& params, int index, bool defaultValue)
{
    return hasIndex (params, index) ? static_cast<bool> (params.getReference (index)) : defaultValue;
}

juce::String stringParam (const CommandParams& params, int index)
{
    return hasIndex (params, index) ? params.getReference (index).toString() : juce::String();
}
} // namespace ktr
