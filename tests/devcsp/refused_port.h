// A port on 127.0.0.1 that refuses connections: bound for as long as the object lives and
// never listened on, so nothing else can take it meanwhile.
#pragma once

#include <string>

class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    // "http://127.0.0.1:PORT/"; empty when no port could be bound.
    const std::string& url() const { return url_; }

private:
    int socket_ = -1;
    std::string url_;
};
