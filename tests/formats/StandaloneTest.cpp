#include "PluginProcessor.h"
#include "support/EditorSupport.h"
#include "support/ProcessorFixture.h"
#include "ui/Theme.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using namespace zor::test;

// A program started in a process group of its own, so that anything it leaves
// running can be found, and ended, by the group.
class Child
{
public:
    Child (const std::vector<std::string>& args, const std::vector<std::string>& overrides, const juce::File& log,
           int passedFd = -1)
    {
        std::vector<std::string> env = overrides;
        for (auto** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto name = entry.substr (0, entry.find ('=') + 1);
            if (std::none_of (overrides.begin(), overrides.end(),
                              [&] (const auto& o) { return o.rfind (name, 0) == 0; }))
                env.push_back (entry);
        }
        std::vector<char*> argv, envp;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        for (const auto& e : env)
            envp.push_back (const_cast<char*> (e.c_str()));
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                          0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        if (passedFd >= 0)
            posix_spawn_file_actions_adddup2 (&actions, passedFd, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup (&attributes, 0);
        if (posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
    }

    Child (const Child&) = delete;
    Child& operator= (const Child&) = delete;

    ~Child()
    {
        if (pid > 0 && (! exitStatus || groupAlive()))
            killpg (pid, SIGKILL);
        if (pid > 0 && ! exitStatus)
            waitpid (pid, nullptr, 0);
    }

    // The exit status once it has ended, or nothing if it is still running after `milliseconds`.
    std::optional<int> waitForExit (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
        while (! exitStatus && juce::Time::getMillisecondCounter() < end)
        {
            int status = 0;
            if (waitpid (pid, &status, WNOHANG) == pid)
                exitStatus = status;
            else
                juce::Thread::sleep (10);
        }
        return exitStatus;
    }

    // Whether any process of its group is left, the child itself or anything it started.
    bool groupAlive() const { return killpg (pid, 0) == 0 || errno != ESRCH; }

    pid_t pid = -1;
    std::optional<int> exitStatus;
};

// An X server of the test's own: no window of another test can cover the one
// photographed, and nothing of the application outlives it.
struct PrivateDisplay
{
    PrivateDisplay()
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;
        server = std::make_unique<Child> (
            std::vector<std::string> { "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp" },
            std::vector<std::string> {}, artefact ("standalone-xvfb.log"), fds[1]);
        close (fds[1]);
        pollfd ready { fds[0], POLLIN, 0 };
        char number[16] {};
        if (poll (&ready, 1, 20000) == 1 && read (fds[0], number, sizeof number - 1) > 0)
            name = ":" + juce::String (number).trim();
        close (fds[0]);
        if (name.isNotEmpty())
            display = XOpenDisplay (name.toRawUTF8());
        // JUCE looks these up without creating them: on a desktop the window
        // manager has, and a bare server has none until someone makes them.
        if (display != nullptr)
            for (const auto* wmAtom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE" })
                atom (wmAtom);
    }

    ~PrivateDisplay()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Atom atom (const char* atomName) const { return XInternAtom (display, atomName, False); }

    // The mapped top-level window the process put up, or 0 after `milliseconds`.
    Window windowOf (pid_t pid, int milliseconds) const
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
        while (juce::Time::getMillisecondCounter() < end)
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            Window found = 0;
            if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
            {
                for (unsigned i = 0; i < count && found == 0; ++i)
                {
                    XWindowAttributes attributes {};
                    if (XGetWindowAttributes (display, children[i], &attributes) == 0
                        || attributes.map_state != IsViewable)
                        continue;
                    Atom type = 0;
                    int format = 0;
                    unsigned long items = 0, after = 0;
                    unsigned char* data = nullptr;
                    if (XGetWindowProperty (display, children[i], atom ("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type,
                                            &format, &items, &after, &data)
                            == Success
                        && data != nullptr)
                    {
                        if (items == 1 && static_cast<pid_t> (*reinterpret_cast<unsigned long*> (data)) == pid)
                            found = children[i];
                        XFree (data);
                    }
                }
                if (children != nullptr)
                    XFree (children);
            }
            if (found != 0)
                return found;
            juce::Thread::sleep (50);
        }
        return 0;
    }

    juce::Image screenshot (Window window) const
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, window, &attributes);
        auto* x = XGetImage (display, window, 0, 0, static_cast<unsigned> (attributes.width),
                             static_cast<unsigned> (attributes.height), AllPlanes, ZPixmap);
        if (x == nullptr)
            return {};
        juce::Image image (juce::Image::ARGB, attributes.width, attributes.height, false);
        const auto channel = [] (unsigned long pixel, unsigned long mask)
        {
            const auto shift = __builtin_ctzl (mask);
            return static_cast<juce::uint8> ((pixel & mask) >> shift);
        };
        for (int py = 0; py < attributes.height; ++py)
            for (int px = 0; px < attributes.width; ++px)
            {
                const auto pixel = XGetPixel (x, px, py);
                image.setPixelAt (px, py,
                                  juce::Colour (channel (pixel, x->red_mask), channel (pixel, x->green_mask),
                                                channel (pixel, x->blue_mask)));
            }
        XDestroyImage (x);
        return image;
    }

    // What a window manager sends when the user clicks the window's close button.
    void askToClose (Window window) const
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom ("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long> (atom ("WM_DELETE_WINDOW"));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    }

    std::unique_ptr<Child> server;
    juce::String name;
    Display* display = nullptr;
};

// Where the editor lies in a screenshot of the window around it: the offset at
// which the most pixels agree with the editor drawn in process.
struct Placement
{
    juce::Point<int> offset;
    double agreeing = 0.0; // the fraction of the editor's pixels within 2 of the reference
};

Placement placeEditor (const juce::Image& screen, const juce::Image& reference)
{
    const auto agreeing = [&] (juce::Point<int> at, int step)
    {
        int same = 0, total = 0;
        for (int y = 0; y < reference.getHeight(); y += step)
            for (int x = 0; x < reference.getWidth(); x += step, ++total)
                same += colourDistance (screen.getPixelAt (at.x + x, at.y + y), reference.getPixelAt (x, y)) <= 2;
        return static_cast<double> (same) / total;
    };
    Placement best;
    for (int y = 0; y + reference.getHeight() <= screen.getHeight(); ++y)
        for (int x = 0; x + reference.getWidth() <= screen.getWidth(); ++x)
            if (const auto coarse = agreeing ({ x, y }, 7); coarse > best.agreeing)
                best = { { x, y }, coarse };
    best.agreeing = agreeing (best.offset, 1);
    return best;
}

const juce::String settingsName ("ZOR VESKA.settings");

// A home folder of the test's own, so that the user's settings stay untouched.
struct TemporaryHome
{
    TemporaryHome() { folder.createDirectory(); }
    ~TemporaryHome() { folder.deleteRecursively(); }
    const juce::File folder { juce::File::createTempFile ("home") };
    const juce::File settings { folder.getChildFile (".config").getChildFile (settingsName) };
};

// Starts the application with HOME at `home` on a display of its own, photographs
// its window, then closes it as a user does. The picture's editor part is returned.
struct AppRun
{
    AppRun (const juce::File& home, const juce::String& name)
    {
        if (display.display == nullptr)
            return;
        Child app ({ ZOR_TEST_STANDALONE },
                   { ("HOME=" + home.getFullPathName()).toStdString(), ("DISPLAY=" + display.name).toStdString() },
                   artefact (name + ".log"));
        if (app.pid <= 0)
            return;
        const auto window = display.windowOf (app.pid, 30000);
        if (window == 0)
            return;
        shown = true;
        juce::Thread::sleep (1500); // laid out and painted
        screen = display.screenshot (window);
        display.askToClose (window);
        exitStatus = app.waitForExit (20000);
        // libjack's attempt to start a JACK server forks a process that is no
        // child of the application's to wait for: it may still be on its way out.
        for (const auto end = juce::Time::getMillisecondCounter() + 5000;
             (leftRunning = app.groupAlive()) && juce::Time::getMillisecondCounter() < end;)
            juce::Thread::sleep (20);
    }

    PrivateDisplay display;
    bool shown = false;
    juce::Image screen;
    std::optional<int> exitStatus;
    bool leftRunning = true;
};

::testing::AssertionResult quitCleanly (const AppRun& run)
{
    if (! run.exitStatus)
        return ::testing::AssertionFailure() << "still running 20 s after its window was asked to close";
    if (! WIFEXITED (*run.exitStatus))
        return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG (*run.exitStatus);
    if (WEXITSTATUS (*run.exitStatus) != 0)
        return ::testing::AssertionFailure() << "exit code " << WEXITSTATUS (*run.exitStatus);
    if (run.leftRunning)
        return ::testing::AssertionFailure() << "a process of its group is still running";
    return ::testing::AssertionSuccess();
}

TEST (Standalone, ShowsTheEditorAndQuitsWhenItsWindowIsClosed)
{
    const TemporaryHome home;
    const AppRun run (home.folder, "standalone-window");
    ASSERT_NE (run.display.display, nullptr) << "Xvfb did not start: see standalone-xvfb.log";
    ASSERT_TRUE (run.shown) << "no window within 30 s: see standalone-window.log";
    savePng (run.screen, "standalone-window.png");
    EXPECT_TRUE (quitCleanly (run));

    // The window holds the 800 x 520 editor, drawn as in a host.
    LiveEditor reference;
    const auto expected = reference.render();
    ASSERT_GE (run.screen.getWidth(), 800);
    ASSERT_GE (run.screen.getHeight(), 520);
    const auto placed = placeEditor (run.screen, expected);
    EXPECT_GE (placed.agreeing, 0.995) << "editor at " << placed.offset.toString();
    const auto editor = run.screen.getClippedImage ({ placed.offset.x, placed.offset.y, 800, 520 });
    const auto& theme = zor::ui::mutableTheme();
    EXPECT_TRUE (pixelIs (editor, 2, 2, theme.background));
    EXPECT_TRUE (pixelIs (editor, 797, 517, theme.background));
    EXPECT_TRUE (pixelIs (editor, 24, 438, theme.panel)) << "readout panel";
    EXPECT_TRUE (textDrawn (editor, { 20, 28, 360, 30 }, "VESKA", zor::ui::sansFont (22.0f, true), theme.text,
                            theme.background));

    // Closing saved the plug-in's state where the next run looks for it.
    juce::PropertiesFile::Options options;
    const juce::PropertiesFile settings (home.settings, options);
    juce::MemoryBlock state;
    EXPECT_TRUE (state.fromBase64Encoding (settings.getValue ("filterState"))) << settings.getFile().getFullPathName();
    EXPECT_TRUE (juce::ValueTree::readFromData (state.getData(), state.getSize()).hasType ("PARAMETERS"));
}

// The state a run closes with comes back in the next: shown in the editor, and
// saved again on the way out.
TEST (Standalone, SettingsRememberedBetweenRuns)
{
    const TemporaryHome home;
    ASSERT_TRUE (home.settings.getParentDirectory().createDirectory().wasOk());

    LiveEditor reference;
    const auto defaults = reference.render();
    setParam (reference.processor, "target", 3);
    setParam (reference.processor, "tone", 2);
    setParam (reference.processor, "intensity", 40.0f);
    setParam (reference.processor, "limiter", 1);
    setLearned (reference.processor, 4.8f, -2.5f);
    juce::MemoryBlock chunk;
    reference.processor.getStateInformation (chunk);
    const auto expected = reference.render();
    {
        juce::PropertiesFile::Options options;
        juce::PropertiesFile settings (home.settings, options);
        settings.setValue ("filterState", chunk.toBase64Encoding());
        ASSERT_TRUE (settings.save());
    }

    const AppRun run (home.folder, "standalone-restored");
    ASSERT_TRUE (run.shown) << "no window within 30 s: see standalone-restored.log";
    savePng (run.screen, "standalone-restored.png");
    EXPECT_TRUE (quitCleanly (run));
    const auto placed = placeEditor (run.screen, expected);
    EXPECT_GE (placed.agreeing, 0.995) << "editor at " << placed.offset.toString();
    EXPECT_LT (placeEditor (run.screen, defaults).agreeing, placed.agreeing) << "the settings changed the picture";

    juce::PropertiesFile::Options options;
    const juce::PropertiesFile settings (home.settings, options);
    juce::MemoryBlock saved;
    ASSERT_TRUE (saved.fromBase64Encoding (settings.getValue ("filterState")));
    VeskaProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (restored.computedGainDb.load(), 4.8f);
    EXPECT_EQ (restored.computedTiltDb.load(), -2.5f);
    EXPECT_EQ (restored.apvts.getRawParameterValue ("target")->load(), 3.0f);
    EXPECT_EQ (restored.apvts.getRawParameterValue ("limiter")->load(), 1.0f);
}
} // namespace
