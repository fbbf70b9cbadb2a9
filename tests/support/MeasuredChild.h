#pragma once

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A command run to its end as a child, with what the kernel counted for that
// child alone (wait4): its CPU time and its peak resident memory.
namespace zor::test
{
struct MeasuredRun
{
    int exitCode = -1; // -1: it did not start, or did not exit on its own
    std::string output; // its stdout; its stderr stays ours
    double cpuSeconds = 0.0; // user and system
    double peakMb = 0.0;
};

// fork, not posix_spawn: a vforked child takes over this process's peak
// memory as its own at exec, a forked one only what this process holds now.
// A child's peak therefore never reads below about this process's resident
// size (residentMb).
inline MeasuredRun runMeasured (const std::vector<std::string>& args)
{
    MeasuredRun run;
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    int fds[2];
    if (args.empty() || ::pipe2 (fds, O_CLOEXEC) != 0)
        return run;
    const auto pid = ::fork();
    if (pid == 0)
    {
        // Only async-signal-safe calls until exec: the parent has other threads.
        const auto nothing = ::open ("/dev/null", O_RDONLY);
        if (nothing < 0 || ::dup2 (nothing, STDIN_FILENO) < 0 || ::dup2 (fds[1], STDOUT_FILENO) < 0)
            ::_exit (127);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    ::close (fds[1]);
    if (pid < 0)
    {
        ::close (fds[0]);
        return run;
    }
    char buffer[4096];
    for (;;)
    {
        const auto n = ::read (fds[0], buffer, sizeof buffer);
        if (n > 0)
            run.output.append (buffer, static_cast<size_t> (n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close (fds[0]);

    int status = 0;
    rusage usage {};
    while (::wait4 (pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            return run;
    if (WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    const auto seconds = [] (const timeval& t)
    { return static_cast<double> (t.tv_sec) + 1e-6 * static_cast<double> (t.tv_usec); };
    run.cpuSeconds = seconds (usage.ru_utime) + seconds (usage.ru_stime);
    run.peakMb = static_cast<double> (usage.ru_maxrss) / 1024.0; // reported in KiB
    return run;
}

// This process's resident size now, in MB: the floor under a child's peak.
inline double residentMb()
{
    long pages = 0, resident = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return static_cast<double> (resident) * static_cast<double> (::sysconf (_SC_PAGESIZE)) / (1024.0 * 1024.0);
}
} // namespace zor::test
