#include "Stalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <binder/IBinder.h>

#include "RawPeer.h"
#include "Wire.h"

using namespace android;
using android::base::unique_fd;

namespace oxa_test {

int fullPipe(Stall* stall) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    stall->fds.emplace_back(fds[0]);
    stall->fds.emplace_back(fds[1]);
    const std::vector<char> chunk(4096, 'x');
    // Nonblocking for now, so the write that finds no room fails and ends the loop instead of
    // hanging here.
    while (write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    // The flag belongs to the open pipe, which the server shares: it must block there.
    fcntl(fds[1], F_SETFL, 0);
    return fds[1];
}

void writeDumpRequest(Parcel* data, int fd) {
    data->writeFileDescriptor(fd);
    data->writeInt32(1);
    data->writeString16(String16("--version"));
}

void writeShellCommandRequest(Parcel* data, int fd) {
    for (int i = 0; i < 3; ++i) data->writeFileDescriptor(fd);
    data->writeInt32(1);
    data->writeString16(String16("status"));
}

void writeRequestInto(uint32_t code, Parcel* data, int fd) {
    if (code == IBinder::SHELL_COMMAND_TRANSACTION) {
        writeShellCommandRequest(data, fd);
    } else {
        writeDumpRequest(data, fd);
    }
}

bool sendRawCall(const std::string& path, uint32_t code, const Parcel& data, Stall* stall) {
    unique_fd conn = rawConnect(path);
    if (!conn.ok()) return false;
    wire::Header h = {};
    h.type = wire::kTransaction;
    h.code = code;
    const bool sent = wire::send(conn.get(), h, data, 1000) == NO_ERROR;
    // Kept even when the send failed; as the newest entry it is found at fds.back().
    stall->fds.push_back(std::move(conn));
    return sent;
}

bool pipelinePings(const std::string& path, Stall* stall) {
    unique_fd conn = rawConnect(path);
    if (!conn.ok()) return false;
    wire::Header h = {};
    h.type = wire::kTransaction;
    h.code = IBinder::PING_TRANSACTION;
    Parcel empty;
    int sent = 0;
    // Until the server has stopped taking them.
    while (sent < 400 && wire::send(conn.get(), h, empty, 200) == NO_ERROR) ++sent;
    stall->fds.push_back(std::move(conn));
    return sent > 0;
}

}  // namespace oxa_test
