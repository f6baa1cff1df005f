/* Preloaded into the host by a test: watches the host's changes to the files of one directory
 * (the calls that create, link, rename or remove a file there, whether they succeed or not) and
 * the syncs of files there and of the directory itself.
 *   ZOLVANE_STEPS_DIR   the directory (a prefix of the paths the host passes)
 *   ZOLVANE_KILL_AFTER  n: ends the host with SIGKILL right after its n-th change, as a crash
 *                       or a kill -9 at that moment would (counted from 1; syncs not counted)
 *   ZOLVANE_HOLD_CALL   "link" or "rename": holds the first such call there until the test lets
 *                       it go. A held link has looked its source up already, as the kernel does
 *                       before it takes the directory, and links what it found then.
 *   ZOLVANE_HOLD_SIGNAL a file the library creates once the call is held
 *   ZOLVANE_HOLD_GO     a file whose existence lets the held call go on
 *   ZOLVANE_STEPS_LOG   a file each change and sync is appended to, one line each: the call and
 *                       the names it touched, relative to the directory ("." for itself)
 * Children of the host (the download tool) run without it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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
static const char* stepsLog;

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
        stepsLog = copied("ZOLVANE_STEPS_LOG");
    }
    unsetenv("LD_PRELOAD");
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static int watched(const char* path) {
    return watchedDir != NULL && path != NULL && strncmp(path, watchedDir, watchedLength) == 0 &&
           (path[watchedLength] == '\0' || path[watchedLength] == '/');
}

static const char* relative(const char* path) {
    const char* rest = path + watchedLength;
    while (*rest == '/') {
        ++rest;
    }
    return *rest == '\0' ? "." : rest;
}

static void logStep(const char* call, const char* first, const char* second) {
    if (stepsLog == NULL) {
        return;
    }
    const int saved = errno;
    FILE* log = fopen(stepsLog, "a");
    if (log != NULL) {
        fprintf(log, "%s %s%s%s\n", call, relative(first), second != NULL ? " " : "",
                second != NULL ? relative(second) : "");
        fclose(log);
    }
    errno = saved;
}

static void counted(const char* call, const char* path, const char* source) {
    if (!watched(path)) {
        return;
    }
    logStep(call, source != NULL && watched(source) ? source : path,
            source != NULL && watched(source) ? path : NULL);
    if (++steps == killAfter) {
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
    counted("create", pattern, NULL);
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
    counted("link", to, from);
    return result;
}

int rename(const char* from, const char* to) {
    int (*real)(const char*, const char*);
    *(void**)(&real) = next("rename");
    held("rename", to);
    const int result = real(from, to);
    counted("rename", to, from);
    return result;
}

int unlink(const char* path) {
    int (*real)(const char*);
    *(void**)(&real) = next("unlink");
    const int result = real(path);
    counted("unlink", path, NULL);
    return result;
}

int remove(const char* path) {
    int (*real)(const char*);
    *(void**)(&real) = next("remove");
    const int result = real(path);
    counted("remove", path, NULL);
    return result;
}

/* The name the descriptor's file has now, as the kernel gives it. */
static void logSync(int fd) {
    char entry[64];
    char path[PATH_MAX];
    snprintf(entry, sizeof entry, "/proc/self/fd/%d", fd);
    const int saved = errno;
    const ssize_t length = readlink(entry, path, sizeof path - 1);
    errno = saved;
    if (length > 0) {
        path[length] = '\0';
        if (watched(path)) {
            logStep("sync", path, NULL);
        }
    }
}

int fsync(int fd) {
    int (*real)(int);
    *(void**)(&real) = next("fsync");
    const int result = real(fd);
    logSync(fd);
    return result;
}

int fdatasync(int fd) {
    int (*real)(int);
    *(void**)(&real) = next("fdatasync");
    const int result = real(fd);
    logSync(fd);
    return result;
}
