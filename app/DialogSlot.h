#pragma once

#include <functional>
#include <memory>

namespace ktr
{
/** Holds the one open dialog of a kind. A new request replaces the dialog; the replaced one is
    destroyed and its pending call is answered with its cancelled answer, so every call still
    completes exactly once. Message thread only. */
template <typename Dialog>
class DialogSlot
{
public:
    DialogSlot() = default;
    ~DialogSlot() { replace (nullptr, nullptr); }

    /** Stores a new dialog. cancelPending answers the new dialog's call as cancelled; it is run
        when this dialog is replaced or the slot is destroyed (it must do nothing when the dialog
        has already answered). */
    Dialog* replace (std::unique_ptr<Dialog> newDialog, std::function<void()> cancelPending)
    {
        auto oldDialog = std::move (dialog);
        auto oldCancel = std::move (cancel);
        dialog = std::move (newDialog);
        cancel = std::move (cancelPending);

        oldDialog.reset();

        if (oldCancel)
            oldCancel();

        return dialog.get();
    }

    Dialog* get() const { return dialog.get(); }

private:
    std::unique_ptr<Dialog> dialog;
    std::function<void()> cancel;

    DialogSlot (const DialogSlot&) = delete;
    DialogSlot& operator= (const DialogSlot&) = delete;
};
} // namespace ktr
