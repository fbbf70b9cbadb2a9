#include <X11/Xlib.h>

namespace zor::test
{
// JUCE installs an X error handler only in its own applications; in a plug-in
// the host supplies one, else Xlib's default ends the process on the first
// error. On a bare X server JUCE's window set-up makes harmless ones (it names
// atoms that only a window manager would have created), as any DAW sees.
void tolerateXErrors()
{
    static const bool installed = []
    {
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        return true;
    }();
    (void) installed;
}
} // namespace zor::test
