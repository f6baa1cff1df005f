/* Preloaded into the host by a test: watches the host's changes to the files of one directory
 * (the calls that create, link, rename or remove a file there, whether they succeed or not) and
 * holds or ends the host at one of them.
 *   ZOLVANE_STEPS_DIR   the directory (a prefix of the paths the host passes)
 *   ZOLVANE_KILL_AFTER  n: ends the host with SIGKILL right after its n-th change, as a crash
 *                       or a kill -9 at that moment would (counted from 1)
 *   ZOLVANE_HOLD_CALL   "link" or "rename": holds the first such call there until the test lets
 *                       it go. A held link has looked its source up already, as the kernel does
 *                       before it takes the directory, and links what it found then.
 *   ZOLVANE_HOLD_SIGNAL a file the library creates once the call is held
 *   ZOLVANE_HOLD_GO     a file whose existence lets the held call go on
 * Children of the host (the download tool) run without it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char* watchedDir;
static size_t watchedLength;
static long killAfter;
static long steps;
static const char* holdCall;
static const char* holdSignal;
static const char* holdGo;

static const char* copied(const char* name) {
    const char* value = getenv(name);
    return value == NULL ? NULL : strdup(value);
}

__attribute__((constructor)) static void configure(void) {
    watchedDir = copied("ZOLVANE_STEPS_DIR");
    if (watchedDir != NULL) {
        watchedLength = strlen(watchedDir);
        const char* after = getenv("ZOLVANE_KILL_AFTER");
        killAfter = after == NULL ? 0 : strtol(after, NULL, 10);
        holdCall = copied("ZOLVANE_HOLD_CALL");
        holdSignal = copied("ZOLVANE_HOLD_SIGNAL");
        holdGo = copied("ZOLVANE_HOLD_GO");
    }
    unsetenv("LD_PRELOAD");
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static int watched(const char* path) {
    return watchedDir != NULL && path != NULL && strncmp(path, watchedDir, watchedLength) == 0 &&
           (path[watchedLength] == '\0' || path[watchedLength] == '/');
}

static void counted(const char* path) {
    if (watched(path) && ++steps == killAfter) {
        kill(getpid(), SIGKILL);
    }
}

/* Tells the test this call is held and waits until it says go (a minute at most, so that a
 * broken test cannot leave a host behind for ever). */
static int held(const char* call, const char* path) {
    static int done;
    if (done || holdCall == NULL || strcmp(holdCall, call) != 0 || !watched(path)) {
        return 0;
    }
    done = 1;
    const int saved = errno;
    const int marker = open(holdSignal, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker >= 0) {
        close(marker);
    }
    const struct timespec pause = {0, 2000000};
    for (int waited = 0; waited < 30000 && access(holdGo, F_OK) != 0; ++waited) {
        nanosleep(&pause, NULL);
    }
    errno = saved;
    return 1;
}

int mkostemp(char* pattern, int flags) {
    int (*real)(char*, int);
    *(void**)(&real) = next("mkostemp");
    const int fd = real(pattern, flags);
    counted(pattern);
    return fd;
}

int link(const char* from, const char* to) {
    int (*real)(const char*, const char*);
    *(void**)(&real) = next("link");
    int result;
    const int found = holdCall != NULL && watched(to) ? open(from, O_PATH | O_CLOEXEC) : -1;
    if (found >= 0 && held("link", to)) {
        char source[64];
        snprintf(source, sizeof source, "/proc/self/fd/%d", found);
        result = linkat(AT_FDCWD, source, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
    } else {
        result = real(from, to);
    }
    const int saved = errno;
    if (found >= 0) {
        close(found);
    }
    errno = saved;
    counted(to);
    return result;
}

int rename(const char* from, const char* to) {
    int (*real)(const char*, const char*);
    *(void**)(&real) = next("rename");
    held("rename", to);
    const int result = real(from, to);
    counted(to);
    return result;
}

int unlink(const char* path) {
    int (*real)(const char*);
    *(void**)(&real) = next("unlink");
    const int result = real(path);
    counted(path);
    return result;
}

int remove(const char* path) {
    int (*real)(const char*);
    *(void**)(&real) = next("remove");
    const int result = real(path);
    counted(path);
    return result;
}
