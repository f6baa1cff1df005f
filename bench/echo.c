/* The smallest native-messaging host there can be: reads one frame and writes it back. The
   start-up benchmark measures the host against it, so it does nothing a real host could skip. */
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

static int readAll(int fd, char* buffer, size_t length) {
    while (length > 0) {
        ssize_t got = read(fd, buffer, length);
        if (got <= 0) return 0;
        buffer += got;
        length -= (size_t)got;
    }
    return 1;
}

static int writeAll(int fd, const char* buffer, size_t length) {
    while (length > 0) {
        ssize_t put = write(fd, buffer, length);
        if (put <= 0) return 0;
        buffer += put;
        length -= (size_t)put;
    }
    return 1;
}

int main(void) {
    uint32_t length = 0;
    if (!readAll(0, (char*)&length, sizeof length)) return 1;
    char* body = malloc(length + sizeof length);
    if (body == NULL) return 1;
    *(uint32_t*)body = length;
    int ok = readAll(0, body + sizeof length, length) && writeAll(1, body, length + sizeof length);
    free(body);
    return ok ? 0 : 1;
}
