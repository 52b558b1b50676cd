#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps the editor window's view from offering a text input context while
    no text field has the keyboard focus, so that the system's text services
    are not loaded for a window that only has knobs. Only macOS windows have
    such a context; elsewhere nothing is replaced. */
namespace z5mwmac
{

/** Replaces, once per process, the input-context method of the class of the
    view that hosts `editor`. Returns true when the replacement is in place,
    false when the window has no native view yet or the platform has no such
    mechanism (so the caller can try again on a later tick). */
bool removeInputContext (juce::Component& editor);

namespace detail
{
    /** The view class's own implementation, kept when it was replaced;
        null until then (and always null where nothing is replaced). */
    void* originalInputContext() noexcept;

    /** The replacement: the view's own context while a text editor has the
        keyboard focus, else none. */
    void* noInputContext (void* self, void* selector);
} // namespace detail

} // namespace z5mwmac
