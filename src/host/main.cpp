#include <clocale>
#include <csignal>

#include "host/frame_channel.h"
#include "host/messaging_loop.h"
#include "update/self_location.h"

int main() {
    zolvane::rememberExecutablePath();
    zolvane::protectFrameChannel();
    zolvane::enlargeFramePipes();
    // A browser that closes the channel must end the host quietly, not by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::setlocale(LC_ALL, "ru_RU.UTF-8");
    zolvane::runMessagingLoop();
    return 0;
}
