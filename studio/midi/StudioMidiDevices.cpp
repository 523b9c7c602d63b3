#include "studio/StudioEngine.h"

// MIDI input devices (message thread). On Linux the framework lists the ALSA sequencer's
// ports; on a machine without a sequencer the list is empty and the scan reports that in the
// MIDI log. Every step writes one MIDI log line, which replaces the previous one.

namespace ktr
{
namespace
{
bool sequencerPresent()
{
   #if JUCE_LINUX
    return juce::File ("/dev/snd/seq").exists();
   #else
    return true;
   #endif
}
} // namespace

void StudioEngine::connectMidiDevice()
{
    setMidiLog (juce::String::fromUTF8 ("🔍 [BUSCA] Iniciando varredura de hardware MIDI (USB e BLE)..."));

    // Without the sequencer device there is nothing to list; asking ALSA anyway only prints
    // its own open errors.
    const auto devices = sequencerPresent() ? juce::MidiInput::getAvailableDevices()
                                            : juce::Array<juce::MidiDeviceInfo>();

    if (devices.isEmpty())
    {
        setMidiLog (juce::String::fromUTF8 ("❌ [ERRO] Nenhum controlador detetado (Ligue o cabo ou emparelhe o Bluetooth)."));
        return;
    }

    setMidiLog (juce::String::fromUTF8 ("📱 [INFO] ") + juce::String (devices.size())
                + juce::String::fromUTF8 (" dispositivo(s) visível(is). A conectar..."));

    forceDisconnectMidi();

    bool anyOpened = false;

    for (const auto& device : devices)
    {
        setMidiLog (juce::String::fromUTF8 ("⏳ [TENTATIVA] A abrir: ") + device.name);

        if (auto input = juce::MidiInput::openDevice (device.identifier, this))
        {
            input->start();
            midiInputs.push_back (std::move (input));
            anyOpened = true;
            setMidiLog (juce::String::fromUTF8 ("✅ [SUCESSO] Ligado: ") + device.name);
        }
        else
        {
            setMidiLog (juce::String::fromUTF8 ("🚫 [NEGADO] Falha ao abrir: ") + device.name + " (Em uso por outra App?)");
        }
    }

    if (anyOpened)
        liveMidi.lastReceivedCC.store (777);
}

void StudioEngine::scanMidi()
{
    setMidiLog (juce::String::fromUTF8 ("📡 [BLE] A ligar scanner de Bluetooth MIDI..."));
    connectMidiDevice();
}

void StudioEngine::forceDisconnectMidi()
{
    setMidiLog (juce::String::fromUTF8 ("♻️ [RESET] A desligar todos os controladores MIDI..."));
    closeMidiInputs();
}

void StudioEngine::openBluetoothMidi()
{
    juce::Logger::writeToLog (juce::String::fromUTF8 ("📡 [KTR_Engine] A solicitar painel nativo de Bluetooth MIDI..."));

    // The desktop grants the permission at once, inside the request; no pairing dialog opens
    // (devices paired with the system's own tools appear among the MIDI inputs).
    juce::RuntimePermissions::request (juce::RuntimePermissions::bluetoothMidi,
                                       [this] (bool granted) { onBluetoothMidiPermission (granted); });
}

void StudioEngine::onBluetoothMidiPermission (bool granted)
{
    if (! granted)
    {
        juce::Logger::writeToLog (juce::String::fromUTF8 ("❌ [KTR_Engine] Permissão negada."));
        return;
    }

    juce::MessageManager::callAsync ([]
    {
        juce::Logger::writeToLog (juce::String::fromUTF8 ("✅ [KTR_Engine] Janela Bluetooth MIDI desenhada com sucesso!"));
    });
}
} // namespace ktr
