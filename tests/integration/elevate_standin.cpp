// elevate_standin PROGRAM ARGS…: stands in for pkexec in the tests. It hands its arguments and its
// standard input to the test's elevation server (the socket named by TN_ELEVATE_SOCKET), which runs
// the program as root with PKEXEC_UID set to this caller's user, and ends with the program's status.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const char* path = std::getenv("TN_ELEVATE_SOCKET");
    if (argc < 2 || path == nullptr) return 126;
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 126;

    std::string request;
    for (int i = 1; i < argc; ++i) request.append(argv[i]).push_back('\0');
    std::uint32_t size = request.size();
    iovec parts[2] = {{&size, sizeof size}, {request.data(), request.size()}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    int input = 0;
    std::memcpy(CMSG_DATA(rights), &input, sizeof input);
    if (::sendmsg(sock, &message, 0) != static_cast<ssize_t>(sizeof size + request.size())) return 126;

    int status = 0;
    if (::recv(sock, &status, sizeof status, MSG_WAITALL) != sizeof status) return 126;
    return status;
}
