// A PSMP bastion stand-in for tests, on libssh's server API. Listens on 127.0.0.1 (a free port,
// printed as "PORT <n>" on standard output), accepts keyboard-interactive authentication only,
// asks one request per entry of --prompts with that many prompts, accepts only the user names of
// --accept-file with every answer equal to the password, and then runs each exec request with
// bash -c, relaying standard output and standard error, and the exit status unless
// --exit-status is "none" (some real bastions relay none). Every event goes to --record.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Config {
    std::string hostkey, password, record;
    std::vector<std::string> accept;
    // One entry per request. parse refuses an empty list, because authenticate reads the first
    // entry without checking.
    std::vector<int> prompts{1};
    int port = 0;
    bool relay_exit_status = true;
};

// A file that cannot be opened gives an empty string. Nothing is trimmed, so a newline at the end
// of the password file is part of the password.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Each line is one write to a file opened for appending, since several connection processes share
// the record and must not overwrite each other's lines.
void record(const Config& c, const std::string& line) {
    const int fd = ::open(c.record.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    const std::string l = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, l.data(), l.size());
    ::close(fd);
}

bool accepted(const Config& c, const std::string& user) {
    for (const auto& a : c.accept)
        if (a == user)
            return true;
    return false;
}

void send_request(ssh_message msg, int prompts) {
    std::vector<const char*> texts(prompts, "Password: ");
    std::vector<char> echo(prompts, 0);
    ssh_message_auth_interactive_request(msg, "PSMP", "", prompts, texts.data(), echo.data());
}

// Goes on until an attempt succeeds (true) or no further message comes (false). The verdict waits
// for the last round: a wrong answer only clears good, and the user name is checked only then, so
// the client is still sent the remaining requests. With --prompts 1,2 the first response must hold
// one answer and the second two, each equal to the password.
bool authenticate(ssh_session s, const Config& c) {
    std::string user;
    size_t round = 0;
    bool good = true;
    for (;;) {
        ssh_message msg = ssh_message_get(s);
        if (!msg)
            return false;
        const bool kbdint = ssh_message_type(msg) == SSH_REQUEST_AUTH &&
                            ssh_message_subtype(msg) == SSH_AUTH_METHOD_INTERACTIVE;
        if (kbdint && !ssh_message_auth_kbdint_is_response(msg)) {
            const char* u = ssh_message_auth_user(msg);
            user = u ? u : "";
            record(c, "auth " + user);
            // A new request restarts the attempt, so failures of an earlier one do not count
            // against it.
            round = 0;
            good = true;
            send_request(msg, c.prompts[0]);
        } else if (kbdint) {
            const int n = ssh_userauth_kbdint_getnanswers(s);
            bool ok = n == c.prompts[round];
            for (int i = 0; ok && i < n; ++i) {
                const char* a = ssh_userauth_kbdint_getanswer(s, i);
                ok = a && c.password == a;
            }
            good = good && ok;
            record(c, "answers " + std::to_string(n) + (ok ? " ok" : " bad"));
            if (++round < c.prompts.size()) {
                send_request(msg, c.prompts[round]);
            } else if (good && accepted(c, user)) {
                record(c, "accepted " + user);
                ssh_message_auth_reply_success(msg, 0);
                // Freed here because the return skips the free at the end of the loop.
                ssh_message_free(msg);
                return true;
            } else {
                record(c, "rejected " + user);
                ssh_message_reply_default(msg);
            }
        } else {
            // For an authentication request of another kind, the default reply then names
            // keyboard-interactive as the only method to go on with.
            ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_INTERACTIVE);
            ssh_message_reply_default(msg);
        }
        ssh_message_free(msg);
    }
}

void run_exec(ssh_channel ch, const std::string& cmd, bool relay_exit_status) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        // A command that reads standard input gets end of file at once instead of waiting.
        const int null_fd = ::open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        // The managed servers' accounts log in to bash, whatever this machine's /bin/sh is.
        execl("/bin/bash", "bash", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        // Reached only when bash could not be started; _exit does not run the exit handlers or
        // flush the buffers copied from the parent.
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The write ends are closed in this process by now; otherwise the reads below would never see
    // end of file.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    bool writable = true;
    char buf[16384];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up leads to a read too: bytes may still be in the pipe, and only a read of 0
            // shows that it is drained.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll skips a negative descriptor, so the other stream goes on alone.
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            // After a failed write the output is still read and thrown away, so the command does
            // not block on a full pipe and can be waited for.
            if (writable) {
                const int w =
                    i == 0 ? ssh_channel_write(ch, buf, n) : ssh_channel_write_stderr(ch, buf, n);
                writable = w != SSH_ERROR;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (writable) {
        // The status goes out before end of file and close, while the channel is still open; a
        // command killed by a signal is reported as 255.
        if (relay_exit_status)
            ssh_channel_request_send_exit_status(ch, WIFEXITED(status) ? WEXITSTATUS(status) : 255);
        ssh_channel_send_eof(ch);
    }
    ssh_channel_close(ch);
}

void serve(ssh_session s, const Config& c) {
    if (ssh_handle_key_exchange(s) != SSH_OK)
        return;
    ssh_set_auth_methods(s, SSH_AUTH_METHOD_INTERACTIVE);
    if (!authenticate(s, c))
        return;
    // Requests are handled one at a time: run_exec returns only once it is done with its command.
    for (;;) {
        ssh_message msg = ssh_message_get(s);
        if (!msg)
            return;
        if (ssh_message_type(msg) == SSH_REQUEST_CHANNEL_OPEN &&
            ssh_message_subtype(msg) == SSH_CHANNEL_SESSION) {
            ssh_message_channel_request_open_reply_accept(msg);
        } else if (ssh_message_type(msg) == SSH_REQUEST_CHANNEL &&
                   ssh_message_subtype(msg) == SSH_CHANNEL_REQUEST_EXEC) {
            ssh_channel ch = ssh_message_channel_request_channel(msg);
            const std::string cmd = ssh_message_channel_request_command(msg);
            record(c, "exec " + cmd);
            // Sent before the command runs, so that the client has its reply before the first
            // output.
            ssh_message_channel_request_reply_success(msg);
            run_exec(ch, cmd, c.relay_exit_status);
        } else {
            ssh_message_reply_default(msg);
        }
        ssh_message_free(msg);
    }
}

// Options come in pairs of name and value, and an unknown name makes the whole call fail. Host
// key, record file and at least one prompt count are required.
bool parse(int argc, char** argv, Config& c) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--hostkey") {
            c.hostkey = v;
        } else if (k == "--password-file") {
            c.password = slurp(v);
        } else if (k == "--record") {
            c.record = v;
        } else if (k == "--exit-status") {
            c.relay_exit_status = v != "none";
        } else if (k == "--port") {
            c.port = std::atoi(v.c_str());
        } else if (k == "--accept-file") {
            std::istringstream in(slurp(v));
            for (std::string line; std::getline(in, line);)
                if (!line.empty())
                    c.accept.push_back(line);
        } else if (k == "--prompts") {
            c.prompts.clear();
            std::istringstream in(v);
            for (std::string n; std::getline(in, n, ',');)
                c.prompts.push_back(std::atoi(n.c_str()));
        } else {
            return false;
        }
    }
    return !c.hostkey.empty() && !c.record.empty() && !c.prompts.empty();
}

} // namespace

int main(int argc, char** argv) {
    Config c;
    if (!parse(argc, argv, c)) {
        std::fprintf(stderr,
                     "usage: %s --hostkey F --password-file F --accept-file F "
                     "--prompts N[,N...] --record F [--port N] [--exit-status none]\n",
                     argv[0]);
        return 2;
    }
    std::signal(SIGCHLD, SIG_IGN); // connection processes reap themselves
    // A write to a client that has gone then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    ssh_init();
    ssh_bind b = ssh_bind_new();
    ssh_bind_options_set(b, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    ssh_bind_options_set(b, SSH_BIND_OPTIONS_BINDPORT, &c.port);
    ssh_bind_options_set(b, SSH_BIND_OPTIONS_HOSTKEY, c.hostkey.c_str());
    if (ssh_bind_listen(b) != SSH_OK) {
        std::fprintf(stderr, "listen: %s\n", ssh_get_error(b));
        return 1;
    }
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // With port 0 the system picks the number while binding, so it has to be asked of the socket.
    getsockname(ssh_bind_get_fd(b), reinterpret_cast<sockaddr*>(&a), &len);
    std::printf("PORT %d\n", ntohs(a.sin_port));
    // Standard output is fully buffered when it is a pipe, so without the flush a reader would go
    // on waiting for the port.
    std::fflush(stdout);
    for (;;) {
        ssh_session s = ssh_new();
        if (ssh_bind_accept(b, s) != SSH_OK) {
            ssh_free(s);
            continue;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            std::signal(SIGCHLD, SIG_DFL); // this process waits for its commands
            ssh_bind_free(b);
            serve(s, c);
            ssh_disconnect(s);
            ssh_free(s);
            _exit(0);
        }
        // This closes only the parent's copy; the child goes on with its own, and the loop is free
        // for the next client.
        ssh_free(s);
    }
}
