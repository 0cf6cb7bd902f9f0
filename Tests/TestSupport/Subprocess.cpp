/*
 * Runs a program to its end and returns its output and status. Arguments and environment are laid
 * out in memory first; then the child is forked with pipes as its standard streams, while the
 * parent feeds its input and collects both outputs in one poll loop. Reading whichever output is
 * ready keeps a child that fills one from waiting on a parent that reads the other. There is no
 * time limit.
 */
#include "TestSupport/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    int in[2], out[2], err[2];
    // The copies dup2 makes in the child lose the close-on-exec flag, while the original ends
    // close at execve. Otherwise the child would hold the write end of its own input and never see
    // it end.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    // Build argv and the environment before forking: only async-signal-safe calls after fork.
    std::vector<std::string> argvStrings{program.string()};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers reach into argvStrings, which must not change from here on.
    for (auto& a : argvStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> env;
    if (!options.clearEnvironment) {
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            // Splits at the first '=', so a value may hold more of them: A=b=c gives A the value
            // b=c.
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    } else if (const char* path = std::getenv("PATH")) {
        // A cleared environment still keeps PATH, unless the options below change or remove it.
        env["PATH"] = path;
    }
    for (const auto& [name, value] : options.environment) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string workingDirectory = options.workingDirectory ? options.workingDirectory->string() : "";

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(options.standardInputDescriptor >= 0 ? options.standardInputDescriptor : in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    ::signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    const std::string& input = options.standardInput;
    // With nothing to feed, closing the write end now gives a child reading the pipe its end of
    // input; −1 takes the descriptor out of the loop.
    if (input.empty() || options.standardInputDescriptor >= 0) {
        ::close(in[1]);
        in[1] = -1;
    }
    ProcessResult result;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen || in[1] >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
        if (::poll(fds, n, -1) < 0) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in[1]) {
                ssize_t w = ::write(in[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A child may stop reading early: with SIGPIPE ignored the write then fails, which
                // just ends the feeding.
                if (w < 0 || written == input.size()) {
                    ::close(in[1]);
                    in[1] = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
            std::string& sink = fds[i].fd == out[0] ? result.standardOutput : result.standardError;
            if (r > 0) {
                sink.append(buffer, static_cast<size_t>(r));
            } else {
                (fds[i].fd == out[0] ? outOpen : errOpen) = false;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace testsupport
