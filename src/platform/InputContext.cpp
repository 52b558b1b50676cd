#include "InputContext.h"

// Linux windows have no per-view text input context to switch off: nothing is
// replaced, and the replacement only says what it would answer.

namespace z5mwmac
{

bool removeInputContext (juce::Component&)
{
    return false;
}

namespace detail
{
    void* originalInputContext() noexcept
    {
        return nullptr;
    }

    void* noInputContext (void*, void*)
    {
        // The view's own implementation is never known here, so even with a
        // text editor focused there is no context to hand back.
        return nullptr;
    }
} // namespace detail

} // namespace z5mwmac
