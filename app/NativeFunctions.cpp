/*
 * Builds the table of named handlers that the page can call. The engine handlers work through one
 * shared set of hooks, while "ktr_call" hands its arguments and completion to the router. That
 * handler keeps a plain reference, so the router must outlive the returned table.
 */
#include "app/NativeFunctions.h"

#include "app/CommandRouter.h"

namespace ktr
{
std::vector<NativeFunction> makeNativeFunctions (CommandRouter& router, NativeHooks hooks)
{
    // Handlers get copied as std::function objects; shared ownership keeps the hooks alive for as
    // long as one copy that uses them exists.
    auto shared = std::make_shared<NativeHooks> (std::move (hooks));

    return {
        { "ktr_log", [] (const juce::Array<juce::var>& args, Completion done)
          {
              if (! args.isEmpty())
                  juce::Logger::writeToLog (args.getReference (0).toString());

              done (true);
          } },

        { "ktr_ping", [] (const juce::Array<juce::var>& args, Completion done)
          {
              done ("pong: " + (args.isEmpty() ? juce::String() : args.getReference (0).toString()));
          } },

        { "ktr_arm", [shared] (const juce::Array<juce::var>&, Completion done)
          {
              if (shared->armStudio)
                  shared->armStudio();

              if (shared->onArmed)
                  shared->onArmed();

              done (true);
          } },

        { "ktr_noteOn", [shared] (const juce::Array<juce::var>& args, Completion done)
          {
              // With fewer than two arguments no note is played, yet the call is still answered.
              // The velocity passes through double because juce::var has no conversion to float.
              if (shared->noteOn && args.size() >= 2)
                  shared->noteOn (static_cast<int> (args.getReference (0)),
                                  static_cast<float> (static_cast<double> (args.getReference (1))));

              done (true);
          } },

        { "ktr_call", [&router] (const juce::Array<juce::var>& args, Completion done)
          {
              router.route (args, std::move (done));
          } },

        { "ktr_noteOff", [shared] (const juce::Array<juce::var>& args, Completion done)
          {
              if (shared->noteOff && ! args.isEmpty())
                  shared->noteOff (static_cast<int> (args.getReference (0)));

              done (true);
          } },
    };
}
} // namespace ktr
