// libFuzzer target for the collector's answers as the Splunk client reads them. A collector on
// loopback reads the client's POST whole, sends the input back as its answer, status line, headers
// and body as they stand, and closes the connection. Besides never crashing and each attempt
// ending (within libFuzzer's -timeout):
// - an answer whose first line is a well-formed final status line is reported with its status;
// - an answer with no status line at all is reported with none.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/notify/splunk.h"

namespace {

int listener = -1;
int port = 0;

void check(bool condition) {
    if (!condition)
        abort();
}

bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
}

// One connection: the request read to the end of its body, then the answer, then the close.
void collect_once(const std::string& answer) {
    if (!wait_readable(listener))
        return;
    const int c = ::accept(listener, nullptr, nullptr);
    if (c < 0)
        return;
    std::string request;
    size_t need = std::string::npos;
    char buf[4096];
    while (request.size() < need && wait_readable(c)) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        request.append(buf, static_cast<size_t>(n));
        const size_t end = request.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
            size_t length = 0;
            const size_t at = request.find("Content-Length: ");
            if (at != std::string::npos && at < end)
                length = std::stoul(request.substr(at + 16, request.find("\r\n", at) - at - 16));
            need = end + 4 + length;
        }
    }
    size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
    ::close(c);
}

// "HTTP/1.x NNN[ reason]\r\n" with a final status and a reason of printable ASCII.
std::optional<long> well_formed_final_status(const std::string& answer) {
    const size_t end = answer.find("\r\n");
    if (end == std::string::npos || answer.size() < 12)
        return std::nullopt;
    if (answer.compare(0, 9, "HTTP/1.1 ") != 0 && answer.compare(0, 9, "HTTP/1.0 ") != 0)
        return std::nullopt;
    for (size_t i = 9; i < 12; ++i)
        if (answer[i] < '0' || answer[i] > '9')
            return std::nullopt;
    if (end != 12 && answer[12] != ' ')
        return std::nullopt;
    for (size_t i = 12; i < end; ++i)
        if (answer[i] < 0x20 || answer[i] > 0x7e)
            return std::nullopt;
    const long status = std::stol(answer.substr(9, 3));
    if (status < 200 || status > 599)
        return std::nullopt;
    return status;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    check(listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
          ::listen(listener, 16) == 0 &&
          ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0);
    port = ntohs(a.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    SplunkRequest request;
    request.url = QStringLiteral("http://127.0.0.1:%1/services/collector/event").arg(port);
    request.token = QStringLiteral("fuzz-token");
    request.body = R"({"index":"main","event":{"action":"LOGIN_OK"}})";
    std::thread collector(collect_once, answer);
    const SplunkOutcome outcome = post_splunk_request(request, QString());
    collector.join();
    check(outcome.attempted);
    if (const std::optional<long> status = well_formed_final_status(answer)) {
        check(outcome.curl_code == 0);
        check(outcome.http_status == *status);
    }
    if (answer.find("HTTP/") == std::string::npos)
        check(outcome.http_status == 0);
    return 0;
}
